/*
 * Runs a server inside the test process and drives it two ways: over HTTP on the port it reports,
 * and by queuing work straight on its writer. Each start builds new parts from the current options
 * and the same database, so stored data outlives a restart. The HTTP helpers go through Send;
 * Submit and WriterHold use promises to wait for the writer's word on their job.
 */
#include "ServerHarness.h"

#include <chrono>
#include <thread>

#include "server/core/Clock.h"

namespace servertest {

void ServerTest::SetUp() {
    ASSERT_TRUE(folder_.Ok());
    db_ = std::make_unique<TestDatabase>(folder_.Path());
    options.host = "127.0.0.1";
    options.port = 0;
    options.quiet = true;
    options.serveWeb = false;
    options.matchWaitSeconds = 1;
    options.game.botDelayMs = 50;
    options.threads = 8;
    options.keepAliveSeconds = 2;
    options.signupsPerHour = 0;
    StartServer();
}

void ServerTest::TearDown() {
    StopServer();
    db_.reset();
}

void ServerTest::StartServer() {
    options.db = db_->Address();
    parts_ = std::make_unique<server::ServerParts>(options);
    auto started = server::StartParts(*parts_);
    ASSERT_TRUE(started.Ok()) << started.Error().message;
    port_ = started.Value().port;
}

void ServerTest::StopServer() {
    // Null when SetUp failed early or the test has already stopped the server, so a repeated stop
    // does nothing.
    if (parts_) server::StopParts(*parts_);
    parts_.reset();
}

server::Writer::Applied ServerTest::Submit(std::function<server::Status(server::Change&)> work) {
    // Shared with the callback: get() can return while set_value is still finishing, and a promise
    // local to this function could be destroyed under it.
    auto outcome = std::make_shared<std::promise<server::Writer::Applied>>();
    std::future<server::Writer::Applied> done = outcome->get_future();
    Parts().writer->Submit(std::move(work), [outcome](server::Writer::Applied applied) {
        outcome->set_value(std::move(applied));
    });
    // Waits without a limit: under a WriterHold that this same thread is to release, that means
    // until the hold's 30 s run out.
    return done.get();
}

WriterHold::WriterHold(server::Writer& writer) {
    auto holding = std::make_shared<std::promise<void>>();
    std::future<void> held = holding->get_future();
    std::shared_future<void> released = release_->get_future().share();
    writer.Write(
        {},
        [holding, released](server::Store&) {
            // A promise takes one value and a second set_value throws, so the completion below
            // sets it just for a refused job.
            holding->set_value();
            released.wait_for(std::chrono::seconds(30));
        },
        [holding](server::Writer::Applied applied) {
            // Refused (a stopping writer): nothing is held.
            if (!applied || !applied.Value()) holding->set_value();
        });
    EXPECT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the writer was never held";
}

void WriterHold::Release() {
    // The destructor calls this again after an explicit release, and a second set_value would
    // throw there.
    if (released_) return;
    released_ = true;
    release_->set_value();
}

Reply ServerTest::Send(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& token, const httplib::Headers& extra) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    httplib::Headers headers = extra;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = headers;
    if (method != "GET") {
        req.body = body;
        req.set_header("Content-Type", "application/json");
    }
    Reply reply;
    httplib::Result res = client.send(req);
    if (!res) return reply;
    reply.status = res->status;
    reply.text = res->body;
    // With exceptions off, text that is not JSON parses to a discarded value; it becomes null,
    // while status and text are kept.
    reply.body = json::parse(res->body, nullptr, false);
    if (reply.body.is_discarded()) reply.body = nullptr;
    return reply;
}

// A failed sign-up answers an empty token, with which Send leaves out the Authorization header.
std::string ServerTest::SignUp(const std::string& name) {
    Reply r = Post("/api/auth/guest", {{"name", name}}, "");
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body.is_object() && r.body["token"].is_string() ? r.body["token"].get<std::string>() : "";
}

json ServerTest::PrivateRoom(const std::string& host, const std::vector<std::string>& guests, int fee,
                             const std::string& mode) {
    Reply made = Post("/api/rooms", {{"mode", mode}, {"fee", fee}, {"public", false}}, host);
    EXPECT_EQ(made.status, 200) << made.text;
    json room = made.body["room"];
    // The guests are given by token. Each join replaces the record, so the answer shows the room
    // after the last one.
    for (const std::string& guest : guests) {
        Reply joined = Post("/api/join", {{"roomId", room["id"]}, {"password", room["password"]}}, guest);
        EXPECT_EQ(joined.status, 200) << joined.text;
        room = joined.body["room"];
    }
    return room;
}

json ServerTest::WaitForRoom(const std::string& token, const std::string& roomId,
                             const std::function<bool(const json&)>& pred, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    json room;
    // Answers other than 200 are retried. The default 8000 ms with 20 ms sleeps allows about 400
    // polls at most; a timeout of 0 makes none and fails.
    while (std::chrono::steady_clock::now() < until) {
        Reply r = Get("/api/rooms/" + roomId, token);
        if (r.status == 200) {
            room = r.body["room"];
            if (pred(room)) return room;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the room never reached the awaited state; last: " << room.dump();
    return room;
}

void ServerTest::EveryoneHasPlayed(const std::string& roomId) {
    server::Writer::Applied applied = Submit([&](server::Change& change) {
        for (server::Member& m : change.EditRoom(roomId)->members) m.played = true;
        return server::Success();
    });
    // Both layers must succeed: the writer's outcome and the work's own status inside it.
    ASSERT_TRUE(applied.Ok() && applied.Value().Ok());
}

}  // namespace servertest
