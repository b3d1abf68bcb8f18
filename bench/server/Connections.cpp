#include "Connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <queue>
#include <thread>
#include <unordered_map>

namespace load {
namespace {

int64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// One player: when its next poll is due and what it has learnt of its room.
struct Seat {
    const Player* player = nullptr;
    size_t conn = 0;
    size_t room = 0;          // in its driver's rooms
    bool busy = false;        // a request of this player's is in flight or waiting for the connection
    bool pollMissed = false;  // a poll fell due meanwhile
    int64_t dueUs = 0;        // when the next poll is due
    int64_t startUs = 0;      // when the request in flight was due
    bool passedAuction = false;
    bool buyRefused = false;
    std::string lastAction;
    int64_t lastActUs = 0;
};

// With a set action rate: one room's players, and what its last answer showed.
struct RoomLoad {
    std::vector<size_t> seats;
    std::string body;      // the room's last state document
    bool busy = false;     // an action of the room is out
    bool waiting = false;  // an action fell due meanwhile
    int64_t waitingDueUs = 0;
};

// One keep-alive connection, carrying one request at a time for one of its players.
struct Conn {
    int fd = -1;
    bool busy = false;  // a request is in flight
    size_t seat = 0;    // whose
    bool isPoll = false;
    std::string out;
    size_t outPos = 0;
    std::string in;
    // Players whose request waits for this connection: (seat, action).
    std::deque<std::pair<size_t, std::string>> waiting;
};

int Connect(const std::string& host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

std::string Request(const Seat& c, const std::string& host, const std::string& action) {
    std::string r;
    if (action.empty()) {
        r = "GET /api/rooms/" + c.player->roomId + " HTTP/1.1\r\n";
    } else {
        r = "POST /api/rooms/" + c.player->roomId + "/action HTTP/1.1\r\n";
    }
    r += "Host: " + host + "\r\nAuthorization: Bearer " + c.player->token +
         "\r\nContent-Type: application/json\r\n";
    if (!action.empty()) {
        std::string body = "{\"action\":\"" + action + "\"}";
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    } else {
        r += "\r\n";
    }
    return r;
}

// What the player does after seeing its room; "" for nothing.
std::string Decide(Seat& c, const std::string& body) {
    if (body.find("\"status\":\"playing\"") == std::string::npos) return "";
    if (body.find("\"auction\":{") != std::string::npos) {
        if (c.passedAuction) return "";
        c.passedAuction = true;
        return "pass";
    }
    c.passedAuction = false;
    size_t t = body.find("\"turn\":");
    if (t == std::string::npos || std::atoi(body.c_str() + t + 7) != c.player->seat) {
        c.buyRefused = false;
        return "";
    }
    size_t p = body.find("\"phase\":\"");
    if (p == std::string::npos) return "";
    if (body.compare(p + 9, 5, "roll\"") == 0) return "roll";
    size_t o = body.find("\"offered\":");
    if (o != std::string::npos && std::isdigit(static_cast<unsigned char>(body[o + 10])))
        return c.buyRefused ? "auction" : "buy";
    return "end";
}

class Driver {
  public:
    Driver(std::vector<Seat>& seats, std::vector<Conn>& conns, std::vector<RoomLoad>& rooms,
           const RunSettings& s, Figures& f)
        : seats_(seats), conns_(conns), rooms_(rooms), s_(s), f_(f) {}

    // `roomDueUs`: when each room's first action is due, `roomIntervalUs` the time between its
    // actions (with a set action rate).
    void Run(int64_t endUs, const std::vector<int64_t>& roomDueUs, int64_t roomIntervalUs) {
        epoll_ = epoll_create1(0);
        for (size_t i = 0; i < conns_.size(); ++i) Register(i);
        for (size_t i = 0; i < seats_.size(); ++i) due_.push({seats_[i].dueUs, i});
        for (size_t r = 0; r < roomDueUs.size(); ++r) roomDue_.push({roomDueUs[r], r});
        epoll_event events[256];
        while (true) {
            int64_t now = NowUs();
            if (now >= endUs) break;
            // 0. Actions that are due, on their fixed schedule.
            while (!roomDue_.empty() && roomDue_.top().first <= now) {
                auto [dueUs, r] = roomDue_.top();
                roomDue_.pop();
                roomDue_.push({dueUs + roomIntervalUs, r});
                RoomLoad& room = rooms_[r];
                if (!room.busy) {
                    Act(r, dueUs);
                } else if (!room.waiting) {
                    room.waiting = true;
                    room.waitingDueUs = dueUs;
                } else {
                    ++f_.lateActions;
                }
            }
            // 1. Polls that are due.
            while (!due_.empty() && due_.top().first <= now) {
                size_t i = due_.top().second;
                due_.pop();
                if (seats_[i].busy) {
                    // Still waiting for the last answer: the poll goes when it comes.
                    ++f_.latePolls;
                    seats_[i].pollMissed = true;
                    continue;
                }
                Send(i, "", seats_[i].dueUs);
            }
            // 2. Answers.
            int64_t next = std::min(due_.empty() ? INT64_MAX : due_.top().first,
                                    roomDue_.empty() ? INT64_MAX : roomDue_.top().first);
            int64_t wait = next == INT64_MAX ? 10000 : std::clamp<int64_t>(next - now, 0, 10000);
            int n = epoll_wait(epoll_, events, 256, static_cast<int>((wait + 999) / 1000));
            for (int k = 0; k < n; ++k) Ready(events[k].data.u64, events[k].events);
        }
        for (auto& c : conns_)
            if (c.fd >= 0) close(c.fd);
        close(epoll_);
    }

  private:
    // The room's first player who may act does so; nothing when its last answer allows none
    // (its next poll tells more).
    void Act(size_t r, int64_t dueUs) {
        RoomLoad& room = rooms_[r];
        for (size_t i : room.seats) {
            std::string action = Decide(seats_[i], room.body);
            if (action.empty()) continue;
            if (seats_[i].busy) {
                // Its poll is out: the action goes once that is answered.
                if (!room.waiting) room.waitingDueUs = dueUs;
                room.waiting = true;
                return;
            }
            room.busy = true;
            seats_[i].lastActUs = NowUs();
            Send(i, action, dueUs);
            return;
        }
    }

    void Register(size_t i) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = i;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, conns_[i].fd, &ev);
    }

    // The seat's request goes now, or once its connection is free.
    void Send(size_t i, const std::string& action, int64_t dueUs) {
        Seat& seat = seats_[i];
        seat.busy = true;
        seat.startUs = dueUs;
        seat.lastAction = action;
        Conn& c = conns_[seat.conn];
        if (c.busy) {
            c.waiting.emplace_back(i, action);
            return;
        }
        Start(seat.conn, i, action);
    }

    void Start(size_t ci, size_t i, const std::string& action) {
        Conn& c = conns_[ci];
        c.busy = true;
        c.seat = i;
        c.isPoll = action.empty();
        c.out = Request(seats_[i], s_.host, action);
        c.outPos = 0;
        c.in.clear();
        Flush(ci);
    }

    // The connection is free: the next waiting request goes.
    void Next(size_t ci) {
        Conn& c = conns_[ci];
        if (c.busy || c.waiting.empty() || c.fd < 0) return;
        auto [i, action] = std::move(c.waiting.front());
        c.waiting.pop_front();
        Start(ci, i, action);
    }

    void Flush(size_t ci) {
        Conn& c = conns_[ci];
        while (c.outPos < c.out.size()) {
            ssize_t w = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EAGAIN) {
                    epoll_event ev{};
                    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
                    ev.data.u64 = ci;
                    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
                    return;
                }
                Broken(ci);
                return;
            }
            c.outPos += static_cast<size_t>(w);
        }
    }

    // The request in flight failed: the connection is made again and the player polls later.
    void Broken(size_t ci) {
        Conn& c = conns_[ci];
        ++f_.failures;
        Seat& seat = seats_[c.seat];
        bool scheduledAction = s_.actionsPerSecond > 0 && !c.isPoll;
        if (scheduledAction) rooms_[seat.room].busy = false;
        Reconnect(ci);
        c.busy = false;
        seat.busy = false;
        if (!scheduledAction || seat.pollMissed) {
            seat.pollMissed = false;
            Schedule(c.seat);
        }
        Next(ci);
    }

    void Reconnect(size_t ci) {
        Conn& c = conns_[ci];
        epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = Connect(s_.host, s_.port);
        ++f_.reconnects;
        if (c.fd >= 0) Register(ci);
    }

    void Schedule(size_t i) {
        Seat& seat = seats_[i];
        int64_t interval = static_cast<int64_t>(s_.pollIntervalMs * 1000);
        while (seat.dueUs <= seat.startUs) seat.dueUs += interval;
        int64_t now = NowUs();
        if (seat.dueUs < now) {
            // The poll that fell due while this one was out goes at once, late.
            due_.push({now, i});
            seat.dueUs = now;
        } else {
            due_.push({seat.dueUs, i});
        }
    }

    void Ready(size_t ci, uint32_t events) {
        Conn& c = conns_[ci];
        if (c.fd < 0) return;
        if (events & EPOLLOUT) {
            Flush(ci);
            if (c.outPos >= c.out.size()) {
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.u64 = ci;
                epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
            }
        }
        if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
        char buf[65536];
        for (;;) {
            ssize_t r = recv(c.fd, buf, sizeof buf, 0);
            if (r > 0) {
                c.in.append(buf, static_cast<size_t>(r));
                continue;
            }
            if (r < 0 && errno == EAGAIN) break;
            // Closed by the server.
            if (c.busy) {
                Broken(ci);
            } else {
                Reconnect(ci);
            }
            return;
        }
        if (!c.busy) return;
        // 3. A whole answer: headers, then Content-Length bytes.
        size_t head = c.in.find("\r\n\r\n");
        if (head == std::string::npos) return;
        size_t cl = c.in.find("Content-Length: ");
        if (cl == std::string::npos || cl > head) {
            Broken(ci);
            return;
        }
        size_t length = std::strtoul(c.in.c_str() + cl + 16, nullptr, 10);
        if (c.in.size() < head + 4 + length) return;
        int status = std::atoi(c.in.c_str() + 9);
        bool closing = c.in.find("Connection: close") < head;
        int64_t now = NowUs();
        size_t i = c.seat;
        Seat& seat = seats_[i];
        uint32_t micros = static_cast<uint32_t>(std::min<int64_t>(now - seat.startUs, UINT32_MAX));
        f_.bytes += c.in.size();
        std::string body = c.in.substr(head + 4, length);
        c.busy = false;
        seat.busy = false;
        if (closing) Reconnect(ci);
        // 4. What the player does next: act at once, or poll when due.
        std::string next;
        bool scheduled = s_.actionsPerSecond > 0, retry = false;
        RoomLoad* room = scheduled ? &rooms_[seat.room] : nullptr;
        if (c.isPoll) {
            ++f_.polls;
            f_.pollMicros.push_back(micros);
            if (status != 200) ++f_.failures;
            if (room && status == 200 && !room->busy) room->body = body;
            retry = room && room->waiting && !room->busy;
            bool mayAct = !scheduled && s_.act && status == 200 &&
                          now - seat.lastActUs >= int64_t(s_.actIntervalMs * 1000);
            if (mayAct) next = Decide(seat, body);
        } else {
            ++f_.actions;
            f_.actionMicros.push_back(micros);
            if (status >= 500) ++f_.failures;
            if (status >= 400 && status < 500) {
                ++f_.refused;
                if (seat.lastAction == "buy") seat.buyRefused = true;
            }
            if (room) {
                if (status == 200) room->body = body;
                room->busy = false;
                retry = room->waiting;
            } else if (status == 200 && s_.actIntervalMs <= 0) {
                // With no pause between actions, the answer's room tells the next one at once.
                next = Decide(seat, body);
            }
        }
        if (!next.empty()) {
            seat.lastActUs = now;
            Send(i, next, now);
        } else if (!scheduled || c.isPoll || seat.pollMissed) {
            // A scheduled action is not part of the player's polls, unless one fell due.
            seat.pollMissed = false;
            Schedule(i);
        }
        if (retry) {
            rooms_[seat.room].waiting = false;
            Act(seat.room, rooms_[seat.room].waitingDueUs);
        }
        Next(ci);
    }

    std::vector<Seat>& seats_;
    std::vector<Conn>& conns_;
    std::vector<RoomLoad>& rooms_;
    const RunSettings& s_;
    Figures& f_;
    int epoll_ = -1;
    using Due = std::pair<int64_t, size_t>;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due_;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> roomDue_;
};

}  // namespace

Figures Run(const std::vector<Player>& players, const RunSettings& s) {
    size_t threads = static_cast<size_t>(std::max(1, s.threads));
    size_t share = static_cast<size_t>(std::max(1, s.playersPerConnection));
    std::vector<std::vector<Seat>> seats(threads);
    std::vector<std::vector<Conn>> conns(threads);
    std::vector<std::vector<RoomLoad>> rooms(threads);
    int64_t interval = static_cast<int64_t>(s.pollIntervalMs * 1000);
    // 1. A room's players go to one driver (its actions are decided there), in turn; a new
    //    connection every `share` players of a driver. Connections are opened before the
    //    clock starts.
    std::unordered_map<std::string, std::pair<size_t, size_t>> roomAt;  // id -> (driver, index)
    for (size_t i = 0; i < players.size(); ++i) {
        auto [at, fresh] = roomAt.try_emplace(players[i].roomId, roomAt.size() % threads, 0);
        size_t g = at->second.first;
        if (fresh) {
            at->second.second = rooms[g].size();
            rooms[g].emplace_back();
        }
        if (seats[g].size() % share == 0) {
            Conn c;
            c.fd = Connect(s.host, s.port);
            conns[g].push_back(std::move(c));
        }
        Seat seat;
        seat.player = &players[i];
        seat.conn = conns[g].size() - 1;
        seat.room = at->second.second;
        rooms[g][seat.room].seats.push_back(seats[g].size());
        seats[g].push_back(std::move(seat));
    }
    // 2. First polls spread over one interval, first actions over one round of the rooms.
    int64_t startUs = NowUs() + 200000;
    for (size_t g = 0, i = 0; g < threads; ++g)
        for (Seat& seat : seats[g])
            seat.dueUs =
                startUs + static_cast<int64_t>(i++) * interval / static_cast<int64_t>(players.size());
    int64_t roomInterval = 0;
    std::vector<std::vector<int64_t>> roomDue(threads);
    if (s.actionsPerSecond > 0) {
        roomInterval = static_cast<int64_t>(1e6 * static_cast<double>(roomAt.size()) / s.actionsPerSecond);
        for (size_t g = 0, k = 0; g < threads; ++g)
            for (size_t r = 0; r < rooms[g].size(); ++r, ++k)
                roomDue[g].push_back(startUs + 100000 +
                                     static_cast<int64_t>(k) * roomInterval /
                                         static_cast<int64_t>(roomAt.size()));
    }
    std::vector<Figures> figures(threads);
    std::vector<std::thread> workers;
    int64_t endUs = startUs + static_cast<int64_t>(s.seconds * 1e6);
    for (size_t g = 0; g < threads; ++g)
        workers.emplace_back([&, g] {
            Driver(seats[g], conns[g], rooms[g], s, figures[g]).Run(endUs, roomDue[g], roomInterval);
        });
    for (auto& t : workers) t.join();
    Figures all;
    for (auto& f : figures) {
        all.pollMicros.insert(all.pollMicros.end(), f.pollMicros.begin(), f.pollMicros.end());
        all.actionMicros.insert(all.actionMicros.end(), f.actionMicros.begin(), f.actionMicros.end());
        all.polls += f.polls;
        all.actions += f.actions;
        all.refused += f.refused;
        all.failures += f.failures;
        all.reconnects += f.reconnects;
        all.latePolls += f.latePolls;
        all.lateActions += f.lateActions;
        all.bytes += f.bytes;
    }
    return all;
}

}  // namespace load
