// PostgreSQL out of reach: at start, while running, and behind the example reverse proxy.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServerProcess.h"
#include "TestDatabase.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Shell.h"
#include "tests/support/TempFolder.h"

namespace servertest {
namespace {

using json = nlohmann::ordered_json;

// pg-cluster.sh's answer (its stdout; what it says on stderr goes to the test's own).
std::string Cluster(const std::string& verb, const std::string& dir, const std::string& extra = "") {
    std::string out =
        support::Shell("bash " VELMORA_SOURCE_DIR "/scripts/pg-cluster.sh " + verb + " " + dir + " " + extra,
                       {.stderrToo = false})
            .output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(Outage, AnUnreachableDatabaseAtStartIsNamedWithoutItsPassword) {
    support::Ran ran =
        support::Shell(VELMORA_BIN_DIR
                       "/velmora-server --listen 127.0.0.1:0 --db "
                       "'postgresql://velmora:s3cret@/velmora?host=/tmp/velmora-no-such-folder'");
    const std::string& out = ran.output;
    EXPECT_NE(out.find("postgresql://velmora@/velmora?host=/tmp/velmora-no-such-folder"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    EXPECT_EQ(ran.status, 1) << out;
    // And never a folder made of the address, as a file path would.
    EXPECT_FALSE(std::filesystem::exists("postgresql:"));
}

TEST(Outage, ADatabaseLostWhileRunningAnswers503AndComesBackByItself) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "PostgreSQL only";
    // A cluster of this test's own: it is stopped and started again under the server.
    struct OwnCluster {
        std::string dir = "/tmp/velmora-outage-pg-" + std::to_string(getpid());
        ~OwnCluster() { Cluster("stop", dir); }
    } cluster;
    const std::string& dir = cluster.dir;
    std::string uri = Cluster("start", dir, "fast");
    ASSERT_FALSE(uri.empty());
    ServerProcess server;
    ASSERT_TRUE(server.Launch(uri));
    ServerProcess::Answer up = server.Call("POST", "/api/auth/guest", {{"name", "پایا"}}, "");
    ASSERT_EQ(up.status, 200);
    std::string token = up.body["token"];

    // 1. Gone: changes are refused with 503 and a Persian sentence, and leave nothing.
    Cluster("halt", dir);
    for (const char* path : {"/api/daily", "/api/auth/guest"}) {
        ServerProcess::Answer refused = server.Call("POST", path, {{"name", "دیگر"}}, token);
        EXPECT_EQ(refused.status, 503) << path;
        EXPECT_TRUE(refused.body.is_object() && refused.body["error"].is_string() &&
                    !refused.body["error"].get<std::string>().empty())
            << path;
    }
    // A token this instance has not seen may be another instance's: it cannot be looked up,
    // and the player is told to try again, not to sign in again.
    EXPECT_EQ(server.Call("GET", "/api/me", nullptr, std::string(64, 'e')).status, 503);
    // 2. Back: the server connects again by itself; the refused gift was never half taken.
    ASSERT_FALSE(Cluster("start", dir, "fast").empty());
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        status = server.Call("POST", "/api/daily", json::object(), token).status;
        if (status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(server.Call("GET", "/api/me", nullptr, token).body["profile"]["gold"], 120);
    EXPECT_EQ(server.Call("POST", "/api/auth/guest", {{"name", "دیگر"}}, "").status, 200);
}

// Every process of a cluster stopped with SIGSTOP, as a stalled host or a frozen disk leaves
// it: the postmaster first, so that it forks no backend meanwhile, then its children. Each
// gets SIGCONT again at the latest when this ends, so that a failing test leaves the cluster
// running.
class Stall {
  public:
    explicit Stall(const std::string& dataDir) {
        std::ifstream pidFile(dataDir + "/postmaster.pid");
        pid_t postmaster = 0;
        if (!(pidFile >> postmaster) || postmaster <= 0) return;
        if (kill(postmaster, SIGSTOP) != 0) return;
        stopped_.push_back(postmaster);
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // "pid (command) state ppid ...": the command may hold spaces and parentheses.
            size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            pid_t pid = std::stoi(name);
            if (parent == postmaster && kill(pid, SIGSTOP) == 0) stopped_.push_back(pid);
        }
    }
    ~Stall() { Thaw(); }
    Stall(const Stall&) = delete;
    Stall& operator=(const Stall&) = delete;
    // The postmaster and at least one backend (the server's own connections).
    bool Holds() const { return stopped_.size() >= 2; }
    void Thaw() {
        for (pid_t pid : stopped_) kill(pid, SIGCONT);
        stopped_.clear();
    }

  private:
    std::vector<pid_t> stopped_;
};

TEST(Outage, AStalledDatabaseRefusesAChangeInTimeAndNeverKeepsItLater) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "PostgreSQL only";
    // A cluster of this test's own: stopping the shared one would stall every other test.
    struct OwnCluster {
        std::string dir = "/tmp/velmora-stall-pg-" + std::to_string(getpid());
        ~OwnCluster() { Cluster("stop", dir); }
    } cluster;
    std::string uri = Cluster("start", cluster.dir, "fast");
    ASSERT_FALSE(uri.empty());
    ServerProcess a, b;
    ASSERT_TRUE(a.Launch(uri, {"--db-timeout", "1"}));
    ASSERT_TRUE(b.Launch(uri, {"--db-timeout", "1"}));
    ServerProcess::Answer up = a.Call("POST", "/api/auth/guest", {{"name", "پایا"}}, "");
    ASSERT_EQ(up.status, 200);
    std::string token = up.body["token"];
    // The other instance knows the session before the database stops (its cache is all a
    // read may use meanwhile).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (b.Call("GET", "/api/me", nullptr, token).status != 200 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(b.Call("GET", "/api/me", nullptr, token).status, 200);

    {
        Stall stall(cluster.dir + "/data");
        ASSERT_TRUE(stall.Holds()) << "could not stop the cluster's processes";
        // 1. A change is refused with 503 and a Persian sentence within the deadline and a margin,
        //    on both instances, once on a connection that was open and once on a new one.
        for (ServerProcess* server : {&a, &b, &a}) {
            auto start = std::chrono::steady_clock::now();
            ServerProcess::Answer refused = server->Call("POST", "/api/daily", json::object(), token);
            auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
            EXPECT_EQ(refused.status, 503) << refused.body.dump();
            EXPECT_TRUE(refused.body.is_object() && refused.body["error"].is_string()) << refused.body.dump();
            EXPECT_LT(tookMs, 4000);
        }
        // 2. Reads go on from memory.
        for (ServerProcess* server : {&a, &b}) {
            ServerProcess::Answer me = server->Call("GET", "/api/me", nullptr, token);
            EXPECT_EQ(me.status, 200);
            EXPECT_EQ(me.body["profile"]["gold"], 100);
        }
    }
    // 3. Thawed: the refused gifts were never kept, and the server takes changes again by
    //    itself; the gift is granted once.
    // Each instance connects again by itself, once the database answers: a change may still
    // be refused (503) until then, and is answered as it should be after.
    auto answered = [](ServerProcess& server, const std::string& token) {
        ServerProcess::Answer last;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            last = server.Call("POST", "/api/daily", json::object(), token);
            if (last.status != 503) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return last;
    };
    ServerProcess::Answer granted = answered(a, token);
    EXPECT_EQ(granted.status, 200) << granted.body.dump();
    EXPECT_EQ(a.Call("GET", "/api/me", nullptr, token).body["profile"]["gold"], 120);
    ServerProcess::Answer wallet = a.Call("GET", "/api/wallet", nullptr, token);
    ASSERT_EQ(wallet.status, 200) << wallet.body.dump();
    int gifts = 0;
    for (const auto& line : wallet.body["ledger"]) gifts += line["reason"] == "daily";
    EXPECT_EQ(gifts, 1) << wallet.body.dump();
    ServerProcess::Answer again = answered(b, token);
    EXPECT_EQ(again.status, 409) << again.body.dump();
}

// Runs SQL on the database at `uri`; the first column of the first row, empty on an error.
std::string Sql(const std::string& uri, const std::string& sql) {
    PGconn* conn = PQconnectdb(uri.c_str());
    std::string out;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* r = PQexec(conn, sql.c_str());
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
        if (PQresultStatus(r) == PGRES_COMMAND_OK) out = "done";
        PQclear(r);
    }
    PQfinish(conn);
    return out;
}

TEST(Outage, ACommitLeftUnansweredIsRefusedInTimeAndTheInstanceShowsWhatTheDatabaseKept) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "PostgreSQL only";
    struct OwnCluster {
        std::string dir = "/tmp/velmora-commit-pg-" + std::to_string(getpid());
        ~OwnCluster() { Cluster("stop", dir); }
    } cluster;
    std::string uri = Cluster("start", cluster.dir, "fast");
    ASSERT_FALSE(uri.empty());
    ServerProcess a;
    ASSERT_TRUE(a.Launch(uri, {"--db-timeout", "1"}));
    ServerProcess::Answer up = a.Call("POST", "/api/auth/guest", {{"name", "پایا"}}, "");
    ASSERT_EQ(up.status, 200);
    std::string token = up.body["token"];
    // A commit slower than the deadline: a deferred trigger sleeps as the account's change
    // commits, and sleeps on through the cancel, so that the database keeps the change after
    // the server has given up on its answer.
    ASSERT_EQ(Sql(uri,
                  "CREATE FUNCTION velmora_slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                  "BEGIN PERFORM pg_sleep(3); EXCEPTION WHEN query_canceled THEN PERFORM pg_sleep(1); END; "
                  "RETURN NULL; END $$"),
              "done");
    ASSERT_EQ(
        Sql(uri,
            "CREATE CONSTRAINT TRIGGER velmora_slow AFTER UPDATE ON accounts DEFERRABLE INITIALLY DEFERRED "
            "FOR EACH ROW EXECUTE FUNCTION velmora_slow()"),
        "done");

    auto start = std::chrono::steady_clock::now();
    ServerProcess::Answer unknown = a.Call("POST", "/api/daily", json::object(), token);
    auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(unknown.status, 503) << unknown.body.dump();
    EXPECT_LT(tookMs, 2900) << "answered only once the commit was done";
    // Dropping the trigger waits for the transaction to end; then the database holds its
    // outcome, and the instance comes to show the same by itself.
    ASSERT_EQ(Sql(uri, "DROP TRIGGER velmora_slow ON accounts"), "done");
    int kept = std::stoi(Sql(uri, "SELECT count(*) FROM ledger WHERE reason = 'daily'"));
    json gold;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        gold = a.Call("GET", "/api/me", nullptr, token).body["profile"]["gold"];
        if (gold == 100 + 20 * kept) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(gold, 100 + 20 * kept) << "the database kept " << kept << " gifts";
    ServerProcess::Answer again;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        again = a.Call("POST", "/api/daily", json::object(), token);
        if (again.status != 503) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(again.status, kept == 1 ? 409 : 200) << again.body.dump();
}

TEST(Outage, TheExampleProxySpreadsThePlayersAndOutlivesAnInstance) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "several instances share a PostgreSQL database";
    const std::string nginx = "/usr/sbin/nginx";
    ASSERT_EQ(access(nginx.c_str(), X_OK), 0) << "nginx is missing (scripts/deps.sh installs it)";
    support::TempFolder folder("velmora-outage");
    folder.ShareWithOtherUsers();  // nginx's workers run as another user
    TestDatabase db(folder.Path());
    ServerProcess a, b;
    ASSERT_TRUE(a.Launch(db.Address()));
    ASSERT_TRUE(b.Launch(db.Address()));

    // 1. The configuration of docs/ with this test's ports and folder.
    std::ifstream in(VELMORA_SOURCE_DIR "/docs/nginx-velmora.conf");
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    // The proxy's port is held here and shared with nginx (SO_REUSEPORT), so that no other
    // process can take it while nginx starts.
    support::HeldPort held(support::HeldPort::Shared{});
    ASSERT_NE(held.Port(), 0);
    int port = held.Port();
    auto replace = [&](const std::string& from, const std::string& to) {
        for (size_t at = 0; (at = conf.find(from, at)) != std::string::npos; at += to.size())
            conf.replace(at, from.size(), to);
    };
    replace("127.0.0.1:5081", "127.0.0.1:" + std::to_string(a.Port()));
    replace("127.0.0.1:5082", "127.0.0.1:" + std::to_string(b.Port()));
    replace("listen 127.0.0.1:8080", "listen 127.0.0.1:" + std::to_string(port) + " reuseport");
    for (const char* path : {"/run/", "/var/log/nginx/", "/var/lib/nginx/"})
        replace(path, folder.Path() + "/");
    std::ofstream(folder.Path() + "/nginx.conf") << conf;
    // nginx and its workers in a group of their own, all ended with it.
    support::Spawn spawn;
    spawn.argv = {nginx, "-p", folder.Path(), "-c", folder.File("nginx.conf"), "-g", "daemon off;"};
    spawn.ownGroup = true;
    support::ChildProcess proxy(spawn);
    auto call = [&](const std::string& method, const std::string& path, const json& body,
                    const std::string& token) {
        return ServerProcess::CallPort(port, method, path, body, token);
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (call("GET", "/api/me", nullptr, "").status != 401 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // 2. Players through the proxy, each kept on one instance, any instance good for any.
    std::vector<std::string> tokens;
    for (int i = 0; i < 6; ++i) {
        ServerProcess::Answer up = call("POST", "/api/auth/guest", {{"name", "بازیکن"}}, "");
        ASSERT_EQ(up.status, 200) << up.body.dump();
        tokens.push_back(up.body["token"]);
        EXPECT_EQ(call("POST", "/api/daily", json::object(), tokens.back()).status, 200);
        EXPECT_EQ(call("GET", "/api/me", nullptr, tokens.back()).body["profile"]["gold"], 120);
    }
    // 3. One instance dies: every player goes on through the other, and what was done stays.
    a.Kill();
    for (const std::string& token : tokens) {
        EXPECT_EQ(call("GET", "/api/me", nullptr, token).body["profile"]["gold"], 120);
        EXPECT_EQ(call("POST", "/api/daily", json::object(), token).status, 409);
    }
    // 4. None left: the proxy answers as the server would, with a Persian sentence.
    b.Kill();
    ServerProcess::Answer none = call("GET", "/api/me", nullptr, tokens.front());
    EXPECT_EQ(none.status, 503);
    EXPECT_TRUE(none.body.is_object() && none.body["error"].is_string()) << none.body.dump();
    proxy.Stop(SIGTERM, std::chrono::seconds(5));
}

}  // namespace
}  // namespace servertest
