#pragma once
// The real velmora-server executable as a child process on a port of 127.0.0.1 this process
// holds for it, and a small blocking client for it: for tests that kill it or run several at once.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"

namespace servertest {

class ServerProcess {
  public:
    struct Answer {
        int status = 0;  // 0 when no answer came
        nlohmann::ordered_json body;
    };

    ServerProcess() = default;
    ~ServerProcess() { Kill(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ServerProcess(ServerProcess&& other) noexcept = default;
    ServerProcess& operator=(ServerProcess&& other) noexcept = default;

    // Starts it on `db` (keeping its port across restarts) and waits until it answers;
    // false when it does not come up. `inherit`: descriptors the child gets as 4, 5, ... (a
    // second listening socket the test holds, for --metrics-listen-fd 4).
    bool Launch(const std::string& db, const std::vector<std::string>& flags = {},
                const std::vector<int>& inherit = {});
    // SIGKILL, then waits for it.
    void Kill();
    // Sends `signal` and waits at most `limitMs` for the exit: its status (128 + the signal when
    // one ended it), or -1 when it did not end in time (it is killed then).
    int Stop(int signal, int limitMs);
    int Port() const { return port_.Port(); }
    pid_t Pid() const { return child_.Pid(); }
    Answer Call(const std::string& method, const std::string& path, const nlohmann::ordered_json& body,
                const std::string& token) {
        return CallPort(port_.Port(), method, path, body, token);
    }
    // The same of whatever listens on `port` (a proxy), with `extra` headers.
    static Answer CallPort(int port, const std::string& method, const std::string& path,
                           const nlohmann::ordered_json& body, const std::string& token,
                           const std::vector<std::pair<std::string, std::string>>& extra = {});

  private:
    support::HeldPort port_;
    support::ChildProcess child_;
};

}  // namespace servertest
