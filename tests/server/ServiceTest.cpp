// The server under systemd: readiness and the drain told over $NOTIFY_SOCKET (this test plays
// systemd's side of it), and docs/velmora.service as systemd-analyze reads it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ServerProcess.h"
#include "TestDatabase.h"
#include "tests/support/Shell.h"
#include "tests/support/TempFolder.h"

namespace servertest {
namespace {

// The supervisor's end: a datagram socket in a fresh folder, each message with its sender.
class NotifySocket {
  public:
    NotifySocket() {
        if (!folder_.Ok()) return;
        path_ = folder_.File("notify");
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        int on = 1;
        // The sender's credentials, as systemd reads them to take the main process's word only.
        if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
            bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }
    }
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    struct Message {
        std::string text;  // empty: none came in time
        pid_t sender = 0;
    };
    // The next message, waiting at most `ms`.
    Message Next(int ms) {
        Message m;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return m;
        char data[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec io{data, sizeof data};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        ssize_t got = recvmsg(fd_, &header, MSG_DONTWAIT);
        if (got <= 0) return m;
        m.text.assign(data, static_cast<size_t>(got));
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred who{};
                std::memcpy(&who, CMSG_DATA(c), sizeof who);
                m.sender = who.pid;
            }
        return m;
    }

  private:
    support::TempFolder folder_{"velmora-notify"};
    std::string path_;
    int fd_ = -1;
};

// Starts `server` on `db` with NOTIFY_SOCKET naming `socket`.
bool LaunchNotifying(ServerProcess& server, const NotifySocket& socket, const std::string& db) {
    setenv("NOTIFY_SOCKET", socket.Path().c_str(), 1);
    bool up = server.Launch(db);
    unsetenv("NOTIFY_SOCKET");
    return up;
}

bool Says(const std::string& message, const std::string& line) {
    std::istringstream lines(message);
    for (std::string l; std::getline(lines, l);)
        if (l == line) return true;
    return false;
}

TEST(Service, TellsSystemdWhenItServesAndWhenItDrains) {
    NotifySocket supervisor;
    ASSERT_TRUE(supervisor.Ok());
    support::TempFolder folder("velmora-service");
    ASSERT_TRUE(folder.Ok());
    {
        TestDatabase db(folder.Path());
        ServerProcess server;
        ASSERT_TRUE(LaunchNotifying(server, supervisor, db.Address()));
        NotifySocket::Message ready = supervisor.Next(10000);
        EXPECT_TRUE(Says(ready.text, "READY=1")) << ready.text;
        EXPECT_EQ(ready.sender, server.Pid()) << "systemd takes the main process's word only";
        EXPECT_EQ(server.Call("GET", "/api/me", nullptr, "").status, 401);
        EXPECT_TRUE(supervisor.Next(0).text.empty()) << "one message while it serves";

        EXPECT_EQ(server.Stop(SIGTERM, 10000), 0);
        NotifySocket::Message stopping = supervisor.Next(5000);
        EXPECT_TRUE(Says(stopping.text, "STOPPING=1")) << stopping.text;
    }
}

TEST(Service, AServerThatCannotStartNeverSaysReady) {
    NotifySocket supervisor;
    ASSERT_TRUE(supervisor.Ok());
    support::Ran ran =
        support::Shell("NOTIFY_SOCKET=" + supervisor.Path() +
                       " timeout -s KILL 30 " VELMORA_BIN_DIR
                       "/velmora-server --listen 127.0.0.1:0 --db "
                       "'postgresql://velmora@/velmora?host=/tmp/velmora-no-such-folder' 2>/dev/null");
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_TRUE(supervisor.Next(0).text.empty());
}

TEST(Service, TheUnitPassesSystemdAnalyzeVerify) {
    const char* analyze = "/usr/bin/systemd-analyze";
    if (access(analyze, X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package)";
    // The unit as an operator installs it, but for the executable's path: verify checks that it runs.
    std::ifstream in(VELMORA_SOURCE_DIR "/docs/velmora.service");
    std::stringstream text;
    text << in.rdbuf();
    std::string unit = text.str();
    const std::string installed = "/usr/local/bin/velmora-server";
    size_t at = unit.find("ExecStart=" + installed);
    ASSERT_NE(at, std::string::npos) << "ExecStart runs " << installed;
    unit.replace(at + 10, installed.size(), VELMORA_BIN_DIR "/velmora-server");
    support::TempFolder folder("velmora-unit");
    ASSERT_TRUE(folder.Ok());
    const std::string file = folder.File("velmora.service");
    std::ofstream(file) << unit;
    support::Ran verified = support::Shell("timeout -s KILL 30 " + std::string(analyze) + " verify " + file);
    const std::string& said = verified.output;
    EXPECT_EQ(verified.status, 0) << said;
    // An unknown or misspelt setting is only a warning, naming the file: none is allowed.
    EXPECT_EQ(said.find("velmora.service"), std::string::npos) << said;
}

}  // namespace
}  // namespace servertest
