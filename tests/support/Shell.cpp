/*
 * Runs a command under /bin/sh with its output on a pipe, which is read in short polls against one
 * steady-clock deadline. The final wait for the exit status uses the same deadline, so reading and
 * waiting share one limit.
 */
#include "tests/support/Shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/ChildProcess.h"

namespace support {

Ran Shell(const std::string& command, const ShellOptions& options) {
    Ran ran;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return ran;
    Spawn spawn;
    spawn.argv = {"/bin/sh", "-c", command};
    spawn.fds = {{out[1], 1}};
    if (options.stderrToo) spawn.fds.push_back({out[1], 2});
    spawn.ownGroup = true;
    ChildProcess shell(spawn);
    // The write end must be closed here: while this process held it, read could never report the
    // end of the output.
    close(out[1]);
    if (!shell.Started()) {
        close(out[0]);
        ran.output = shell.Error();
        return ran;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + options.limit;
    char buffer[4096];
    bool timedOut = false;
    // Until the output ends, or the shell has ended and what it wrote is read (a program it left
    // behind may hold the pipe open), or the time is up.
    for (bool ended = false;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // Waiting at most 20 ms lets a silent shell's exit be noticed soon; with 7 ms left it
        // waits 7. Once the shell has ended, 0 only drains what is already in the pipe.
        int ready = poll(&p, 1, ended ? 0 : static_cast<int>(std::min<long long>(left.count(), 20)));
        if (ready > 0) {
            ssize_t got = read(out[0], buffer, sizeof buffer);
            if (got > 0) {
                ran.output.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got == 0) break;
        } else if (ended) {
            break;
        }
        ended = ended || !shell.Running();
    }
    close(out[0]);
    if (timedOut) {
        shell.Stop(SIGKILL, std::chrono::milliseconds(0));
        ran.output += "\n(killed after " + std::to_string(options.limit.count()) + " s)\n";
        return ran;
    }
    // The output may end before the shell does, if it closes it early, so the wait gets the time
    // still left.
    ran.status = shell.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    if (ran.status < 0) {
        shell.Stop(SIGKILL, std::chrono::milliseconds(0));
        ran.output += "\n(killed after " + std::to_string(options.limit.count()) + " s)\n";
    }
    return ran;
}

}  // namespace support
