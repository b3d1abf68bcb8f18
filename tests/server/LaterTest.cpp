// Requests that the HTTP front answers later, with handlers of the test's own: every POST is
// deferred until the test says its answer may be made; a GET is answered at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "TestDatabase.h"
#include "server/http/HttpFront.h"
#include "tests/support/SocketPairClient.h"

namespace servertest {
namespace {

using server::HttpFront;
using Clock = std::chrono::steady_clock;

server::Response Text(int status, const std::string& text) {
    server::Response res;
    res.status = status;
    res.contentType = "text/plain";
    res.body = std::make_shared<const std::string>(text);
    return res;
}

std::string Post(const std::string& path) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
}
std::string Get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

class LaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (TestDatabase::Postgres()) GTEST_SKIP() << "the front alone: no store";
        settings.workers = 2;
        settings.stopWaitMs = 1000;
    }
    void TearDown() override { front.reset(); }

    void Start() {
        HttpFront::Handlers handlers;
        handlers.serve = [this](const server::Request& req,
                                HttpFront::Deferral& deferral) -> std::optional<server::Response> {
            ++served;
            if (req.path == "/hold") {
                // Holds its worker until the test lets go (bounded).
                std::unique_lock lock(mutex);
                held.wait_for(lock, std::chrono::seconds(10), [&] { return letGo; });
            }
            if (req.method != "POST") return Text(200, "now " + req.path);
            HttpFront::Later later = deferral.Defer([path = req.path] { return Text(200, "later " + path); });
            std::lock_guard lock(mutex);
            laters.push_back(later);
            return std::nullopt;
        };
        handlers.refuse = [](int status) {
            server::Response res = Text(status, "refused");
            res.close = status != 503;
            return res;
        };
        handlers.mayDefer = [](const server::Request& req) { return req.method == "POST"; };
        front = std::make_unique<HttpFront>(settings, handlers);
        auto listening = front->Listen("127.0.0.1", 0);
        ASSERT_TRUE(listening.Ok());
        port = listening.Value();
        front->Start();
    }
    // Waits (bounded) until `n` requests in all have been deferred.
    bool Deferred(size_t n) {
        return Within(5000, [&] {
            std::lock_guard lock(mutex);
            return laters.size() >= n;
        });
    }
    // `n` clients, each with a request deferred: the i-th client's is the i-th deferred.
    std::vector<std::unique_ptr<Raw>> Deferring(size_t n) {
        std::vector<std::unique_ptr<Raw>> clients;
        for (size_t i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<Raw>(port));
            clients.back()->Send(Post("/" + std::to_string(i)));
            EXPECT_TRUE(Deferred(i + 1));
        }
        return clients;
    }
    void Ready(size_t i) {
        HttpFront::Later later;
        {
            std::lock_guard lock(mutex);
            later = laters.at(i);
        }
        later.Ready();
    }
    template <typename Pred>
    static bool Within(int ms, Pred pred) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    HttpFront::Config settings;
    std::unique_ptr<HttpFront> front;
    int port = 0;
    std::atomic<int> served{0};
    std::mutex mutex;
    std::vector<HttpFront::Later> laters;
    std::condition_variable held;
    bool letGo = false;
};

TEST_F(LaterTest, PipelinedRequestsAreAnsweredInOrderAroundDeferredOnes) {
    Start();
    Raw client(port);
    ASSERT_TRUE(client.Connected());
    client.Send(Post("/a") + Get("/b") + Post("/c") + Get("/d"));
    ASSERT_TRUE(Deferred(1));
    // Nothing behind the deferred request is served before it is answered.
    EXPECT_EQ(client.Read(300).status, 0);
    EXPECT_EQ(served, 1);
    EXPECT_EQ(front->Pending(), 1u);
    Ready(0);
    EXPECT_EQ(client.Read().body, "later /a");
    EXPECT_EQ(client.Read().body, "now /b");
    ASSERT_TRUE(Deferred(2));
    Ready(1);
    EXPECT_EQ(client.Read().body, "later /c");
    EXPECT_EQ(client.Read().body, "now /d");
    EXPECT_EQ(front->Pending(), 0u);
    // The connection is kept: the next request on it is served as usual.
    client.Send(Get("/e"));
    EXPECT_EQ(client.Read().body, "now /e");
}

TEST_F(LaterTest, NothingThatArrivesWhileAConnectionIsBusyIsMissed) {
    settings.keepAliveMs = 30000;  // a close that waited for it would miss the bounds below
    Start();
    // 1. A request sent while the one before it waits for its answer is read once that answer
    //    is made, though its bytes came when no worker was watching the connection.
    Raw client(port);
    client.Send(Post("/a"));
    ASSERT_TRUE(Deferred(1));
    client.Send(Get("/b"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Ready(0);
    EXPECT_EQ(client.Read().body, "later /a");
    EXPECT_EQ(client.Read().body, "now /b");
    client.Send(Get("/c"));
    EXPECT_EQ(client.Read().body, "now /c");
    // 2. A request and the end of the client's input in one go: answered, then closed at
    //    once, not at the end of the keep-alive time.
    Raw finishing(port);
    finishing.Send(Get("/d"));
    finishing.FinishSending();
    EXPECT_EQ(finishing.Read().body, "now /d");
    EXPECT_TRUE(finishing.ClosedWithin(3000));
    // 3. A handler that holds one worker holds only the connection it serves: the others
    //    are served by the other worker meanwhile, and the held one goes on afterwards.
    Raw holding(port);
    holding.Send(Get("/hold") + Get("/after"));
    ASSERT_TRUE(Within(5000, [&] { return served >= 5; }));
    std::vector<std::unique_ptr<Raw>> others;
    for (int i = 0; i < 8; ++i) {
        others.push_back(std::make_unique<Raw>(port));
        others.back()->Send(Get("/other" + std::to_string(i)));
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(others[i]->Read().body, "now /other" + std::to_string(i)) << i;
    {
        std::lock_guard lock(mutex);
        letGo = true;
    }
    held.notify_all();
    EXPECT_EQ(holding.Read().body, "now /hold");
    EXPECT_EQ(holding.Read().body, "now /after");
}

TEST_F(LaterTest, AnAdoptedSocketIsServedAsAnAcceptedOneDeferredAnswersToo) {
    Start();
    std::atomic<bool> done{false};
    // Answers each deferred request as it comes, from another thread.
    std::thread answering([&] {
        for (size_t i = 0; i < 2 && Deferred(i + 1); ++i) Ready(i);
        done = true;
    });
    std::string out = support::ExchangeOverSocketPair(*front, Post("/a") + Get("/b") + Post("/c"), 10000);
    answering.join();
    EXPECT_TRUE(done);
    size_t a = out.find("later /a"), b = out.find("now /b"), c = out.find("later /c");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos) << out;
    EXPECT_TRUE(a < b && b < c) << out;
    EXPECT_EQ(front->Pending(), 0u);
    // The end of the input closed it, as it closes an accepted one.
    EXPECT_TRUE(Within(3000, [&] { return front->OpenConnections() == 0; }));
    // What is not a connected stream socket is refused, and closed.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    EXPECT_FALSE(front->AdoptConnection(fds[0], "127.0.0.1").Ok());
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << "the refused descriptor is left open";
    ::close(fds[1]);
}

TEST_F(LaterTest, AnswersForClosedConnectionsAreDropped) {
    settings.pendingTimeoutMs = 500;
    Start();
    // 1. The client goes away before its answer: the answer is dropped with the connection.
    {
        Raw gone(port);
        gone.Send(Post("/gone"));
        ASSERT_TRUE(Deferred(1));
        gone.Reset();
    }
    Ready(0);
    EXPECT_TRUE(Within(3000, [&] { return front->OpenConnections() == 0; }));
    EXPECT_EQ(front->Pending(), 0u);
    // 2. An answer that does not come in time: the connection is closed without one (the
    //    request is not the client's to be late with), and the answer, when it comes at last,
    //    finds nothing.
    Raw waiting(port);
    waiting.Send(Post("/slow"));
    ASSERT_TRUE(Deferred(2));
    EXPECT_TRUE(waiting.ClosedWithin(3000));
    EXPECT_EQ(waiting.Unread(), "");
    EXPECT_EQ(front->Pending(), 0u);
    Ready(1);
    // 3. Still serving, a deferred request too.
    Raw next(port);
    next.Send(Post("/next"));
    ASSERT_TRUE(Deferred(3));
    Ready(2);
    EXPECT_EQ(next.Read().body, "later /next");
}

TEST_F(LaterTest, PendingRequestsAreBoundedAndTheRefusedOnesAreNotServed) {
    settings.maxPending = 3;
    Start();
    std::vector<std::unique_ptr<Raw>> clients = Deferring(3);
    // 1. One more is refused before the handler sees it, and the connection is kept.
    Raw over(port);
    over.Send(Post("/over"));
    EXPECT_EQ(over.Read().status, 503);
    EXPECT_EQ(served, 3);
    // 2. What is answered at once is still served.
    over.Send(Get("/now"));
    EXPECT_EQ(over.Read().body, "now /now");
    // 3. An answer frees a place.
    Ready(0);
    EXPECT_EQ(clients[0]->Read().body, "later /0");
    over.Send(Post("/again"));
    ASSERT_TRUE(Deferred(4));
    Ready(3);
    EXPECT_EQ(over.Read().body, "later /again");
}

TEST_F(LaterTest, StopLetsTheAnswersDueGoOutAndClosesTheRest) {
    settings.stopWaitMs = 300;
    Start();
    std::vector<std::unique_ptr<Raw>> clients = Deferring(4);
    // 1. One answer is on its way as the front stops: it goes out, with the connection closed
    //    after it. The others never come in time: their connections are closed.
    Ready(0);
    front->Stop();
    EXPECT_EQ(clients[0]->Read().body, "later /0");
    EXPECT_TRUE(clients[0]->ClosedWithin(3000));
    for (int i = 1; i < 4; ++i) {
        EXPECT_TRUE(clients[i]->ClosedWithin(3000)) << i;
        EXPECT_EQ(clients[i]->Unread(), "") << i;
    }
    // 2. Answers that come after the stop, and after the front is gone, find nothing.
    Ready(1);
    front.reset();
    Ready(2);
    Ready(3);
}

}  // namespace
}  // namespace servertest
