/*
 * Runs the server executable as a child on a socket this process opens and passes down, so the
 * port number stays the same when the child is killed and launched again. Launch listens, starts
 * the child and polls it over HTTP until it answers; a failed launch, Kill and Stop all drop the
 * child and stop listening.
 */
#include "ServerProcess.h"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace servertest {

bool ServerProcess::Launch(const std::string& db, const std::vector<std::string>& flags,
                           const std::vector<int>& inherit) {
    if (port_.Port() == 0 || !port_.Listen()) return false;
    support::Spawn spawn;
    spawn.argv = {VELMORA_BIN_DIR "/velmora-server", "--listen-fd", "3", "--db", db, "--quiet"};
    spawn.argv.insert(spawn.argv.end(), flags.begin(), flags.end());
    // The held socket becomes 3 and the inherited ones 4, 5, ...
    spawn.fds = {{port_.Fd(), 3}};
    // For example, inherit {9, 12} gives the child 9 as 4 and 12 as 5.
    for (size_t i = 0; i < inherit.size(); ++i) spawn.fds.push_back({inherit[i], 4 + static_cast<int>(i)});
    child_ = support::ChildProcess(spawn);
    // The socket listens before the child runs, so a connection alone proves nothing and a real
    // answer is awaited. The sleeps add up to 5 s, plus the time spent in calls; a child that
    // exits ends the loop early.
    for (int i = 0; i < 500 && child_.Running(); ++i) {
        // Answered, and by this child: it is still there.
        if (Call("GET", "/api/me", nullptr, "").status == 401 && child_.Running()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return false;
}

void ServerProcess::Kill() {
    child_ = support::ChildProcess();
    port_.Unlisten();
}

int ServerProcess::Stop(int signal, int limitMs) {
    if (!child_.Started()) return -1;
    int status = child_.Stop(signal, std::chrono::milliseconds(limitMs));
    // Clears the ended child too, so a second Stop answers -1.
    Kill();
    return status;
}

ServerProcess::Answer ServerProcess::CallPort(int port, const std::string& method, const std::string& path,
                                              const nlohmann::ordered_json& body, const std::string& token,
                                              const std::vector<std::pair<std::string, std::string>>& extra) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(2);
    c.set_read_timeout(10);
    httplib::Headers h(extra.begin(), extra.end());
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    // Any method but GET goes out as POST, and a null body as the text "null".
    httplib::Result r = method == "GET" ? c.Get(path, h) : c.Post(path, h, body.dump(), "application/json");
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = nlohmann::ordered_json::parse(r->body, nullptr, false);
    if (a.body.is_discarded()) a.body = nullptr;
    return a;
}

}  // namespace servertest
