// PostgreSQL out of reach: at start, while running, and behind the example reverse proxy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServerProcess.h"
#include "TestDatabase.h"

namespace servertest {
namespace {

using json = nlohmann::ordered_json;

// Runs a shell command; answers what it printed.
std::string Shell(const std::string& command) {
    FILE* out = popen(command.c_str(), "r");
    if (!out) return "";
    std::string text;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, out)) text += buffer;
    pclose(out);
    return text;
}

std::string Cluster(const std::string& verb, const std::string& dir, const std::string& extra = "") {
    std::string out =
        Shell("bash " VELMORA_SOURCE_DIR "/scripts/pg-cluster.sh " + verb + " " + dir + " " + extra);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class Folder {
  public:
    Folder() {
        char pattern[] = "/tmp/velmora-outage-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~Folder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

TEST(Outage, AnUnreachableDatabaseAtStartIsNamedWithoutItsPassword) {
    std::string out = Shell(VELMORA_BIN_DIR
                            "/velmora-server --listen 127.0.0.1:0 --db "
                            "'postgresql://velmora:s3cret@/velmora?host=/tmp/velmora-no-such-folder' 2>&1; "
                            "echo \"exit $?\"");
    EXPECT_NE(out.find("postgresql://velmora@/velmora?host=/tmp/velmora-no-such-folder"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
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

TEST(Outage, TheExampleProxySpreadsThePlayersAndOutlivesAnInstance) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "several instances share a PostgreSQL database";
    const std::string nginx = "/usr/sbin/nginx";
    ASSERT_EQ(access(nginx.c_str(), X_OK), 0) << "nginx is missing (scripts/deps.sh installs it)";
    Folder folder;
    chmod(folder.Path().c_str(), 0755);  // nginx's workers run as another user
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
    pid_t proxy = fork();
    if (proxy == 0) {
        std::string c = folder.Path() + "/nginx.conf";
        execl(nginx.c_str(), nginx.c_str(), "-p", folder.Path().c_str(), "-c", c.c_str(), "-g", "daemon off;",
              static_cast<char*>(nullptr));
        _exit(127);
    }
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
    kill(proxy, SIGTERM);
    waitpid(proxy, nullptr, 0);
}

}  // namespace
}  // namespace servertest
