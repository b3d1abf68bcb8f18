// What an operator watches the server by: /healthz and /readyz on the public address, /metrics
// on the metrics address alone (read with the Prometheus client's own parser), and the access
// log with its reopening on SIGUSR1. Real processes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "ServerProcess.h"
#include "TestDatabase.h"
#include "server/storage/pg/PgProbe.h"
#include "tests/support/HeldPort.h"
#include "tests/support/Shell.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using servertest::Raw;
using servertest::RawReply;
using servertest::ServerProcess;

// One request on a connection of its own, exactly as written.
RawReply Ask(int port, const std::string& request, bool head = false) {
    Raw raw(port);
    // A request that could not be sent gives an empty reply, so it is the caller's check of the
    // status that fails.
    if (!raw.Send(request)) return {};
    // A reply to HEAD has no body even when its headers give a length, so the reader has to be
    // told not to wait for one.
    return raw.Read(5000, head);
}

// The target goes into the request line untouched, so queries, a bare "?" and percent escapes
// reach the server as the test wrote them.
RawReply Get(int port, const std::string& target) {
    return Ask(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

// A line of logfmt as its keys and values.
std::map<std::string, std::string> Logfmt(const std::string& line) {
    std::map<std::string, std::string> out;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        size_t eq = word.find('=');
        // One word without "=" voids the whole line: the empty map then fails the caller's checks
        // for keys. A value with a space in it is caught this way too.
        if (eq == std::string::npos) return {};
        out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
}

// A file that is missing or cannot be opened gives no lines, just as an empty one does, so callers
// check the count.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Gives each test a server process with a database and folder of its own. The server is launched
// by the test, not by SetUp, because the flags differ; tests that read metrics go through
// LaunchWithMetrics.
class ObservabilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Ok());
        dir_ = folder_.Path();
        db_ = std::make_unique<servertest::TestDatabase>(dir_);
    }
    void TearDown() override {
        // The server goes first, so that it is not still using the database when that is taken
        // away.
        server_.Kill();
        db_.reset();
    }

    // The server with its metrics address on a port this test holds.
    void LaunchWithMetrics(std::vector<std::string> flags = {}) {
        ASSERT_NE(metricsPort_.Port(), 0);
        // The port must be listening before the launch, since the server gets the open socket
        // rather than a port number. The 4 in the flag is the descriptor's number inside the
        // server process, not the value of Fd() here.
        ASSERT_TRUE(metricsPort_.Listen());
        flags.insert(flags.end(), {"--metrics-listen-fd", "4", "--no-web"});
        ASSERT_TRUE(server_.Launch(db_->Address(), flags, {metricsPort_.Fd()}));
    }

    // The metrics page as the Prometheus client parses it: each sample by its name and labels
    // ("name{a=1,b=2}", labels sorted); the test fails when the parser refuses the page.
    std::map<std::string, double> Scrape() {
        RawReply page = Get(metricsPort_.Port(), "/metrics");
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.head.find("text/plain; version=0.0.4"), std::string::npos) << page.head;
        std::string file = dir_ + "/page.txt";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the parser reads it.
        std::ofstream(file) << page.body;
        // The time limit keeps a stuck parser from hanging the test, and joining stderr to the
        // output puts the parser's complaint into the failure message.
        support::Ran parsed = support::Shell("timeout 20 /usr/bin/python3 " VELMORA_SOURCE_DIR
                                             "/tests/server/parse_metrics.py < " +
                                             file + " 2>&1");
        EXPECT_EQ(parsed.status, 0) << parsed.output
                                    << "\n(python3-prometheus-client is in scripts/packages.txt)";
        std::map<std::string, double> out;
        // Parsing without exceptions: output that is not JSON gives a discarded value, which is no
        // array, so an empty map is returned instead of a throw.
        json samples = json::parse(parsed.output, nullptr, false);
        if (!samples.is_array()) return out;
        for (const json& s : samples) {
            std::string key = s["name"].get<std::string>();
            std::map<std::string, std::string> labels = s["labels"].get<std::map<std::string, std::string>>();
            if (!labels.empty()) {
                key += '{';
                // The map hands the labels over sorted, so keys written in the tests must name
                // them in that order: "le" before "route", "route" before "status". The comma is
                // left out after the last one.
                for (const auto& [k, v] : labels)
                    key += k + "=" + v + (k == labels.rbegin()->first ? "" : ",");
                key += '}';
            }
            out[key] = s["value"].get<double>();
        }
        return out;
    }

    // Returns an empty token on failure, which callers check, because a fatal assertion cannot be
    // used in a function that returns a value. The name is outside ASCII and is searched for later
    // in the access log.
    std::string SignUp() {
        ServerProcess::Answer a = server_.Call("POST", "/api/auth/guest", {{"name", "ناظر"}}, "");
        EXPECT_EQ(a.status, 200);
        return a.body.is_object() ? a.body.value("token", "") : "";
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the database
    // and the server that may have files in it.
    support::TempFolder folder_{"velmora-observe-test"};
    std::string dir_;
    std::unique_ptr<servertest::TestDatabase> db_;
    support::HeldPort metricsPort_;
    ServerProcess server_;
};

TEST_F(ObservabilityTest, HealthAndReadinessAnswerPlainGetsAndRefuseQueriesBodiesAndOtherMethods) {
    ASSERT_TRUE(server_.Launch(db_->Address()));
    int port = server_.Port();
    for (const char* path : {"/healthz", "/readyz"}) {
        SCOPED_TRACE(path);
        RawReply ok = Get(port, path);
        EXPECT_EQ(ok.status, 200);
        EXPECT_EQ(ok.body, "ok\n");
        EXPECT_EQ(
            Ask(port, std::string("HEAD ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", true)
                .status,
            200);
        // A query, even an empty one, and a body are the request's fault: 400, not 404.
        EXPECT_EQ(Get(port, std::string(path) + "?verbose=1").status, 400);
        EXPECT_EQ(Get(port, std::string(path) + "?").status, 400);
        EXPECT_EQ(Ask(port, std::string("GET ") + path +
                                " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")
                      .status,
                  400);
        RawReply post =
            Ask(port, std::string("POST ") + path +
                          " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(post.status, 405);
        // A 405 reply has to name the methods that are allowed.
        EXPECT_NE(post.head.find("Allow: GET, HEAD"), std::string::npos) << post.head;
    }
    // Asked many times in a row, they never run into a limit.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(Get(port, i % 2 ? "/healthz" : "/readyz").status, 200) << i;
}

TEST_F(ObservabilityTest, ReadinessFailsWithItsReasonOnceTheDatabaseFileIsReplacedWhileHealthStaysOk) {
    if (servertest::TestDatabase::Postgres()) GTEST_SKIP() << "a SQLite file of its own";
    ASSERT_TRUE(server_.Launch(db_->Address()));
    ASSERT_EQ(Get(server_.Port(), "/readyz").status, 200);
    // An operator's copy put over the live file.
    std::string copy = db_->Address() + ".copy";
    // Copying to a second name and renaming puts a different file at the path while the server
    // still has the old one open. Copying straight onto the path would rewrite the same file, and
    // nothing would have been replaced.
    fs::copy_file(db_->Address(), copy);
    fs::rename(copy, db_->Address());
    RawReply ready;
    // The last answer is kept a second; it changes within a few.
    for (int i = 0; i < 50 && ready.status != 503; ++i) {
        // Polls for about 5 s at most, 50 rounds with 100 ms between them, and stops at the first
        // 503.
        ready = Get(server_.Port(), "/readyz");
        if (ready.status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ready.status, 503);
    EXPECT_NE(ready.body.find("not ready: "), std::string::npos) << ready.body;
    EXPECT_NE(ready.body.find("replaced"), std::string::npos) << ready.body;
    // The first newline must also be the last character, so the reason fits on one line.
    EXPECT_EQ(ready.body.find('\n'), ready.body.size() - 1) << "one line: " << ready.body;
    // The process itself still answers, so health must not follow readiness down.
    EXPECT_EQ(Get(server_.Port(), "/healthz").status, 200);
}

TEST(PgProbeTest, ADatabaseThatNeverAnswersCostsTheDeadlineNotAHang) {
    // A port whose connections wait in a backlog nobody reads: the handshake is made, and the
    // server's first word never comes, as from a PostgreSQL stopped with SIGSTOP.
    support::HeldPort silent;
    ASSERT_NE(silent.Port(), 0);
    ASSERT_TRUE(silent.Listen());
    // The connect timeout of 30 s is far above the 3 s bound below, so only the deadline given to
    // Ask can end the attempt in time.
    server::PgProbe probe("postgresql://velmora@127.0.0.1:" + std::to_string(silent.Port()) +
                          "/velmora?connect_timeout=30&sslmode=disable");
    // The second round asks the same probe again, so a connection attempt given up halfway must
    // not make the next call hang or succeed.
    for (int round = 0; round < 2; ++round) {
        auto start = std::chrono::steady_clock::now();
        server::StoreStatus asked = probe.Ask(300);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(asked.Ok());
        EXPECT_EQ(asked.Error().kind, server::StoreError::Kind::Unavailable);
        // Ten times the 300 ms deadline, which leaves room for a slow machine.
        EXPECT_LT(took, std::chrono::seconds(3)) << "round " << round;
    }
}

TEST(PgProbeTest, AReachableDatabaseAnswersAndKeepsAnsweringOnItsConnection) {
    if (!servertest::TestDatabase::Postgres()) GTEST_SKIP() << "needs the PostgreSQL cluster";
    server::PgProbe probe(servertest::TestDatabase::ClusterUri());
    for (int i = 0; i < 3; ++i) {
        server::StoreStatus asked = probe.Ask(5000);
        // The error is read only when there is one.
        EXPECT_TRUE(asked.Ok()) << (asked.Ok() ? "" : asked.Error().message);
    }
}

TEST_F(ObservabilityTest, MetricsParseAndTheCountersMoveWithRequestsUnderRoutePatternsOnly) {
    LaunchWithMetrics();
    std::string token = SignUp();
    ASSERT_FALSE(token.empty());
    // Taken after the sign-up, so the differences below hold only what follows. Totals such as the
    // sign-ups are compared outright, since the server is new.
    std::map<std::string, double> before = Scrape();
    const std::string me = "velmora_http_requests_total{route=/api/me,status=200}";
    for (int i = 0; i < 3; ++i) ASSERT_EQ(server_.Call("GET", "/api/me", nullptr, token).status, 200);
    // Hostile paths, each new: they count under one route, and no label holds them.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(Get(server_.Port(), "/api/x" + std::to_string(i) + "%22%7D").status, 404);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Get(server_.Port(), "/y" + std::to_string(i)).status, 404);
    std::map<std::string, double> after = Scrape();

    // A counter that has no sample yet reads as 0 through the map's operator[], so the difference
    // also holds when it first appears in the second scrape.
    EXPECT_EQ(after[me] - before[me], 3);
    // The 40 paths under /api and the 10 outside it, 50 in all, fall under one route.
    EXPECT_EQ(after["velmora_http_requests_total{route=other,status=404}"] -
                  before["velmora_http_requests_total{route=other,status=404}"],
              50);
    // The escapes %22 and %7D stand for a quote and a closing brace, which could break the label
    // syntax if a path got into a label. A label per path would also let clients grow the page
    // without end.
    for (const auto& [key, value] : after) {
        EXPECT_EQ(key.find("/api/x"), std::string::npos) << key;
        EXPECT_EQ(key.find("/y"), std::string::npos) << key;
    }
    // The duration histogram of the route counted them too, its buckets in order.
    const std::string meCount = "velmora_http_request_duration_seconds_count{route=/api/me}";
    EXPECT_GE(after[meCount] - before[meCount], 3);
    // Histogram buckets are cumulative: the +Inf bucket holds every observation and so equals the
    // count, and a smaller bound can never hold more than a larger one.
    EXPECT_EQ(after["velmora_http_request_duration_seconds_bucket{le=+Inf,route=/api/me}"], after[meCount]);
    EXPECT_LE(after["velmora_http_request_duration_seconds_bucket{le=0.001,route=/api/me}"],
              after["velmora_http_request_duration_seconds_bucket{le=0.01,route=/api/me}"]);
    EXPECT_GT(after["velmora_http_received_bytes_total"], before["velmora_http_received_bytes_total"]);
    EXPECT_GT(after["velmora_http_sent_bytes_total"], before["velmora_http_sent_bytes_total"]);
    EXPECT_EQ(after["velmora_signups_total"], 1);
    // A lower bound: the 40 unknown paths under /api must be counted here, and the others may be.
    EXPECT_GE(
        after["velmora_refusals_total{kind=not_found}"] - before["velmora_refusals_total{kind=not_found}"],
        40);
    EXPECT_EQ(after["velmora_players_seen_last_minute"], 1);
    // The sign-up had to be stored, so the writer has committed at least one batch by now.
    EXPECT_GE(after["velmora_writer_batch_size_count"], 1);
    EXPECT_GE(after["velmora_writer_commit_duration_seconds_count"], 1);
    for (const char* present : {"velmora_http_open_connections", "velmora_writer_queue_length"})
        EXPECT_TRUE(after.count(present)) << present;
    // What only a SQLite store has, and what only a shared one.
    bool pg = servertest::TestDatabase::Postgres();
    // Presence is tested, not value: count gives 1 when the sample is on the page and 0 when it is
    // not.
    EXPECT_EQ(after.count("velmora_wal_bytes"), pg ? 0u : 1u);
    EXPECT_EQ(after.count("velmora_follower_lag_seconds"), pg ? 1u : 0u);

    // A room made shows under its status.
    ASSERT_EQ(server_.Call("POST", "/api/rooms", {{"mode", "quick"}, {"fee", 0}}, token).status, 200);
    EXPECT_EQ(Scrape()["velmora_rooms{status=lobby}"], 1);
}

TEST_F(ObservabilityTest, TheMetricsAddressServesTheMetricsAloneAndThePublicAddressNever) {
    LaunchWithMetrics();
    int metrics = metricsPort_.Port();
    EXPECT_EQ(Get(metrics, "/metrics").status, 200);
    // The last two differ from the real path by one character, so matching by prefix would be
    // noticed.
    for (const char* other : {"/", "/healthz", "/api/me", "/metrics/", "/metricsx"})
        EXPECT_EQ(Get(metrics, other).status, 404) << other;
    EXPECT_EQ(Get(metrics, "/metrics?name=velmora_rooms").status, 400);
    EXPECT_EQ(
        Ask(metrics, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            .status,
        405);
    RawReply pub = Get(server_.Port(), "/metrics");
    EXPECT_EQ(pub.status, 404);
    // The body of the 404 is searched as well, so that no metric slips out with the refusal.
    EXPECT_EQ(pub.body.find("velmora_"), std::string::npos);
}

TEST_F(ObservabilityTest, TheAccessLogHasALinePerRequestWithoutSecretsAndIsReopenedOnSigusr1) {
    std::string log = dir_ + "/access.log";
    ASSERT_TRUE(server_.Launch(db_->Address(), {"--access-log", log}));
    std::string token = SignUp();
    ASSERT_FALSE(token.empty());
    const std::string password = "parol-4417-secret";
    // Any 4xx will do: what matters is that a request carrying a password was made and logged.
    EXPECT_EQ(
        server_.Call("POST", "/api/join", {{"roomId", "ABCDEF"}, {"password", password}}, token).status / 100,
        4);
    EXPECT_EQ(server_.Call("GET", "/api/me", nullptr, token).status, 200);
    // The token stands both in the path and in the query, the two places from which a logged URL
    // would give it away. The log must show the pattern /api/rooms/{id} instead.
    EXPECT_EQ(Get(server_.Port(), "/api/rooms/" + token + "?token=" + token).status / 100, 4);

    std::vector<std::string> lines = Lines(log);
    // Four requests were made so far: the sign-up, the join, /api/me and the room.
    ASSERT_GE(lines.size(), 4u);
    std::set<std::string> routes;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        std::map<std::string, std::string> f = Logfmt(line);
        for (const char* key :
             {"time", "method", "route", "status", "duration", "bytes_in", "bytes_out", "client"})
            EXPECT_TRUE(f.count(key)) << key;
        EXPECT_EQ(f["client"], "127.0.0.1");
        EXPECT_EQ(line.find(token), std::string::npos);
        EXPECT_EQ(line.find(password), std::string::npos);
        EXPECT_EQ(line.find("ناظر"), std::string::npos);
        routes.insert(f["route"]);
    }
    EXPECT_TRUE(routes.count("/api/auth/guest"));
    EXPECT_TRUE(routes.count("/api/join"));
    EXPECT_TRUE(routes.count("/api/rooms/{id}"));

    // logrotate's way: the file moved aside, then SIGUSR1; new lines go to a new file.
    fs::rename(log, log + ".1");
    // Renaming does not disturb an open file, so the server goes on writing to the moved log until
    // the signal makes it open the old name again.
    ASSERT_EQ(kill(server_.Pid(), SIGUSR1), 0);
    for (int i = 0; i < 100 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The signal is handled after kill has returned, hence the wait of about 2 s at most before
    // this check.
    ASSERT_TRUE(fs::exists(log)) << "not reopened";
    // Counted once the new file exists, so any growth after this would mean that lines still go to
    // the old one.
    size_t moved = Lines(log + ".1").size();
    EXPECT_EQ(Get(server_.Port(), "/healthz").status, 200);
    std::vector<std::string> fresh = Lines(log);
    // Exactly one line: the request just made, with nothing carried over from the moved file.
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(Logfmt(fresh[0])["route"], "/healthz");
    EXPECT_EQ(Lines(log + ".1").size(), moved);
    // SIGUSR1 does not end it.
    EXPECT_EQ(server_.Call("GET", "/api/me", nullptr, token).status, 200);
}

}  // namespace
