#include "server/http/HttpFront.h"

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

#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>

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
// A deferred request's progress (Connection::await): the thread that deferred it has let go
// of the connection; its answer may be made; the sweep or Stop has closed the connection.
// Whoever of the first two comes second goes on with the connection.
constexpr unsigned kParked = 1, kAnswered = 2, kTaken = 4;

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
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

// One open connection. Exactly one party owns it at a time: the epoll set while it rests
// (`resting`), its deferred request while that waits for its answer (`await`), else the
// thread that took it from there, or the sweep that closes it. The socket stays in the epoll
// set, edge-triggered, from accept to close: an event that finds the connection taken leaves
// `kicked` set, and whoever gives it back to rest sees that and goes on with it.
struct HttpFront::Connection : std::enable_shared_from_this<Connection> {
    Connection(int s, uint64_t i, const HttpLimits& limits, bool l = false)
        : sock(s), id(i), local(l), parser(limits) {}
    int sock;
    uint64_t id;
    const bool local;  // Exchange's own: outside the epoll set, its answers waited for in place
    std::string peer;  // the client's address
    std::string in;    // received and not yet taken by a request
    RequestParser parser;
    int64_t requestStartMs = 0;  // the first byte of the request being read
    int64_t bodyStartMs = 0;     // the end of its headers
    bool continueSent = false;
    bool eof = false;
    std::string outHead;  // the answer being sent: its head, then its body
    std::shared_ptr<const std::string> outBody;
    size_t outSent = 0;
    int64_t outStartMs = 0;
    bool closeAfter = false;
    bool lingering = false;  // the last answer is sent: reading and dropping until the client closes
    int64_t lingerUntilMs = 0;
    size_t lingered = 0;
    std::atomic<bool> resting{false};
    std::atomic<bool> kicked{false};  // an event came: something may be to read or to send
    std::atomic<bool> hangup{false};  // the client has closed its side, or the socket failed
    bool drained = false;             // the last read emptied the socket
    std::atomic<int64_t> deadlineMs{0};
    std::atomic<bool> midRequest{false};  // a timeout here is answered 408
    // The deferred request: what makes its answer, and how that is sent.
    std::function<Response()> later;
    bool laterHead = false;
    bool laterKeepAlive = false;
    std::atomic<unsigned> await{0};

    bool Pending() const { return !outHead.empty(); }  // every answer has a head
};

// Where deferred requests are handed back to the workers. Shared with every Later, so that
// an answer that comes after the front is gone finds nothing to go to.
struct HttpFront::Inbox {
    ~Inbox() { ::close(fd); }
    int fd = -1;  // an eventfd, readable while `ready` holds something
    std::mutex mutex;
    std::deque<std::weak_ptr<Connection>> ready;
    std::condition_variable localWake;  // Exchange waits here for its connection's answers
};

void HttpFront::Later::Ready() const {
    std::shared_ptr<Inbox> inbox = inbox_.lock();
    if (!inbox) return;  // the front is gone
    if (local_) {
        std::shared_ptr<Connection> c = connection_.lock();
        if (!c) return;
        std::lock_guard lock(inbox->mutex);
        c->await.fetch_or(kAnswered);
        inbox->localWake.notify_all();
        return;
    }
    std::lock_guard lock(inbox->mutex);
    inbox->ready.push_back(connection_);
    if (inbox->ready.size() == 1) Signal(inbox->fd);
}

HttpFront::Later HttpFront::Deferral::Defer(std::function<Response()> answer) {
    assert(!deferred_ && "a request is deferred once");
    deferred_ = true;
    connection_.later = std::move(answer);
    connection_.await = 0;
    Later later;
    later.inbox_ = front_.inbox_;
    later.connection_ = connection_.weak_from_this();
    later.local_ = connection_.local;
    return later;
}

int HttpFront::DefaultWorkers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 2;
}

HttpFront::HttpFront(Settings settings, Handlers handlers)
    : settings_(std::move(settings)), handlers_(std::move(handlers)) {
    if (settings_.workers <= 0) settings_.workers = DefaultWorkers();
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
    for (int i = 0; i < settings_.workers; ++i) workers_.emplace_back([this] { Work(); });
}

void HttpFront::Stop() {
    // 1. No more requests; the answers still due go out while the workers run, for a while.
    if (!draining_.exchange(true)) {
        int64_t until = SteadyMs() + settings_.stopWaitMs;
        while (!workers_.empty() && pending_.load() > 0 && SteadyMs() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // 2. The workers stop, and every connection is closed: an answer that comes later finds
    //    its connection gone.
    if (!stopping_.exchange(true)) Signal(wakeFd_);
    for (auto& t : workers_) t.join();
    workers_.clear();
    std::lock_guard lock(mutex_);
    for (auto& [id, c] : connections_) {
        c->await.fetch_or(kTaken);
        epoll_ctl(epoll_, EPOLL_CTL_DEL, c->sock, nullptr);
        ::close(c->sock);
        c->sock = -1;
    }
    connections_.clear();
}

size_t HttpFront::OpenConnections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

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
                std::lock_guard lock(mutex_);
                auto it = connections_.find(id);
                if (it != connections_.end()) c = it->second;
            }
            if (!c) continue;
            if (events[k].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c->hangup = true;
            c->kicked = true;
            if (TakeFromRest(*c)) Settle(c, Drive(*c));
        }
        int64_t now = SteadyMs();
        int64_t due = nextSweepMs_.load();
        if (now >= due && nextSweepMs_.compare_exchange_strong(due, now + kSweepEveryMs)) Sweep(now);
    }
}

void HttpFront::TakeReady() {
    std::vector<std::shared_ptr<Connection>> taken;
    {
        std::lock_guard lock(inbox_->mutex);
        while (taken.size() < kReadyChunk && !inbox_->ready.empty()) {
            if (auto c = inbox_->ready.front().lock()) taken.push_back(std::move(c));
            inbox_->ready.pop_front();
        }
        // The counter itself is never read back: each write is an edge of its own, and
        // 2^64 of them do not come.
        if (!inbox_->ready.empty()) Signal(inbox_->fd);
    }
    for (auto& c : taken) {
        // Unless the thread that deferred it still has it (it goes on itself), or the
        // connection was closed meanwhile.
        if (c->await.fetch_or(kAnswered) != kParked) continue;
        Settle(c, Resume(*c));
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
        std::shared_ptr<Connection> c;
        {
            std::lock_guard lock(mutex_);
            if (connections_.size() < settings_.maxConnections) {
                c = std::make_shared<Connection>(fd, nextId_++, settings_.limits);
                connections_[c->id] = c;
            }
        }
        if (!c) {
            ::close(fd);
            continue;
        }
        c->peer = AddressText(address);
        c->deadlineMs = SteadyMs() + settings_.keepAliveMs;
        c->resting = true;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = c->id;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            bool expected = true;
            if (c->resting.compare_exchange_strong(expected, false)) Close(*c);
        }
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
        c.outSent += static_cast<size_t>(n);
    }
    c.outHead.clear();
    c.outBody.reset();
    c.outSent = 0;
    return c.closeAfter ? Next::Close : Next::Read;
}

void HttpFront::Queue(Connection& c, Response response, bool keepAlive, bool head) {
    // The head to a HEAD tells the body's length; no body follows.
    c.outHead = ResponseHead(response, response.body ? response.body->size() : 0, keepAlive);
    c.outBody = head ? nullptr : std::move(response.body);
    c.outSent = 0;
    c.outStartMs = SteadyMs();
    c.closeAfter = !keepAlive;
}

void HttpFront::Send(Connection& c, Response response, bool head, bool keepAlive) {
    keepAlive = keepAlive && !response.close && !draining_;
    Queue(c, std::move(response), keepAlive, head);
}

bool HttpFront::Serve(Connection& c, const Request& request) {
    bool head = request.method == "HEAD";
    // One that may be deferred takes its place among the pending first: beyond the bound
    // it is refused before the handler sees it.
    bool reserved = handlers_.mayDefer && handlers_.mayDefer(request);
    if (reserved && pending_.fetch_add(1) >= settings_.maxPending) {
        pending_.fetch_sub(1);
        Send(c, handlers_.refuse(503), head, request.keepAlive);
        return false;
    }
    Deferral deferral(*this, c);
    std::optional<Response> response;
    try {
        response = handlers_.serve(request, deferral);
    } catch (...) {
        response = handlers_.refuse(500);
    }
    if (deferral.deferred_) {
        if (!reserved) pending_.fetch_add(1);
        c.laterHead = head;
        c.laterKeepAlive = request.keepAlive;
        return true;
    }
    if (reserved) pending_.fetch_sub(1);
    assert(response && "a handler that answers nothing defers the request");
    Send(c, response ? std::move(*response) : handlers_.refuse(500), head, request.keepAlive);
    return false;
}

HttpFront::Next HttpFront::Resume(Connection& c) {
    std::function<Response()> make = std::move(c.later);
    c.later = nullptr;
    pending_.fetch_sub(1);
    Response response;
    try {
        response = make();
    } catch (...) {
        response = handlers_.refuse(500);
    }
    Send(c, std::move(response), c.laterHead, c.laterKeepAlive);
    // The next request's time starts now: the wait was the server's, not the client's.
    if (!c.in.empty()) c.requestStartMs = SteadyMs();
    // Nothing new to read since the last read emptied the socket, unless an event came
    // meanwhile: that is seen when the connection is rested.
    return Drive(c, c.drained);
}

HttpFront::Next HttpFront::Linger(Connection& c) {
    if (!c.lingering) {
        c.lingering = true;
        c.lingerUntilMs = SteadyMs() + kLingerMs;
        c.in.clear();
        c.in.shrink_to_fit();
        ::shutdown(c.sock, SHUT_WR);
    }
    char buffer[kReadChunk];
    for (;;) {
        ssize_t n = ::recv(c.sock, buffer, sizeof buffer, 0);
        if (n > 0 && (c.lingered += static_cast<size_t>(n)) < kLingerBytes) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Next::Read;
        return Next::Close;
    }
}

HttpFront::Next HttpFront::Drive(Connection& c, bool drained) {
    for (;;) {
        if (c.lingering) return Linger(c);
        // 1. The answer under way goes out first: one answer at a time per connection
        //    bounds what a connection holds, however many requests it sends ahead.
        if (c.Pending()) {
            Next sent = Flush(c);
            if (sent == Next::Close && c.closeAfter && !c.Pending()) return Linger(c);
            if (sent != Next::Read) return sent;
        }
        if (draining_) return Next::Close;
        // 2. A request that has fully arrived is answered.
        if (!c.in.empty()) {
            RequestParser::State state = c.parser.Parse(c.in);
            if (state == RequestParser::State::Failed) {
                Response refusal = handlers_.refuse(c.parser.FailStatus());
                Queue(c, std::move(refusal), false);
                continue;
            }
            if (state == RequestParser::State::Done) {
                Request request = std::move(c.parser.Taken());
                request.remoteAddress = c.peer;
                c.in.erase(0, c.parser.Consumed());
                c.parser.Reset();
                c.continueSent = false;
                c.requestStartMs = c.in.empty() ? 0 : SteadyMs();
                c.bodyStartMs = 0;
                if (Serve(c, request)) return Next::Await;
                continue;
            }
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
                Queue(c, handlers_.refuse(413), false);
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
            if (c.in.empty()) c.requestStartMs = SteadyMs();
            c.in.append(buffer, static_cast<size_t>(n));
            // A read that took less than it asked for emptied the socket: reading again would
            // only find nothing, and what arrives later raises an event of its own. Once the
            // client has closed its side, reads go on to the end, which tells it is done.
            drained = c.drained = static_cast<size_t>(n) < asked && !c.hangup;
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

bool HttpFront::TakeFromRest(Connection& c) {
    bool expected = true;
    if (!c.resting.compare_exchange_strong(expected, false)) return false;
    // What the events told is looked at now: the connection is driven after this, and its
    // socket may hold more than the last read left.
    c.kicked = false;
    c.drained = false;
    return true;
}

void HttpFront::Settle(const std::shared_ptr<Connection>& c, Next next) {
    for (;;) {
        // A deferred request: the connection waits for its answer away from rest, for a
        // bounded time, unless the answer has come already.
        while (next == Next::Await) {
            c->deadlineMs = SteadyMs() + settings_.pendingTimeoutMs;
            c->midRequest = false;
            if (!(c->await.fetch_or(kParked) & kAnswered)) return;
            next = Resume(*c);
        }
        if (next == Next::Close) {
            Close(*c);
            return;
        }
        // The whole of each stage must be done by its deadline, however the bytes trickle in.
        int64_t now = SteadyMs();
        int64_t deadline;
        bool midRequest = false;
        if (c->lingering)
            deadline = c->lingerUntilMs;
        else if (next == Next::Write)
            deadline = c->outStartMs + settings_.writeTimeoutMs;
        else if (c->in.empty())
            deadline = now + settings_.keepAliveMs;
        else if (!c->parser.HeadersDone())
            deadline = c->requestStartMs + settings_.headerTimeoutMs, midRequest = true;
        else
            deadline = c->bodyStartMs + settings_.bodyTimeoutMs, midRequest = true;
        if (now >= deadline) {
            Close(*c);
            return;
        }
        c->deadlineMs = deadline;
        c->midRequest = midRequest;
        c->resting = true;
        // An event that came while the connection was taken found it busy and left it to
        // whoever rests it: that is this thread, unless the event's own thread took it since.
        if (!c->kicked || !TakeFromRest(*c)) return;
        next = Drive(*c);
    }
}

void HttpFront::Close(Connection& c) {
    {
        std::lock_guard lock(mutex_);
        connections_.erase(c.id);
    }
    if (c.sock < 0) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.sock, nullptr);
    ::close(c.sock);
    c.sock = -1;
}

void HttpFront::Sweep(int64_t nowMs) {
    std::vector<std::shared_ptr<Connection>> due;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, c] : connections_) {
            if (c->deadlineMs.load() > nowMs) continue;
            bool expected = true;
            unsigned parked = kParked;
            if (c->resting.compare_exchange_strong(expected, false)) {
                due.push_back(c);
            } else if (c->await.compare_exchange_strong(parked, kParked | kTaken)) {
                // Its answer did not come in time: closed without one (the change it waits on
                // may still be made, so no refusal is told).
                pending_.fetch_sub(1);
                due.push_back(c);
            }
        }
    }
    for (auto& c : due) {
        // A request that was too slow is told so, if the client takes the answer at once.
        if (c->midRequest) {
            Response late = handlers_.refuse(408);
            std::string bytes = ResponseHead(late, late.body ? late.body->size() : 0, false);
            if (late.body) bytes += *late.body;
            ssize_t sent = ::send(c->sock, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)sent;
        }
        Close(*c);
    }
    // Accepting resumes once descriptors may be free again.
    if (acceptPaused_.exchange(false)) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = kListenId;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, listenFd_, &ev);
    }
}

std::string HttpFront::Exchange(std::string_view input) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return {};
    auto c = std::make_shared<Connection>(fds[0], 0, settings_.limits, true);
    c->peer = "127.0.0.1";
    std::string out;
    size_t written = 0;
    bool shut = false;
    char buffer[kReadChunk];
    for (;;) {
        while (written < input.size()) {
            ssize_t n =
                ::send(fds[1], input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        if (written == input.size() && !shut) shut = ::shutdown(fds[1], SHUT_WR) == 0;
        Next next = Drive(*c);
        while (next == Next::Await) {
            // A deferred request: its answer is waited for here, for a bounded time.
            std::unique_lock lock(inbox_->mutex);
            bool answered =
                inbox_->localWake.wait_for(lock, std::chrono::milliseconds(settings_.pendingTimeoutMs),
                                           [&] { return (c->await.load() & kAnswered) != 0; });
            lock.unlock();
            if (!answered) {
                pending_.fetch_sub(1);
                next = Next::Close;
                break;
            }
            next = Resume(*c);
        }
        ssize_t n;
        while ((n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        if (next == Next::Close) break;
    }
    Close(*c);
    ::close(fds[1]);
    return out;
}

}  // namespace server
