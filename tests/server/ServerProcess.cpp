#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace servertest {

ServerProcess& ServerProcess::operator=(ServerProcess&& other) noexcept {
    if (this == &other) return *this;
    Kill();
    port_ = std::move(other.port_);
    pid_ = other.pid_;
    other.pid_ = 0;
    return *this;
}

bool ServerProcess::Launch(const std::string& db, const std::vector<std::string>& flags,
                           const std::vector<int>& inherit) {
    if (port_.Port() == 0 || !port_.Listen()) return false;
    std::vector<std::string> args = {
        VELMORA_BIN_DIR "/velmora-server", "--listen-fd", "3", "--db", db, "--quiet"};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The held socket becomes 3 and the inherited ones 4, 5, ...: in the child each is first
    // copied out of the way (close-on-exec, above any of those numbers), so that no dup2
    // overwrites a source still to come; dup2 onto another number then clears close-on-exec.
    std::vector<int> sources = {port_.Fd()};
    sources.insert(sources.end(), inherit.begin(), inherit.end());
    pid_ = fork();
    if (pid_ == 0) {
        for (int& fd : sources)
            if ((fd = fcntl(fd, F_DUPFD_CLOEXEC, 100)) < 0) _exit(126);
        for (size_t i = 0; i < sources.size(); ++i)
            if (dup2(sources[i], 3 + static_cast<int>(i)) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
        // Answered, and by this child: it is still there.
        if (Call("GET", "/api/me", nullptr, "").status == 401 && waitpid(pid_, nullptr, WNOHANG) == 0)
            return true;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return false;
}

void ServerProcess::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    port_.Unlisten();
}

int ServerProcess::Stop(int signal, int limitMs) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    for (int waited = 0; waited <= limitMs; waited += 10) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            port_.Unlisten();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return -1;
}

ServerProcess::Answer ServerProcess::CallPort(int port, const std::string& method, const std::string& path,
                                              const nlohmann::ordered_json& body, const std::string& token,
                                              const std::vector<std::pair<std::string, std::string>>& extra) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(2);
    c.set_read_timeout(10);
    httplib::Headers h(extra.begin(), extra.end());
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    httplib::Result r = method == "GET" ? c.Get(path, h) : c.Post(path, h, body.dump(), "application/json");
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = nlohmann::ordered_json::parse(r->body, nullptr, false);
    if (a.body.is_discarded()) a.body = nullptr;
    return a;
}

}  // namespace servertest
