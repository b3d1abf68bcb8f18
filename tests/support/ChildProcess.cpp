#include "tests/support/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

extern char** environ;

namespace support {

namespace {

// The environment of the child: this process's own, with `extra` added or put in place.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
            return x.compare(0, name.size(), name) == 0;
        });
        if (!replaced) out.push_back(std::move(entry));
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int Status(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// In the child, between fork and exec: async-signal-safe calls only. Puts every handed
// descriptor at its number, marks every other one close-on-exec and runs the program; on a
// failure the errno goes to `report` and the child exits 127.
[[noreturn]] void Become(const Spawn& spawn, const std::vector<std::pair<int, int>>& fds, char** argv,
                         char** envp, int report) {
    int failure = 0;
    if (spawn.ownGroup && setpgid(0, 0) != 0) failure = errno;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!failure && !spawn.cpus.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : spawn.cpus) CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) failure = errno;
    }
    // Each source is first copied above every number to be filled, so that no dup2 overwrites a
    // source still to come.
    int above = 3;
    for (const auto& [fd, number] : fds) above = std::max(above, number + 1);
    int copies[64];
    size_t count = std::min(fds.size(), sizeof copies / sizeof copies[0]);
    // The report's pipe as well, which a number to be filled may name.
    int moved = fcntl(report, F_DUPFD_CLOEXEC, above);
    if (moved >= 0) report = moved;
    for (size_t i = 0; i < count && !failure; ++i)
        if ((copies[i] = fcntl(fds[i].first, F_DUPFD_CLOEXEC, above)) < 0) failure = errno;
    for (size_t i = 0; i < count && !failure; ++i)
        if (dup2(copies[i], fds[i].second) < 0) failure = errno;
    if (!failure) {
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = 3; fd < 4096; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
        for (size_t i = 0; i < count; ++i) fcntl(fds[i].second, F_SETFD, 0);
        execve(argv[0], argv, envp);
        failure = errno;
    }
    ssize_t written = write(report, &failure, sizeof failure);
    (void)written;
    _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const Spawn& spawn) : ownGroup_(spawn.ownGroup) {
    if (spawn.argv.empty() || spawn.fds.size() > 32) {
        error_ = "no program, or too many descriptors to hand over";
        return;
    }
    std::vector<std::string> args = spawn.argv;
    std::vector<std::string> env = Environment(spawn.environment);
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int log =
        spawn.log.empty() ? -1 : open(spawn.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int report[2] = {-1, -1};
    if (null < 0 || (!spawn.log.empty() && log < 0) || pipe2(report, O_CLOEXEC) != 0) {
        error_ = std::string("cannot open ") +
                 (log < 0 && !spawn.log.empty() ? spawn.log : "/dev/null or a pipe") + ": " +
                 std::strerror(errno);
    } else {
        // The caller's own numbers come last, so that they win over stdin and the log.
        std::vector<std::pair<int, int>> fds = {{null, 0}};
        if (log >= 0) fds.insert(fds.end(), {{log, 1}, {log, 2}});
        fds.insert(fds.end(), spawn.fds.begin(), spawn.fds.end());
        pid_ = fork();
        if (pid_ == 0) Become(spawn, fds, argv.data(), envp.data(), report[1]);
        if (pid_ < 0) error_ = std::string("fork: ") + std::strerror(errno);
        if (pid_ > 0 && ownGroup_) setpgid(pid_, pid_);  // as the child does: whichever runs first
        close(report[1]);
        // Nothing comes when the exec succeeded: the pipe closed with it.
        int failure = 0;
        ssize_t got;
        while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
        }
        if (pid_ > 0 && got == static_cast<ssize_t>(sizeof failure)) {
            error_ = "cannot run " + spawn.argv[0] + ": " + std::strerror(failure);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        close(report[0]);
    }
    if (null >= 0) close(null);
    if (log >= 0) close(log);
}

ChildProcess::~ChildProcess() {
    if (Started() && !reaped_) KillAndReap();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this == &other) return *this;
    if (Started() && !reaped_) KillAndReap();
    pid_ = other.pid_;
    ownGroup_ = other.ownGroup_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    error_ = std::move(other.error_);
    other.pid_ = -1;
    other.reaped_ = false;
    return *this;
}

void ChildProcess::Reaped(int raw) {
    reaped_ = true;
    status_ = Status(raw);
}

bool ChildProcess::Running() {
    if (!Started() || reaped_) return false;
    int raw = 0;
    pid_t got = waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) Reaped(raw);
    if (got < 0 && errno == ECHILD) reaped_ = true;  // reaped elsewhere; its status is lost
    return !reaped_;
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    while (Running()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return -1;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    return Started() ? status_ : -1;
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds grace) {
    if (!Started()) return -1;
    if (!Running()) return status_;
    kill(ownGroup_ ? -pid_ : pid_, signal);
    int status = Wait(grace);
    if (status < 0) {
        KillAndReap();
        return -1;
    }
    // What is left of its group (a worker) goes with it.
    if (ownGroup_) kill(-pid_, SIGKILL);
    return status;
}

void ChildProcess::Signal(int signal) {
    if (Running()) kill(pid_, signal);
}

void ChildProcess::KillAndReap() {
    kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
    if (ownGroup_) kill(pid_, SIGKILL);  // in case it had not yet made its group
    int raw = 0;
    pid_t got;
    while ((got = waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
    }
    if (got == pid_)
        Reaped(raw);
    else
        reaped_ = true;
}

}  // namespace support
