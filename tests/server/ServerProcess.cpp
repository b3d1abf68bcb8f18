/*
 * Forks and execs the server binary, polls its HTTP port until this very child answers, and kills
 * and reaps it at the end. The state shared by the methods is pid_ and port_: a pid above zero is
 * a child this object must reap, and a port once proven good is kept, so a restart comes back at
 * the same address. Launch overwrites pid_, so a running child has to be ended with Kill before
 * the next Launch.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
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
    // The child held so far is reaped before its pid is overwritten; zeroing the other pid
    // afterwards keeps that object's destructor from killing the child taken over.
    Kill();
    port_ = other.port_;
    pid_ = other.pid_;
    other.pid_ = 0;
    return *this;
}

bool ServerProcess::Launch(const std::string& db, const std::vector<std::string>& flags) {
    // A free port may be taken by another test before the server binds it: the server then
    // exits at once, and a first start tries another port. Later starts keep theirs.
    bool first = port_ == 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (port_ == 0) port_ = FreePort();
        std::vector<std::string> args = {VELMORA_BIN_DIR "/velmora-server",
                                         "--listen",
                                         "127.0.0.1:" + std::to_string(port_),
                                         "--db",
                                         db,
                                         "--quiet"};
        args.insert(args.end(), flags.begin(), flags.end());
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails; _exit skips the parent's exit handlers and buffers
            // copied by fork.
            _exit(127);
        }
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            // Answered, and by this child: it is still there.
            if (Call("GET", "/api/me", nullptr, "").status == 401 && waitpid(pid_, nullptr, WNOHANG) == 0)
                return true;
            // A child that has exited is reaped here, and the zero pid ends the polling.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A child still alive after some five seconds of polling would gain nothing from another
        // port.
        if (pid_ > 0 || !first) break;
        port_ = 0;
    }
    Kill();
    return false;
}

void ServerProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

ServerProcess::Answer ServerProcess::CallPort(int port, const std::string& method, const std::string& path,
                                              const nlohmann::ordered_json& body, const std::string& token) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(2);
    c.set_read_timeout(10);
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    httplib::Result r = method == "GET" ? c.Get(path, h) : c.Post(path, h, body.dump(), "application/json");
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = nlohmann::ordered_json::parse(r->body, nullptr, false);
    // Parsing without exceptions marks bad JSON as discarded; callers get null instead.
    if (a.body.is_discarded()) a.body = nullptr;
    return a;
}

}  // namespace servertest
