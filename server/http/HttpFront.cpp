#include "server/http/HttpFront.h"
#include "server/core/Clock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <utility>

namespace server {
namespace {

constexpr uint64_t kWakeId = 0;
constexpr uint64_t kListenId = 1;
constexpr uint64_t kInboxId = 2;
constexpr int kSweepEveryMs = 100;
constexpr size_t kReadChunk = 16 * 1024;
// After the last answer the client's further bytes are read and dropped for a while: closing
// with unread bytes would reset the connection, and the client could lose that answer.
constexpr int kLingerMs = 1000;
constexpr size_t kLingerBytes = 1 << 20;
// A worker takes this many ready answers at a time: the others take the rest meanwhile.
constexpr size_t kReadyChunk = 8;
// A shedding that could not get back under the budget (what holds it is being read, not
// resting) is not tried again for this long: each try looks at every connection.
constexpr int64_t kShedPauseMs = 10;
// After this many connections closed since the sweep last gave memory back, it does again.
constexpr size_t kTrimAfterClosed = 4096;

int64_t SteadyNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t UnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Raises an eventfd's counter, which wakes its watchers.
void Signal(int eventFd) {
    uint64_t one = 1;
    if (::write(eventFd, &one, sizeof one) < 0) {
        // The counter cannot overflow; nothing to do.
    }
}

std::string AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

// ---- answers that come later

// Where deferred requests are handed back to the workers. Shared with every Later, so that
// an answer that comes after the front is gone finds nothing to go to.
struct HttpFront::Inbox {
    ~Inbox() { ::close(fd); }
    int fd = -1;  // an eventfd, readable while `ready` holds something
    Mutex mutex;
    std::deque<std::weak_ptr<Connection>> ready GUARDED_BY(mutex);
};

void HttpFront::Later::Ready() const {
    std::shared_ptr<Inbox> inbox = inbox_.lock();
    if (!inbox) return;  // the front is gone
    MutexLock lock(inbox->mutex);
    inbox->ready.push_back(connection_);
    if (inbox->ready.size() == 1) Signal(inbox->fd);
}

HttpFront::Later HttpFront::Deferral::Defer(std::function<Response()> answer) {
    assert(!deferred_ && "a request is deferred once");
    deferred_ = true;
    connection_.Defer(std::move(answer), framing_);
    Later later;
    later.inbox_ = front_.inbox_;
    later.connection_ = connection_.weak_from_this();
    return later;
}

// ---- starting and stopping

int HttpFront::DefaultWorkers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 2;
}

HttpFront::HttpFront(Config config, Handlers handlers)
    : config_(std::move(config)),
      handlers_(std::move(handlers)),
      metrics_(config_.routes),
      peers_(config_.maxConnectionsPerAddress),
      unfinished_(config_.maxUnfinishedBytes) {
    if (config_.workers <= 0) config_.workers = DefaultWorkers();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;  // level-triggered: every worker sees it once it is set
    ev.data.u64 = kWakeId;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
    inbox_ = std::make_shared<Inbox>();
    inbox_->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Edge-triggered: each signal wakes one worker, and a worker that leaves answers behind
    // signals again for the next.
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = kInboxId;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, inbox_->fd, &ev);
}

HttpFront::~HttpFront() {
    Stop();
    if (listenFd_ >= 0) ::close(listenFd_);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, inbox_->fd, nullptr);
    ::close(wakeFd_);
    ::close(epoll_);
}

Result<int> HttpFront::Listen(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return Fail(500, "cannot resolve " + host);
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // Reuse of the address only: a second server on the same port must fail to start.
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) return Fail(500, "cannot listen on " + host + ":" + service);
    return Serve(fd);
}

Result<int> HttpFront::Adopt(int fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM)
        return Fail(500, "descriptor " + std::to_string(fd) + " is not a listening stream socket");
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return Fail(500, "cannot make descriptor " + std::to_string(fd) + " non-blocking");
    return Serve(fd);
}

Status HttpFront::AdoptConnection(int fd, std::string peer) {
    int type = 0;
    socklen_t typeSize = sizeof type;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM ||
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) {
        if (fd >= 0) ::close(fd);
        return Fail(500, "descriptor " + std::to_string(fd) + " is not a connected stream socket");
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        ::close(fd);
        return Fail(500, "cannot make descriptor " + std::to_string(fd) + " non-blocking");
    }
    if (!Admit(fd, std::move(peer))) return Fail(503, "too many connections");
    return Success();
}

Result<int> HttpFront::Serve(int fd) {
    // Every connection is a descriptor: take all the process may have.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    int boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    listenFd_ = fd;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;  // one worker accepts at a time
    ev.data.u64 = kListenId;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listenFd_, &ev);
    return boundPort;
}

void HttpFront::Start() {
    for (int i = 0; i < config_.workers; ++i) workers_.emplace_back([this] { Work(); });
}

void HttpFront::Stop() {
    // 1. No more requests; the answers still due go out while the workers run, for a while.
    if (!draining_.exchange(true)) {
        int64_t until = SteadyMs() + config_.stopWaitMs;
        while (!workers_.empty() && pending_.load() > 0 && SteadyMs() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // 2. The workers stop, and every connection is closed: an answer that comes later finds
    //    its connection gone.
    if (!stopping_.exchange(true)) Signal(wakeFd_);
    for (auto& t : workers_) t.join();
    workers_.clear();
    MutexLock lock(mutex_);
    for (auto& [id, c] : connections_) {
        c->Abandon();
        epoll_ctl(epoll_, EPOLL_CTL_DEL, c->sock, nullptr);
        ::close(c->sock);
        c->sock = -1;
        peers_.Close(c->peer);
        unfinished_.Change(c->held, 0);
    }
    connections_.clear();
}

size_t HttpFront::OpenConnections() const {
    MutexLock lock(mutex_);
    return connections_.size();
}

// ---- the workers: events, new connections, answers made ready

void HttpFront::Work() {
    pthread_setname_np(pthread_self(), "http");
    epoll_event events[64];
    while (!stopping_) {
        int n = epoll_wait(epoll_, events, 64, kSweepEveryMs);
        for (int k = 0; k < n && !stopping_; ++k) {
            uint64_t id = events[k].data.u64;
            if (id == kWakeId) break;
            if (id == kListenId) {
                AcceptAll();
                continue;
            }
            if (id == kInboxId) {
                TakeReady();
                continue;
            }
            std::shared_ptr<Connection> c;
            {
                MutexLock lock(mutex_);
                auto it = connections_.find(id);
                if (it != connections_.end()) c = it->second;
            }
            if (!c) continue;
            c->Kick(events[k].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
            if (c->TakeFromRest()) Release(c, Drive(*c));
        }
        int64_t now = SteadyMs();
        int64_t due = nextSweepMs_.load();
        if (now >= due && nextSweepMs_.compare_exchange_strong(due, now + kSweepEveryMs)) Sweep(now);
    }
}

void HttpFront::AcceptAll() {
    bool paused = false;
    for (int i = 0; i < 256; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors: the sweep tries again once it has closed what is due.
            paused = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
            break;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Admit(fd, AddressText(address));
    }
    if (paused) {
        acceptPaused_ = true;
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = kListenId;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, listenFd_, &ev);
}

bool HttpFront::Admit(int fd, std::string peer) {
    // One address holds only its share of the connections, counted before the table's place.
    if (!peers_.Open(peer)) {
        ::close(fd);
        return false;
    }
    std::shared_ptr<Connection> c;
    {
        MutexLock lock(mutex_);
        if (connections_.size() < config_.maxConnections) {
            c = std::make_shared<Connection>(fd, nextId_++, std::move(peer), config_.limits,
                                             SteadyMs() + config_.keepAliveMs);
            connections_[c->id] = c;
        }
    }
    if (!c) {
        peers_.Close(peer);
        ::close(fd);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = c->id;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        if (c->TakeFromRest()) Close(*c);
        return false;
    }
    return true;
}

void HttpFront::TakeReady() {
    std::vector<std::shared_ptr<Connection>> taken;
    {
        MutexLock lock(inbox_->mutex);
        while (taken.size() < kReadyChunk && !inbox_->ready.empty()) {
            if (auto c = inbox_->ready.front().lock()) taken.push_back(std::move(c));
            inbox_->ready.pop_front();
        }
        // The counter itself is never read back: each write is an edge of its own, and
        // 2^64 of them do not come.
        if (!inbox_->ready.empty()) Signal(inbox_->fd);
    }
    for (auto& c : taken) {
        if (!c->Answer()) continue;
        Release(c, Resume(*c));
    }
}

// ---- driving a connection: read, parse, serve, write

HttpFront::Next HttpFront::Drive(Connection& c, bool drained) {
    for (;;) {
        if (c.lingering) return Linger(c);
        // 1. The answer under way goes out first: one answer at a time per connection
        //    bounds what a connection holds, however many requests it sends ahead.
        if (c.Sending()) {
            Next sent = Flush(c);
            if (sent == Next::Close && c.closeAfter && !c.Sending()) return Linger(c);
            if (sent != Next::Read) return sent;
        }
        if (draining_) return Next::Close;
        // 2. A request that has fully arrived is answered.
        if (!c.in.empty()) {
            RequestParser::State state = c.parser.Parse(c.in);
            if (state == RequestParser::State::Failed) {
                c.served = {true, FrontMetrics::kInvalidRoute, SteadyNs(), c.in.size(), "-", c.peer};
                Response refusal = handlers_.refuse(c.parser.FailStatus());
                Queue(c, std::move(refusal), Framing{});
                continue;
            }
            if (state == RequestParser::State::Done) {
                Request request = std::move(c.parser.Taken());
                request.remoteAddress = c.peer;
                Connection::Served& served = c.served;
                served.active = true;
                served.route = handlers_.route ? static_cast<uint16_t>(handlers_.route(request) + 1) : 1;
                served.startNs = SteadyNs();
                served.bytesIn = c.parser.Consumed();
                if (config_.accessLog) {
                    served.method = request.method;
                    served.client = handlers_.client ? handlers_.client(request) : c.peer;
                }
                c.in.erase(0, c.parser.Consumed());
                c.parser.Reset();
                Hold(c);
                c.continueSent = false;
                c.requestStartMs = c.in.empty() ? 0 : SteadyMs();
                c.bodyStartMs = 0;
                if (Serve(c, request)) return Next::Await;
                continue;
            }
            Hold(c);  // a chunked body grows as it is parsed
            if (c.parser.HeadersDone() && c.bodyStartMs == 0) c.bodyStartMs = SteadyMs();
            if (c.parser.WantsContinue() && !c.continueSent) {
                c.continueSent = true;
                c.outHead = "HTTP/1.1 100 Continue\r\n\r\n";
                c.outStartMs = SteadyMs();
                c.closeAfter = false;
                continue;
            }
            // What has arrived cannot grow past what one request may take: the parser has
            // decided before that, so this holds only for bytes sent ahead of time.
            if (c.in.size() >= c.parser.MaxRequestBytes()) {
                c.served = {true, FrontMetrics::kInvalidRoute, SteadyNs(), c.in.size(), "-", c.peer};
                Queue(c, handlers_.refuse(413), Framing{});
                continue;
            }
        }
        if (c.eof) return Next::Close;
        if (drained) return Next::Read;
        // 3. Whatever else has arrived.
        char buffer[kReadChunk];
        size_t room = std::min(
            kReadChunk, c.parser.MaxRequestBytes() - std::min(c.in.size(), c.parser.MaxRequestBytes()));
        size_t asked = std::max<size_t>(room, 1);
        ssize_t n = ::recv(c.sock, buffer, asked, 0);
        if (n > 0) {
            metrics_.Read(static_cast<size_t>(n));
            auto got = static_cast<size_t>(n);
            if (c.in.empty()) c.requestStartMs = SteadyMs();
            // Grown by doubling, but never past what one request may need: a request of the
            // largest size holds its own size, not the next power of two.
            if (c.in.capacity() - c.in.size() < got)
                c.in.reserve(
                    std::max(c.in.size() + got, std::min(2 * c.in.capacity(), c.parser.MaxRequestBytes())));
            c.in.append(buffer, got);
            Hold(c);
            if (unfinished_.Over()) Shed();
            // A read that took less than it asked for emptied the socket: reading again would
            // only find nothing, and what arrives later raises an event of its own. Once the
            // client has closed its side, reads go on to the end, which tells it is done.
            drained = c.drained = got < asked && !c.Hangup();
            continue;
        }
        if (n == 0) {
            // The client is done sending; an unfinished request is dropped.
            c.eof = true;
            return Next::Close;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Next::Read;
        return Next::Close;
    }
}

bool HttpFront::Serve(Connection& c, const Request& request) {
    Framing framing = Framing::Of(request);
    // One that may be deferred takes its place among the pending first: beyond the bound
    // it is refused before the handler sees it.
    bool reserved = handlers_.mayDefer && handlers_.mayDefer(request);
    if (reserved && pending_.fetch_add(1) >= config_.maxPending) {
        pending_.fetch_sub(1);
        Queue(c, handlers_.refuse(503), framing);
        return false;
    }
    Deferral deferral(*this, c, framing);
    std::optional<Response> response;
    try {
        response = handlers_.serve(request, deferral);
    } catch (...) {
        response = handlers_.refuse(500);
    }
    if (deferral.deferred_) {
        if (!reserved) pending_.fetch_add(1);
        return true;
    }
    if (reserved) pending_.fetch_sub(1);
    assert(response && "a handler that answers nothing defers the request");
    Queue(c, response ? std::move(*response) : handlers_.refuse(500), framing);
    return false;
}

HttpFront::Next HttpFront::Resume(Connection& c) {
    std::function<Response()> make = std::move(c.deferred);
    c.deferred = nullptr;
    pending_.fetch_sub(1);
    Response response;
    try {
        response = make();
    } catch (...) {
        response = handlers_.refuse(500);
    }
    Queue(c, std::move(response), c.deferredFraming);
    // The next request's time starts now: the wait was the server's, not the client's.
    if (!c.in.empty()) c.requestStartMs = SteadyMs();
    // Nothing new to read since the last read emptied the socket, unless an event came
    // meanwhile: that is seen when the connection is rested.
    return Drive(c, c.drained);
}

void HttpFront::Queue(Connection& c, Response response, Framing framing) {
    bool keepAlive = framing.keepAlive && !response.close && !draining_;
    // The head to a HEAD tells the body's length; no body follows.
    c.outHead = ResponseHead(response, response.body ? response.body->size() : 0, keepAlive);
    c.outBody = framing.head ? nullptr : std::move(response.body);
    c.outSent = 0;
    // One reading of the clock for both: the same steady clock, in its two units.
    int64_t nowNs = SteadyNs();
    c.outStartMs = nowNs / 1'000'000;
    c.closeAfter = !keepAlive;
    Count(c, response.status, c.outHead.size() + (c.outBody ? c.outBody->size() : 0), nowNs);
}

void HttpFront::Count(Connection& c, int status, size_t bytesOut, int64_t nowNs) {
    Connection::Served& served = c.served;
    if (!served.active) return;
    served.active = false;
    int64_t took = nowNs - served.startNs;
    metrics_.Answered(served.route, status, took);
    if (!config_.accessLog) return;
    config_.accessLog->Write({UnixMs(), served.method, metrics_.RouteName(served.route), status, took,
                              served.bytesIn, bytesOut, served.client});
}

HttpFront::Next HttpFront::Flush(Connection& c) {
    size_t total = c.outHead.size() + (c.outBody ? c.outBody->size() : 0);
    while (c.outSent < total) {
        iovec parts[2];
        int count = 0;
        if (c.outSent < c.outHead.size()) {
            parts[count++] = {c.outHead.data() + c.outSent, c.outHead.size() - c.outSent};
            if (c.outBody && !c.outBody->empty())
                parts[count++] = {const_cast<char*>(c.outBody->data()), c.outBody->size()};
        } else {
            size_t at = c.outSent - c.outHead.size();
            parts[count++] = {const_cast<char*>(c.outBody->data()) + at, c.outBody->size() - at};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(c.sock, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Next::Write;
        if (n <= 0) return Next::Close;
        metrics_.Sent(static_cast<size_t>(n));
        c.outSent += static_cast<size_t>(n);
    }
    c.outHead.clear();
    c.outBody.reset();
    c.outSent = 0;
    return c.closeAfter ? Next::Close : Next::Read;
}

HttpFront::Next HttpFront::Linger(Connection& c) {
    if (!c.lingering) {
        c.lingering = true;
        c.lingerUntilMs = SteadyMs() + kLingerMs;
        c.in.clear();
        c.parser.Reset();
        Hold(c);
        ::shutdown(c.sock, SHUT_WR);
    }
    char buffer[kReadChunk];
    for (;;) {
        ssize_t n = ::recv(c.sock, buffer, sizeof buffer, 0);
        if (n > 0) metrics_.Read(static_cast<size_t>(n));
        if (n > 0 && (c.lingered += static_cast<size_t>(n)) < kLingerBytes) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Next::Read;
        return Next::Close;
    }
}

// ---- letting go: rest, park, close, and the sweep of what is late

void HttpFront::Release(const std::shared_ptr<Connection>& c, Next next) {
    for (;;) {
        // A deferred request waits for its answer for a bounded time.
        while (next == Next::Await) {
            if (!c->Park(SteadyMs() + config_.pendingTimeoutMs)) return;
            next = Resume(*c);
        }
        if (next == Next::Close) {
            Close(*c);
            return;
        }
        // The whole of each stage must be done by its deadline, however the bytes trickle in.
        int64_t now = SteadyMs();
        int64_t deadline;
        int64_t unfinishedSince = 0;
        if (c->lingering)
            deadline = c->lingerUntilMs;
        else if (next == Next::Write)
            deadline = c->outStartMs + config_.writeTimeoutMs;
        else if (c->in.empty())
            deadline = now + config_.keepAliveMs;
        else if (!c->parser.HeadersDone())
            deadline = c->requestStartMs + config_.headerTimeoutMs, unfinishedSince = c->requestStartMs;
        else
            deadline = c->bodyStartMs + config_.bodyTimeoutMs, unfinishedSince = c->requestStartMs;
        if (now >= deadline) {
            Close(*c);
            return;
        }
        if (!c->Rest(deadline, unfinishedSince)) return;
        next = Drive(*c);
    }
}

void HttpFront::Close(Connection& c) {
    bool open = false;
    {
        MutexLock lock(mutex_);
        open = connections_.erase(c.id) > 0;
    }
    if (open) {
        peers_.Close(c.peer);
        unfinished_.Change(c.held, 0);
        c.held = 0;
    }
    if (c.sock < 0) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.sock, nullptr);
    ::close(c.sock);
    c.sock = -1;
}

void HttpFront::Sweep(int64_t nowMs) {
    // Over the budget with no read coming (every client waiting to send the rest): the oldest
    // go now, before their deadlines, as a read would have let them go.
    if (unfinished_.Over()) Shed();
    std::vector<std::shared_ptr<Connection>> due;
    {
        MutexLock lock(mutex_);
        for (auto& [id, c] : connections_) {
            if (c->DeadlineMs() > nowMs) continue;
            if (c->TakeFromRest()) {
                due.push_back(c);
            } else if (c->Expire()) {
                // Its answer did not come in time: closed without one (the change it waits on
                // may still be made, so no refusal is told).
                pending_.fetch_sub(1);
                due.push_back(c);
            }
        }
    }
    for (auto& c : due) {
        // A request that was too slow is told so.
        if (c->MidRequest())
            Refuse(*c, 408);
        else
            Close(*c);
    }
    // Once a burst is over, the memory its requests held goes back to the system: the
    // allocator keeps freed pages for itself otherwise.
    bool manyClosed = false;
    {
        MutexLock lock(mutex_);
        size_t open = connections_.size();
        peakConnections_ = std::max(peakConnections_, open);
        manyClosed = peakConnections_ >= open + kTrimAfterClosed;
        if (manyClosed) peakConnections_ = open;
    }
    if (unfinished_.BurstEnded() || manyClosed) ReturnFreeMemory();
    // Accepting resumes once descriptors may be free again.
    if (acceptPaused_.exchange(false)) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = kListenId;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, listenFd_, &ev);
    }
}

void HttpFront::Refuse(Connection& c, int status) {
    // Told only if the socket takes it at once: a client that reads nothing learns nothing.
    Response refusal = handlers_.refuse(status);
    std::string bytes = ResponseHead(refusal, refusal.body ? refusal.body->size() : 0, false);
    if (refusal.body) bytes += *refusal.body;
    ssize_t sent = ::send(c.sock, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) metrics_.Sent(static_cast<size_t>(sent));
    // The refuser owns it now: what was read of the request is told as an invalid one.
    c.served = {true, FrontMetrics::kInvalidRoute, SteadyNs(), c.in.size(), "-", c.peer};
    Count(c, status, bytes.size(), SteadyNs());
    Close(c);
}

// ---- the memory of unfinished requests

void HttpFront::Hold(Connection& c) {
    // An idle connection keeps no buffer, and one that was grown for a large request gives
    // back what the bytes after it do not need.
    if (c.in.empty())
        std::string().swap(c.in);
    else if (c.in.capacity() > 2 * c.in.size() + kReadChunk)
        c.in.shrink_to_fit();
    size_t held = c.in.capacity() + c.parser.HeldBytes();
    unfinished_.Change(c.held, held);
    c.held = held;
}

void HttpFront::Shed() {
    int64_t now = SteadyMs();
    if (now < nextShedMs_.load() || shedding_.exchange(true)) return;
    // The oldest first: an honest request is sent at once, and one that has taken long to
    // arrive is the likeliest to be holding memory on purpose.
    std::vector<std::pair<int64_t, std::shared_ptr<Connection>>> unfinished;
    {
        MutexLock lock(mutex_);
        for (auto& [id, c] : connections_)
            if (int64_t since = c->UnfinishedSinceMs(); since != 0) unfinished.emplace_back(since, c);
    }
    std::sort(unfinished.begin(), unfinished.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t held = unfinished_.Held();
    for (auto& [since, c] : unfinished) {
        if (held <= unfinished_.Target()) break;
        // One being read is left alone: its reader counts it, and may finish it.
        if (!c->TakeFromRest()) continue;
        if (!c->MidRequest()) {
            // It finished and rested again since it was looked at: it goes back.
            Release(c, Next::Read);
            continue;
        }
        held -= std::min(held, c->held);
        Refuse(*c, 503);
    }
    if (held > unfinished_.Target()) nextShedMs_ = now + kShedPauseMs;
    shedding_ = false;
}

}  // namespace server
