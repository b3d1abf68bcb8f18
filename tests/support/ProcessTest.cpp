// The child process, shell and temporary folder helpers that every process-starting test leans on.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/Shell.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::ChildProcess;
using support::Spawn;

// Both ends are close-on-exec, so a child gets one only when a test hands it over through
// Spawn::fds. An end that could not be made stays -1.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
    }
    ~Pipe() {
        CloseWrite();
        if (read >= 0) close(read);
    }
    // Called once the child has its copy: while this process holds a write end, the reader never
    // sees the end of the pipe. Setting -1 makes a second call, as from the destructor, harmless.
    void CloseWrite() {
        if (write >= 0) close(write);
        write = -1;
    }
    // What came before the pipe's end, or until 5 s have passed.
    std::string ReadAll() {
        std::string text;
        char buffer[256];
        for (auto until = Clock::now() + 5s; Clock::now() < until;) {
            pollfd p{read, POLLIN, 0};
            // A slice of 50 ms without data goes back to the deadline check, so the read below is
            // reached only when it will not block.
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t got = ::read(read, buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }
    // One line, waiting at most 5 s.
    std::string ReadLine() {
        std::string line;
        char c;
        for (auto until = Clock::now() + 5s; Clock::now() < until;) {
            pollfd p{read, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            // Reads one byte at a time so that nothing after the newline is taken from the pipe.
            // The newline is dropped, and at the pipe's end or the deadline the partial line is
            // returned.
            if (::read(read, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }
};

// Whether `pid` is gone (or a zombie of a parent that is not this process), within 2 s.
bool Gone(pid_t pid) {
    for (auto until = Clock::now() + 2s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program's name stands in parentheses and may itself hold spaces or a ')', so the
        // last one is sought; the state letter is two further on. In "123 (sleep) Z 1" the ')' is
        // at 10 and the Z at 12.
        size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    }
    return false;
}

ChildProcess Sh(const std::string& script, const std::vector<std::pair<int, int>>& fds = {},
                bool ownGroup = false) {
    Spawn spawn;
    spawn.argv = {"/bin/sh", "-c", script};
    spawn.fds = fds;
    spawn.ownGroup = ownGroup;
    return ChildProcess(spawn);
}

TEST(ChildProcess, OneThatIgnoresTheSignalIsKilledAfterTheGraceAndReaped) {
    Pipe ready;
    // An ignored signal stays ignored across exec, so sleep ignores SIGTERM too. "ready" comes
    // after the trap, so Stop cannot signal before it is in place.
    ChildProcess child = Sh("trap '' TERM; echo ready; exec sleep 30", {{ready.write, 1}});
    ASSERT_TRUE(child.Started()) << child.Error();
    ready.CloseWrite();
    ASSERT_EQ(ready.ReadLine(), "ready");
    auto start = Clock::now();
    EXPECT_EQ(child.Stop(SIGTERM, 200ms), -1);
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_FALSE(child.Running());
    // Signal 0 still succeeds on a zombie, so only ESRCH shows that the child was reaped.
    EXPECT_TRUE(kill(child.Pid(), 0) != 0 && errno == ESRCH) << "left a zombie";

    // One that obeys ends with the signal's status, well before the grace.
    ChildProcess obeys = Sh("exec sleep 30");
    start = Clock::now();
    EXPECT_EQ(obeys.Stop(SIGTERM, 5s), 128 + SIGTERM);
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(ChildProcess, WaitHonoursItsDeadlineAndTheDestructorEndsTheChild) {
    pid_t pid = 0;
    {
        Spawn sleep;
        sleep.argv = {"/bin/sleep", "30"};
        ChildProcess child(sleep);
        ASSERT_TRUE(child.Started()) << child.Error();
        pid = child.Pid();
        // The child sleeps far longer than the limit, so Wait can only return by its deadline.
        auto start = Clock::now();
        EXPECT_EQ(child.Wait(100ms), -1);
        EXPECT_GE(Clock::now() - start, 100ms);
        EXPECT_LT(Clock::now() - start, 1s);
        EXPECT_TRUE(child.Running()) << "a wait that ran out leaves it running";
    }
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "the destructor left it running or a zombie";
}

TEST(ChildProcess, DescriptorsArriveAtTheirNumbersAndNoOtherIsInherited) {
    Pipe a, b;
    // Swapped: each goes where the other is, so a careless dup2 would overwrite one with the other.
    int open = ::open("/dev/null", O_RDONLY);  // not close-on-exec: only the handed ones may pass
    ASSERT_GE(open, 0);
    Pipe out;
    // If a.write is 4 and b.write is 6, the child has pipe a at 6 and pipe b at 4, so "echo A >&6"
    // must arrive in pipe a. A descriptor that slipped through would print "leaked" ahead of the
    // brackets, and reading /dev/null leaves x empty.
    ChildProcess child =
        Sh("echo A >&" + std::to_string(b.write) + "; echo B >&" + std::to_string(a.write) +
               "; [ -e /proc/$$/fd/" + std::to_string(open) + " ] && echo leaked; read x; echo \"[$x]\"",
           {{a.write, b.write}, {b.write, a.write}, {out.write, 1}});
    ::close(open);
    ASSERT_TRUE(child.Started()) << child.Error();
    a.CloseWrite();
    b.CloseWrite();
    out.CloseWrite();
    EXPECT_EQ(a.ReadLine(), "A");
    EXPECT_EQ(b.ReadLine(), "B");
    EXPECT_EQ(out.ReadAll(), "[]\n") << "stdin is /dev/null and the unhanded descriptor is closed";
    EXPECT_EQ(child.Wait(5s), 0);
}

TEST(ChildProcess, LogsBothStreamsWithItsEnvironmentOnItsCoresAndSaysWhatCouldNotRun) {
    support::TempFolder folder("velmora-process-test");
    ASSERT_TRUE(folder.Ok());
    const std::string log = folder.File("child.log");
    // A line already there shows that the log is appended to, not truncated.
    std::ofstream(log) << "before\n";
    // One core of those this process may use.
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    // This process is running on some core, so the mask has at least one bit set and the search
    // ends.
    int core = 0;
    while (!CPU_ISSET(core, &mine)) ++core;
    Spawn spawn;
    spawn.argv = {
        "/bin/sh", "-c",
        "echo \"out $VELMORA_PROCESS_TEST\"; echo err >&2; grep Cpus_allowed_list /proc/self/status; exit 3"};
    spawn.environment = {"VELMORA_PROCESS_TEST=given"};
    spawn.log = log;
    spawn.cpus = {core};
    ChildProcess child(spawn);
    // Waiting first ensures that the shell has written everything before the log is read.
    EXPECT_EQ(child.Wait(5s), 3);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_EQ(text.str(), "before\nout given\nerr\nCpus_allowed_list:\t" + std::to_string(core) + "\n")
        << "appended, both streams";

    // The fork succeeds but execve fails; its errno comes back through the report pipe, and the
    // constructor reaps the child and resets the pid, hence Started() is false.
    spawn.argv = {folder.File("no-such-program")};
    ChildProcess missing(spawn);
    EXPECT_FALSE(missing.Started());
    EXPECT_NE(missing.Error().find("no-such-program"), std::string::npos) << missing.Error();
}

TEST(ChildProcess, StopEndsItsWholeGroup) {
    Pipe out;
    // The shell prints its background sleep's pid and stays in wait, so both are alive in the
    // group when Stop signals it.
    ChildProcess child = Sh("sleep 30 & echo $!; wait", {{out.write, 1}}, true);
    ASSERT_TRUE(child.Started()) << child.Error();
    out.CloseWrite();
    // The background sleep holds the pipe's write end as well, so reading to the end would wait on
    // it; one line is enough.
    pid_t grandchild = std::atoi(out.ReadLine().c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(child.Stop(SIGTERM, 2s), 128 + SIGTERM);
    EXPECT_TRUE(Gone(grandchild)) << "what the child started is still running";
}

TEST(Shell, AnswersStatusAndOutputAndKillsWhatOutlivesItsLimit) {
    support::Ran ran = support::Shell("echo one; echo two >&2; exit 4");
    EXPECT_EQ(ran.status, 4);
    EXPECT_EQ(ran.output, "one\ntwo\n");
    EXPECT_EQ(support::Shell("echo one; echo two >&2", {.stderrToo = false}).output, "one\n");

    auto start = Clock::now();
    // The output gathered before the limit must still be returned, since the sleep's pid is read
    // from it.
    ran = support::Shell("sleep 30 & echo $!; wait", {.limit = 1s});
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(ran.status, -1) << ran.output;
    pid_t started = std::atoi(ran.output.c_str());
    ASSERT_GT(started, 0) << ran.output;
    EXPECT_TRUE(Gone(started)) << "what the command started is still running";
}

// A folder with nested files and a read-only subfolder holding one: nothing of it is left. 0 when
// it went as it should.
int MakeAndDropAFolder() {
    std::string path;
    {
        support::TempFolder folder("velmora-folder-test");
        if (!folder.Ok()) return 1;
        path = folder.Path();
        // Searching backwards from position 0 can match only there, so this tests for a prefix.
        if (fs::path(path).filename().string().rfind("velmora-folder-test-", 0) != 0) return 2;
        if (fs::status(path).permissions() != fs::perms::owner_all) return 3;  // private
        fs::create_directories(folder.File("a/b/c"));
        std::ofstream(folder.File("a/b/c/deep.txt")) << "x";
        fs::create_directories(folder.File("locked/inner"));
        std::ofstream(folder.File("locked/inner/file")) << "x";
        // Removing an entry needs write permission on the folder holding it, so for an ordinary
        // user a plain recursive delete would fail on both of these.
        chmod(folder.File("locked/inner").c_str(), 0555);
        chmod(folder.File("locked").c_str(), 0500);
        // Moved, it is removed once, by its new owner.
        support::TempFolder moved = std::move(folder);
        if (folder.Ok() || moved.Path() != path) return 4;
        if (!moved.ShareWithOtherUsers() ||
            (fs::status(path).permissions() & fs::perms::others_read) != fs::perms::others_read)
            return 5;
    }
    // Both owners are destroyed by now; the path was copied outside their scope so that it can
    // still be checked.
    return fs::exists(path) ? 6 : 0;
}

TEST(TempFolder, GoesWithEverythingInItReadOnlyFoldersToo) {
    if (geteuid() != 0) {
        EXPECT_EQ(MakeAndDropAFolder(), 0);
        return;
    }
    // Root removes a read-only folder's entries regardless: the case is tried as "nobody", in a
    // process of its own (that stays no longer than the test: it is waited for).
    unsetenv("VELMORA_KEEP_TEMP");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: after setuid the process no longer has the right to change it. 100
        // lies outside the helper's codes 0 to 6, so the parent can tell this case apart.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        // _exit keeps the forked copy from running the test program's exit handlers or flushing
        // output buffers it inherited. The helper's folders are already destroyed when it returns.
        _exit(MakeAndDropAFolder());
    }
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw));
    if (WEXITSTATUS(raw) == 100) GTEST_SKIP() << "cannot become the user nobody to try a read-only folder";
    EXPECT_EQ(WEXITSTATUS(raw), 0)
        << "1 not made, 2 misnamed, 3 not private, 4 not moved, 5 not shared, 6 left";
}

}  // namespace
