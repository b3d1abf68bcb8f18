// The HTTP front against hostile clients, over raw sockets: malformed framing, huge and endless
// headers, slow senders, and the keep-alive and pipelining that honest clients rely on.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "ServerHarness.h"
#include "server/http/HttpFront.h"

namespace servertest {
namespace {

using Clock = std::chrono::steady_clock;

class FrontTest : public ServerTest {
  protected:
    std::string Auth(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }
    static std::string Get(const std::string& path, const std::string& extra = "") {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    }
    // A refusal with the Persian error document, after which the server closes.
    void ExpectRefusedAndClosed(Raw& c, int status, const std::string& what) {
        RawReply r = c.Read();
        EXPECT_EQ(r.status, status) << what << ": " << r.head;
        json body = r.Body();
        EXPECT_TRUE(body.is_object() && body["error"].is_string() &&
                    !body["error"].get<std::string>().empty())
            << what << ": " << r.body;
        EXPECT_NE(r.head.find("Content-Type: application/json"), std::string::npos) << what;
        EXPECT_TRUE(c.ClosedWithin(3000)) << what << ": the connection stayed open";
        EXPECT_EQ(c.Unread(), "") << what << ": a second answer came";
    }
};

TEST_F(FrontTest, MalformedFramingIsRefusedChangesNothingAndCloses) {
    std::string token = SignUp("هادی");
    int64_t gold = Gold(token);
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string auth = Auth(token);
    const std::string daily = "POST /api/daily HTTP/1.1\r\n";
    // What follows a bad length would be a second request if the first one were misread.
    const std::string smuggled =
        "{}POST /api/daily HTTP/1.1\r\n" + host + auth + "Content-Length: 2\r\n\r\n{}";
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    } cases[] = {
        {"length not a number", daily + host + auth + "Content-Length: abc\r\n\r\n" + smuggled, 400},
        {"length in hex", daily + host + auth + "Content-Length: 0x2\r\n\r\n" + smuggled, 400},
        {"length with a sign", daily + host + auth + "Content-Length: +2\r\n\r\n" + smuggled, 400},
        {"negative length", daily + host + auth + "Content-Length: -2\r\n\r\n" + smuggled, 400},
        {"empty length", daily + host + auth + "Content-Length: \r\n\r\n" + smuggled, 400},
        {"a list of lengths", daily + host + auth + "Content-Length: 2, 40\r\n\r\n" + smuggled, 400},
        {"the same length twice in a list", daily + host + auth + "Content-Length: 2, 2\r\n\r\n" + smuggled,
         400},
        {"two differing lengths",
         daily + host + auth + "Content-Length: 2\r\nContent-Length: 40\r\n\r\n" + smuggled, 400},
        {"two equal lengths",
         daily + host + auth + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n" + smuggled, 400},
        {"length and chunked",
         daily + host + auth + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         400},
        {"chunked and length",
         daily + host + auth + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         400},
        {"a coding other than chunked", daily + host + auth + "Transfer-Encoding: gzip\r\n\r\n{}", 400},
        {"chunked after another coding",
         daily + host + auth + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 501},
        {"a broken chunk", daily + host + auth + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}XX0\r\n\r\n", 400},
        {"a chunk size not in hex",
         daily + host + auth + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400},
        {"HTTP/1.1 without Host", daily + auth + "Content-Length: 2\r\n\r\n{}", 400},
        {"two Hosts", daily + host + host + auth + "Content-Length: 2\r\n\r\n{}", 400},
        {"a space in a header name", daily + host + auth + "Content Length: 2\r\n\r\n{}", 400},
        {"a space before the colon", daily + host + auth + "Content-Length : 2\r\n\r\n{}", 400},
        {"a folded header", daily + host + auth + "X-A: 1\r\n  2\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"a bare line feed", "POST /api/daily HTTP/1.1\n" + host + auth + "Content-Length: 2\r\n\r\n{}", 400},
        {"a control character in a value",
         daily + host + auth +
             "X-A: a\x01"
             "b\r\nContent-Length: 2\r\n\r\n{}",
         400},
        {"an unknown method", "BREW /api/daily HTTP/1.1\r\n" + host + auth + "Content-Length: 2\r\n\r\n{}",
         501},
        {"a lower-case method", "post /api/daily HTTP/1.1\r\n" + host + auth + "Content-Length: 2\r\n\r\n{}",
         501},
        {"another protocol version",
         "POST /api/daily HTTP/2.0\r\n" + host + auth + "Content-Length: 2\r\n\r\n{}", 505},
        {"not HTTP at all", "POST /api/daily SMTP\r\n" + host + auth + "\r\n", 400},
        {"a target that is not a path", "POST http://127.0.0.1/api/daily HTTP/1.1\r\n" + host + auth + "\r\n",
         400},
        {"a broken percent escape", "POST /api/dai%zzly HTTP/1.1\r\n" + host + auth + "\r\n", 400},
        {"a request line too long",
         "POST /api/daily?" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"a header line too long", daily + host + auth + "X-A: " + std::string(9000, 'a') + "\r\n\r\n", 431},
        {"too many headers",
         daily + host + auth +
             [] {
                 std::string h;
                 for (int i = 0; i < 70; ++i) h += "X-" + std::to_string(i) + ": 1\r\n";
                 return h;
             }() +
             "\r\n",
         431},
        {"headers too large together",
         daily + host + auth +
             [] {
                 std::string h;
                 for (int i = 0; i < 5; ++i)
                     h += "X-" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
                 return h;
             }() +
             "\r\n",
         431},
        {"a body over the limit", daily + host + auth + "Content-Length: 70000\r\n\r\n{}", 413},
        {"a length of many digits", daily + host + auth + "Content-Length: 99999999999999999999999\r\n\r\n{}",
         413},
        {"a chunked body over the limit", daily + host + auth + "Transfer-Encoding: chunked\r\n\r\n20000\r\n",
         413},
        // A chunked body's own framing counts with the headers: a small body cannot hold more.
        {"chunk extensions past the header limit",
         daily + host + auth + "Transfer-Encoding: chunked\r\n\r\n" +
             [] {
                 std::string chunks;
                 for (int i = 0; i < 20; ++i) chunks += "1;e=" + std::string(1000, 'a') + "\r\n \r\n";
                 return chunks;
             }() +
             "2\r\n{}\r\n0\r\n\r\n",
         431},
        {"trailers past the header limit",
         daily + host + auth + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n" +
             [] {
                 std::string trailers;
                 for (int i = 0; i < 5; ++i)
                     trailers += "X-T" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
                 return trailers;
             }() +
             "\r\n",
         431},
    };
    std::string before = DumpDatabase();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raw client(Port());
        ASSERT_TRUE(client.Connected());
        client.Send(c.bytes);
        ExpectRefusedAndClosed(client, c.status, c.what);
    }
    EXPECT_EQ(DumpDatabase(), before);
    EXPECT_EQ(Gold(token), gold) << "a refused request granted the daily gift";
    // The same request, well formed, is served: the gift was there to take.
    Raw client(Port());
    client.Send(daily + host + auth + "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(client.Read().status, 200);
    EXPECT_GT(Gold(token), gold);
}

TEST_F(FrontTest, AMillionHeaderLinesAreCutShort) {
    Raw client(Port());
    ASSERT_TRUE(client.Connected());
    client.Send("GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // Up to 30 MiB of headers; the server answers and closes long before.
    std::string block;
    for (int i = 0; i < 4096; ++i) block += "X-Padding: 0123456789abcdef\r\n";
    size_t sent = 0;
    while (sent < (30u << 20) && client.Send(block)) sent += block.size();
    EXPECT_LT(sent, 30u << 20) << "the server took all of it";
    RawReply r = client.Read();
    EXPECT_EQ(r.status, 431);
    EXPECT_FALSE(r.Body()["error"].get<std::string>().empty());
    // Still serving.
    EXPECT_EQ(ServerTest::Get("/api/me", SignUp("نگار")).status, 200);
}

TEST_F(FrontTest, KeepAlivePipeliningChunksAndContinueWork) {
    std::string token = SignUp("سارا");
    const std::string auth = Auth(token);
    Raw client(Port());
    ASSERT_TRUE(client.Connected());
    // 1. Three requests in one write, answered in order on the one connection.
    client.Send(Get("/api/me", auth) + "POST /api/daily HTTP/1.1\r\nHost: x\r\n" + auth +
                "Content-Length: 2\r\n\r\n{}" + Get("/api/wallet", auth));
    RawReply me = client.Read(), daily = client.Read(), wallet = client.Read();
    EXPECT_EQ(me.status, 200);
    EXPECT_TRUE(me.Body()["profile"].is_object()) << me.body;
    EXPECT_EQ(daily.status, 200) << daily.body;
    EXPECT_EQ(wallet.status, 200) << wallet.body;
    EXPECT_GT(daily.Body()["profile"]["gold"].get<int64_t>(), me.Body()["profile"]["gold"].get<int64_t>());
    // 2. A chunked body, with an extension and a trailer, on the same connection.
    client.Send("POST /api/solo HTTP/1.1\r\nHost: x\r\n" + auth +
                "Transfer-Encoding: "
                "chunked\r\n\r\n5;note=1\r\n{\"mod\r\n9\r\ne\":\"quick\r\n2\r\n\"}\r\n0\r\nX-T: 1\r\n\r\n");
    RawReply solo = client.Read();
    EXPECT_EQ(solo.status, 200) << solo.body;
    EXPECT_TRUE(solo.Body()["room"].is_object()) << solo.body;
    // 3. A client that waits for "100 Continue" before its body.
    client.Send("POST /api/daily HTTP/1.1\r\nHost: x\r\n" + auth +
                "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(client.Read().status, 100);
    client.Send("{}");
    EXPECT_EQ(client.Read().status, 409);  // the gift was taken above; an answer all the same
    // 4. HEAD tells the length without the body; the next answer still lines up.
    client.Send("HEAD /api/me HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n" + Get("/api/me", auth));
    RawReply head = client.Read(5000, true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(client.Read().status, 200);
    // 5. HTTP/1.0 needs no Host and closes after its answer; "Connection: close" likewise.
    Raw old(Port());
    old.Send("GET /api/me HTTP/1.0\r\n" + auth + "\r\n");
    EXPECT_EQ(old.Read().status, 200);
    EXPECT_TRUE(old.ClosedWithin(3000));
    Raw closing(Port());
    closing.Send(Get("/api/me", auth + "Connection: close\r\n"));
    EXPECT_EQ(closing.Read().status, 200);
    EXPECT_TRUE(closing.ClosedWithin(3000));
}

TEST_F(FrontTest, ARouteIsChosenOnThePathAsSentAndItsSegmentsDecodedAfter) {
    std::string token = SignUp("رضا");
    const std::string auth = Auth(token);
    Raw client(Port());
    const std::string body = R"({"mode":"quick"})";
    client.Send("POST /api/solo HTTP/1.1\r\nHost: x\r\n" + auth +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    RawReply solo = client.Read();
    ASSERT_EQ(solo.status, 200) << solo.body;
    const std::string id = solo.Body()["room"]["id"];
    std::string escaped;  // the whole id, each letter escaped
    for (char c : id) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        escaped += hex;
    }
    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {"/api/me", 200},
        {"/api%2Fme", 404},  // an escaped slash separates nothing
        {"/api%2fme", 404},
        {"/%61pi/me", 404},  // an escaped letter is not the route's letter
        {"/api/%6De", 404},
        {"/api/rooms/" + id, 200},
        {"/api/rooms/" + escaped, 200},  // a segment's value is decoded once it is routed
        {"/api/rooms%2F" + id, 404},
        {"/api/me%", 400},  // a broken escape
        {"/api/me%zz", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Raw one(Port());
        one.Send(Get(c.path, auth + "Connection: close\r\n"));
        EXPECT_EQ(one.Read().status, c.status);
    }
}

TEST_F(FrontTest, PollsAreAnsweredWhileActionsWaitForTheWriter) {
    std::string token = SignUp("پویا");
    std::vector<std::unique_ptr<Raw>> actions;
    {
        // The writer is held up: every change waits, many more of them than there are
        // threads, and none holds one.
        WriterHold writer(*Parts().writer);
        const size_t waiting = 200;
        for (size_t i = 0; i < waiting; ++i) {
            actions.push_back(std::make_unique<Raw>(Port()));
            actions.back()->Send("POST /api/daily HTTP/1.1\r\nHost: x\r\n" + Auth(token) +
                                 "Content-Length: 2\r\n\r\n{}");
        }
        auto until = Clock::now() + std::chrono::seconds(10);
        while (Parts().front->Pending() < waiting && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(Parts().front->Pending(), waiting);
        for (int i = 0; i < 20; ++i) {
            Raw poll(Port());
            poll.Send(Get("/api/me", Auth(token)));
            EXPECT_EQ(poll.Read(2000).status, 200) << "a poll waited behind the writer";
        }
        EXPECT_EQ(actions.front()->Read(100).status, 0) << "the writer was not held up";
    }
    // Then every action is answered: one gift, the rest refused as taken.
    int granted = 0;
    for (auto& a : actions) {
        int status = a->Read(10000).status;
        EXPECT_TRUE(status == 200 || status == 409) << status;
        granted += status == 200;
    }
    EXPECT_EQ(granted, 1);
}

TEST_F(FrontTest, StoppingWithActionsAtAHeldWriterIsBoundedAndTheActionsAreStillMade) {
    std::string token = SignUp("رضا");
    int64_t gold = Gold(token);
    std::vector<std::unique_ptr<Raw>> actions;
    std::thread stopping;
    {
        WriterHold writer(*Parts().writer);
        for (int i = 0; i < 10; ++i) {
            actions.push_back(std::make_unique<Raw>(Port()));
            actions.back()->Send("POST /api/daily HTTP/1.1\r\nHost: x\r\n" + Auth(token) +
                                 "Content-Length: 2\r\n\r\n{}");
        }
        auto until = Clock::now() + std::chrono::seconds(10);
        while (Parts().front->Pending() < actions.size() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The server stops while the writer cannot answer: the front gives up on them in a
        // while and closes their connections, unanswered (they may yet be made) ...
        stopping = std::thread([this] { server::StopParts(Parts()); });
        for (auto& a : actions) {
            EXPECT_TRUE(a->ClosedWithin(10000));
            EXPECT_EQ(a->Unread(), "");
        }
        // ... and is gone before the writer gets to them.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    stopping.join();
    // The changes were made all the same: one gift.
    StartServer();
    EXPECT_EQ(Gold(token), gold + 20);
}

class SlowClientTest : public FrontTest {
  protected:
    void SetUp() override {
        FrontTest::SetUp();
        options.requestSeconds = 1;
        options.keepAliveSeconds = 1;
        options.connectionsPerAddress = 0;  // the slow clients all come from one address
        Restart();
    }
};

TEST_F(SlowClientTest, SlowRequestsAreCutAtTheirDeadlineWithoutHoldingAThread) {
    std::string token = SignUp("کاوه");
    int64_t gold = Gold(token);
    // 1. Many more slow connections than the server has threads, each sending a byte now
    //    and then and never finishing its headers.
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<Raw>(Port()));
        ASSERT_TRUE(slow.back()->Connected());
        slow.back()->Send("GET /api/me HTTP/1.1\r\n");
    }
    // 2. Others are served meanwhile.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ServerTest::Get("/api/me", token).status, 200);
    // 3. A body that trickles in is cut too.
    Raw body(Port());
    body.Send("POST /api/daily HTTP/1.1\r\nHost: x\r\n" + Auth(token) + "Content-Length: 2\r\n\r\n");
    // 4. Every one of them keeps sending, and is closed at its deadline all the same (408).
    auto start = Clock::now();
    bool allClosed = false;
    while (!allClosed && Clock::now() - start < std::chrono::seconds(6)) {
        allClosed = true;
        // The first stays silent, to read its answer below.
        for (size_t i = 1; i < slow.size(); ++i) allClosed &= !slow[i]->Send("X");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(allClosed) << "a slow connection outlived its deadline";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(slow.front()->Read(1000).status, 408);
    EXPECT_EQ(body.Read(3000).status, 408);
    EXPECT_EQ(Gold(token), gold);
    // 5. An idle connection is closed after the keep-alive time; one that sent nothing too.
    Raw idle(Port());
    idle.Send(Get("/api/me", Auth(token)));
    EXPECT_EQ(idle.Read().status, 200);
    EXPECT_TRUE(idle.ClosedWithin(4000));
    Raw silent(Port());
    EXPECT_TRUE(silent.ClosedWithin(4000));
}

// What clients may make the front hold: a small cap of connections per address and a small
// budget for the unfinished requests of all of them.
class BoundedFrontTest : public FrontTest {
  protected:
    static constexpr size_t kPerAddress = 8;
    static constexpr size_t kBudget = 1 << 20;
    void SetUp() override {
        FrontTest::SetUp();
        options.connectionsPerAddress = kPerAddress;
        options.unfinishedRequestBytes = kBudget;
        Restart();
    }
    server::HttpFront& Front() { return *Parts().front; }
    // Waits (bounded) until `done` holds.
    static bool Within(int ms, const std::function<bool()>& done) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

TEST_F(BoundedFrontTest, OneAddressHoldsNoMoreConnectionsThanItsCap) {
    std::string auth = Auth(SignUp("پرستو"));
    const char* crowd = "127.0.0.2";
    std::vector<std::unique_ptr<Raw>> held;
    for (size_t i = 0; i < kPerAddress; ++i) {
        held.push_back(std::make_unique<Raw>(Port(), crowd));
        if (!held.back()->Connected()) GTEST_SKIP() << "cannot connect from " << crowd << " here";
    }
    ASSERT_TRUE(Within(3000, [&] { return Front().OpenConnectionsFrom(crowd) == kPerAddress; }));
    // 1. One more from the same address is closed unanswered; the ones it holds still serve.
    Raw over(Port(), crowd);
    EXPECT_TRUE(over.ClosedWithin(3000)) << "the connection past the cap stayed open";
    EXPECT_EQ(over.Unread(), "");
    held.front()->Send(Get("/api/me", auth));
    EXPECT_EQ(held.front()->Read().status, 200);
    // 2. Another address is not held back by it.
    Raw other(Port(), "127.0.0.3");
    other.Send(Get("/api/me", auth));
    EXPECT_EQ(other.Read().status, 200);
    // 3. Once one of them closes, its place is free again.
    held.pop_back();
    ASSERT_TRUE(Within(3000, [&] { return Front().OpenConnectionsFrom(crowd) == kPerAddress - 1; }));
    Raw again(Port(), crowd);
    again.Send(Get("/api/me", auth));
    EXPECT_EQ(again.Read().status, 200);
}

TEST_F(BoundedFrontTest, PastTheBudgetTheOldestUnfinishedRequestsAreClosed) {
    std::string auth = Auth(SignUp("بهرام"));
    // Bodies of 64,000 bytes that stop 4,000 short, each from an address of its own: together
    // well past the budget.
    const size_t bodyBytes = 64000, sentBytes = 60000, clients = 2 * kBudget / sentBytes;
    std::string body = "{\"pad\":\"" + std::string(bodyBytes - 10, 'a') + "\"}";
    ASSERT_EQ(body.size(), bodyBytes);
    const std::string head = "POST /api/daily HTTP/1.1\r\nHost: x\r\n" + auth +
                             "Content-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
    // 1. The heads, one after another: each request has begun before the next.
    std::vector<std::unique_ptr<Raw>> requests;
    for (size_t i = 0; i < clients; ++i) {
        std::string from = "127.0.1." + std::to_string(i + 1);
        requests.push_back(std::make_unique<Raw>(Port(), from.c_str()));
        if (!requests.back()->Connected()) GTEST_SKIP() << "cannot connect from " << from << " here";
        size_t before = Front().UnfinishedBytes();
        requests.back()->Send(head);
        ASSERT_TRUE(Within(10000, [&] { return Front().UnfinishedBytes() > before; })) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a later start, to the ms
    }
    // 2. Most of each body, in the same order: past the budget, the oldest go. (The waits are
    // generous: on a loaded machine the front and the store may take seconds.)
    // One after another, each once the front has begun to read it: a request that is being read
    // when the budget is passed is left to its reader, so the oldest must be resting by then.
    for (auto& r : requests) {
        size_t before = Front().UnfinishedBytes();
        r->Send(std::string_view(body).substr(0, sentBytes));
        ASSERT_TRUE(Within(10000, [&] { return Front().UnfinishedBytes() != before; }));
    }
    RawReply oldest = requests.front()->Read(10000);
    EXPECT_EQ(oldest.status, 503) << oldest.head;
    EXPECT_TRUE(requests.front()->ClosedWithin(10000));
    EXPECT_TRUE(Within(10000, [&] { return Front().UnfinishedBytes() <= kBudget; }));
    // 3. The newest is still there, and is answered once it is whole.
    requests.back()->Send(std::string_view(body).substr(sentBytes));
    RawReply newest = requests.back()->Read(10000);
    EXPECT_NE(newest.status, 0);
    EXPECT_NE(newest.status, 503) << newest.body;
}

}  // namespace
}  // namespace servertest
