#pragma once
// Child processes for the end-to-end tests: the real server and real headless clients.
#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/HeldPort.h"

namespace e2e {

class Process {
  public:
    Process() = default;
    // Starts `program` with `args`; stdout and stderr go to `logFile`. `inherited`, when not -1,
    // is handed to the child as its descriptor 3.
    Process(const std::string& program, const std::vector<std::string>& args, const std::string& logFile,
            int inherited = -1);
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();  // kills the child if it still runs

    bool Running();
    // Waits for the exit; kills the child and returns -1 when the time runs out.
    int Wait(std::chrono::milliseconds limit);
    void Kill(int signal);
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
};

// Whether a velmora-server answers on 127.0.0.1:port (a refused GET /api/me, as to a stranger).
bool Answering(int port);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace e2e
