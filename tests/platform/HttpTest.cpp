// The libcurl transport against a small HTTP server on 127.0.0.1 inside the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Http.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// What the handlers noted about the last request to /echo or /me; the other routes record nothing.
// An absent header reads as empty text in contentType and authorization, while the flags tell
// whether a header was present at all.
struct Seen {
    std::string method, path, body, contentType, authorization;
    bool hasContentLength = false, hasExpect = false, hasAccept = false;
};

// Gives each test a server and a port of its own. Handlers run on the server's threads while the
// test runs on its own, so mutex_ guards what both touch: seen_ and released_.
class HttpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_content(req.body, "application/json");
        });
        server_.Get("/me", [this](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_content(R"({"id":"u1"})", "application/json");
        });
        // The 302 points at /me, which answers 200 with another body, so a followed redirect would
        // show in both status and body.
        server_.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            if (res.status == 302) res.set_header("Location", "/me");
            res.set_content(R"({"error":"پیدا نشد"})", "application/json");
        });
        // set_content announces the full length of 4096 in a header, so a client can know the size
        // before any of the body arrives.
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, 'x'), "text/plain");
        });
        // The same 4096 bytes with no length announced: eight chunks of 512, offset growing from 0
        // to 3584, then done() at 4096. A client finds out the size only by counting.
        server_.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 4096) {
                    sink.done();
                    return true;
                }
                std::string chunk(512, 'y');
                sink.write(chunk.data(), chunk.size());
                return true;
            });
        });
        // Holds the answer back until TearDown sets released_, or for 5 s at most. The wait gives
        // up the mutex, so TearDown can take it meanwhile.
        server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            release_.wait_for(lock, 5s, [this] { return released_; });
            res.set_content("late", "text/plain");
        });
        // The system picks a free port, so parallel runs don't collide. Binding comes before the
        // thread starts because Url() needs port_ and the socket must exist by then.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // Started only after the bind succeeded; the wait below keeps the test body from running
        // before the server does.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }

    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        // Handlers stuck in /hang are woken before the server is stopped. The listening thread
        // waits for its workers on the way out, so otherwise join() could last for what is left of
        // their 5 s.
        release_.notify_all();
        server_.stop();
        // Not joinable when SetUp gave up before starting the thread; TearDown runs even then.
        if (thread_.joinable()) thread_.join();
    }

    void Record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        seen_.method = req.method;
        seen_.path = req.path;
        seen_.body = req.body;
        seen_.contentType = req.get_header_value("Content-Type");
        seen_.authorization = req.get_header_value("Authorization");
        seen_.hasContentLength = req.has_header("Content-Length");
        seen_.hasExpect = req.has_header("Expect");
        seen_.hasAccept = req.has_header("Accept");
    }
    // Returns a copy, so the expectations read it without the lock. Handlers record before they
    // answer, so once Run has returned a success the request is already here.
    Seen LastSeen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Polls once per "frame" until the exchange is over.
    static HttpResult Run(HttpTransport& http, HttpRequest request) {
        auto id = http.Start(std::move(request));
        // A limit well above the 5 s of /hang, so a transport that never finishes fails the test
        // instead of blocking it.
        auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            http.Poll();
            // An empty Take means the exchange is still going on; a failed exchange also arrives
            // here, as a result with its own outcome.
            if (auto r = http.Take(id)) return *r;
            std::this_thread::sleep_for(2ms);
        }
        // Not fatal: the caller goes on with a default result.
        ADD_FAILURE() << "exchange never finished";
        return {};
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable release_;
    // The condition the wait checks. Without it, a notify sent before a handler starts waiting
    // would be lost, and a spurious wake-up would end the wait early.
    bool released_ = false;
    Seen seen_;
};

TEST_F(HttpTest, PostSendsExactHeadersAndBodyBytes) {
    auto http = MakeCurlTransport();
    const std::string body = R"({"name":"علی رضایی","code":"۱۲۳"})";
    HttpRequest req{
        "POST", Url("/echo"), {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0k"}}, body};
    HttpResult r = Run(*http, req);
    EXPECT_EQ(r.outcome, HttpOutcome::Success);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, body);  // UTF-8 both ways, byte for byte
    Seen s = LastSeen();
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.body, body);
    EXPECT_EQ(s.contentType, "application/json");
    EXPECT_EQ(s.authorization, "Bearer t0k");
    EXPECT_FALSE(s.hasExpect);
    // libcurl sends an Accept header of its own accord unless told not to, so its absence has to
    // be brought about by the transport.
    EXPECT_FALSE(s.hasAccept);
}

TEST_F(HttpTest, GetCarriesNoBody) {
    auto http = MakeCurlTransport();
    // nullopt means no body at all. The Content-Type header is still passed on as given.
    HttpResult r = Run(*http, {"GET", Url("/me"), {{"Content-Type", "application/json"}}, std::nullopt});
    EXPECT_EQ(r.outcome, HttpOutcome::Success);
    EXPECT_EQ(r.body, R"({"id":"u1"})");
    Seen s = LastSeen();
    EXPECT_EQ(s.method, "GET");
    EXPECT_TRUE(s.body.empty());
    EXPECT_FALSE(s.hasContentLength);
    EXPECT_EQ(s.contentType, "application/json");
    EXPECT_TRUE(s.authorization.empty());
}

TEST_F(HttpTest, StatusDecidesTheOutcome) {
    struct Case {
        int status;
        HttpOutcome outcome;
    };
    // 302 is an answer of its own: redirects are not followed.
    for (Case c : {Case{200, HttpOutcome::Success}, Case{302, HttpOutcome::Success},
                   Case{401, HttpOutcome::ErrorStatus}, Case{404, HttpOutcome::ErrorStatus},
                   Case{500, HttpOutcome::ErrorStatus}}) {
        auto http = MakeCurlTransport();
        HttpResult r = Run(*http, {"GET", Url("/status/" + std::to_string(c.status)), {}, std::nullopt});
        EXPECT_EQ(r.outcome, c.outcome) << c.status;
        EXPECT_EQ(r.status, c.status);
        // The body is kept for error statuses too, so a caller can read the server's own message.
        EXPECT_EQ(r.body, R"({"error":"پیدا نشد"})") << c.status;
    }
}

// Both ways of learning the size must end alike: with a limit of 1024, a 4096 byte answer is a
// failed connection, and the part already received is not handed out.
TEST_F(HttpTest, AnswerOverTheLimitFails) {
    for (const char* path : {"/big", "/big-chunked"}) {
        auto http = MakeCurlTransport(1024);
        HttpResult r = Run(*http, {"GET", Url(path), {}, std::nullopt});
        EXPECT_EQ(r.outcome, HttpOutcome::ConnectionFailed) << path;
        EXPECT_TRUE(r.body.empty());
    }
    // The limit is inclusive: 4096 bytes pass under a limit of 4096.
    auto roomy = MakeCurlTransport(4096);
    EXPECT_EQ(Run(*roomy, {"GET", Url("/big"), {}, std::nullopt}).outcome, HttpOutcome::Success);
}

TEST_F(HttpTest, SilentServerTimesOut) {
    auto http = MakeCurlTransport();
    // The last value is the time limit of this request. /hang stays silent for up to 5 s, so
    // ending within 3 s shows that this limit cut it off. No status line came, hence status 0.
    HttpRequest req{"GET", Url("/hang"), {}, std::nullopt, 0.3};
    auto start = std::chrono::steady_clock::now();
    HttpResult r = Run(*http, req);
    EXPECT_EQ(r.outcome, HttpOutcome::TimedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(HttpTest, RefusedConnectionFails) {
    // A bound socket that never listens: its port refuses connections.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which it
    // was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/me";

    auto http = MakeCurlTransport();
    HttpResult r = Run(*http, {"GET", url, {}, std::nullopt});
    // Kept open until the exchange is over, so no other process can take the port and answer in
    // between.
    close(fd);
    EXPECT_EQ(r.outcome, HttpOutcome::ConnectionFailed);
    EXPECT_EQ(r.status, 0);
}

TEST_F(HttpTest, CancelAndUnsafeRequests) {
    auto http = MakeCurlTransport();
    auto id = http->Start({"GET", Url("/hang"), {}, std::nullopt, 5});
    // One Poll before the cancel gives the exchange a chance to get under way, and one after it a
    // chance to deliver. Take must still find nothing.
    http->Poll();
    http->Cancel(id);
    http->Poll();
    EXPECT_FALSE(http->Take(id));

    // A header value that would start a header of its own is never sent.
    HttpResult r =
        Run(*http, {"GET", Url("/me"), {{"Authorization", "Bearer x\r\nX-Evil: 1"}}, std::nullopt});
    // A refused request is reported through Take like any other failure, so callers need no second
    // error path.
    EXPECT_EQ(r.outcome, HttpOutcome::ConnectionFailed);
    // Only http and https.
    r = Run(*http, {"GET", "file:///etc/passwd", {}, std::nullopt});
    EXPECT_EQ(r.outcome, HttpOutcome::ConnectionFailed);
    // libcurl can read file: addresses itself, so the empty body matters as much as the outcome.
    EXPECT_TRUE(r.body.empty());
}

}  // namespace
