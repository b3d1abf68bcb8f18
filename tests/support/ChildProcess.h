#pragma once
// A program run as a child of a test or a benchmark: started from an argv (no shell), with stdin
// from /dev/null and only the descriptors it is handed, and never left behind: the destructor
// kills and reaps it, so that a failed ASSERT leaves neither a zombie nor a server running.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct Spawn {
    // argv[0] is the program's path; it is not looked up on PATH.
    std::vector<std::string> argv;
    // "NAME=value" entries over this process's own environment.
    std::vector<std::string> environment;
    // stdout and stderr appended to this file (made when missing); empty: this process's own.
    std::string log;
    // Descriptors of this process handed to the child, each at the number given: {fd, number}
    // (a held port as 3 for --listen-fd 3; a pipe as 1). Every other descriptor is closed in it.
    std::vector<std::pair<int, int>> fds;
    // A process group of its own, led by the child: Stop and the destructor then end the whole
    // group (nginx and its workers; a shell and what it started).
    bool ownGroup = false;
    // The cores the child may run on; empty: those of this process.
    std::vector<int> cpus;
};

class ChildProcess {
  public:
    ChildProcess() = default;
    // Starts it; Started() says whether it could be run (Error() why not).
    explicit ChildProcess(const Spawn& spawn);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }
    // Whether it still runs; reaps it when it has ended.
    bool Running();
    // Waits at most `limit` for it to end: its exit status, 128 + the signal that ended it, or -1
    // when it still runs then (it is left running) or was never started.
    int Wait(std::chrono::milliseconds limit);
    // Sends `signal` (to its group when it has one) and waits up to `grace` for it to end; then
    // SIGKILLs it and its group and reaps it. The status as Wait's, -1 when it had to be killed.
    int Stop(int signal, std::chrono::milliseconds grace);
    // Sends `signal` to the child alone, without waiting.
    void Signal(int signal);

  private:
    void Reaped(int status);
    void KillAndReap();

    pid_t pid_ = -1;
    bool ownGroup_ = false;
    bool reaped_ = false;
    int status_ = -1;
    std::string error_;
};

}  // namespace support
