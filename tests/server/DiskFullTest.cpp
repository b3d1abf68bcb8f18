// The SQLite database on a disk that fills up under writes: changes are refused with 503 (never
// 500, never 200 for what was not kept), reads still answer, and once space is freed the
// server takes changes again by itself; what it answered 200 is there after a restart.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "TestDatabase.h"
#include "server/storage/sqlite/SqliteStore.h"
#include "tests/support/TempFolder.h"

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

class DiskFullTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (servertest::TestDatabase::Postgres()) GTEST_SKIP() << "a SQLite file on a disk of its own";
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
        ASSERT_TRUE(folder_.Ok());
        dir_ = folder_.Path();
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") != 0) {
            int why = errno;
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(why)
                         << "; a container without CAP_SYS_ADMIN)";
        }
        mounted_ = true;
    }
    void TearDown() override {
        server_.Kill();
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }

    std::string Db() const { return dir_ + "/server.db"; }
    bool Launch() { return server_.Launch(Db(), {"--signups-per-hour", "0", "--low-disk-mib", "4"}); }
    servertest::ServerProcess::Answer SignUp() {
        return server_.Call("POST", "/api/auth/guest", {{"name", "مهمان"}}, "");
    }
    // Writes a file of zeros until the disk is full; false when it never was.
    bool Fill() {
        FILE* f = std::fopen((dir_ + "/filler").c_str(), "wb");
        if (!f) return false;
        std::vector<char> block(64 * 1024, 0);
        bool full = false;
        for (int i = 0; i < 1024 && !full; ++i)
            full = std::fwrite(block.data(), 1, block.size(), f) != block.size();
        // The last partial block, and what the stream still holds, fail at the close.
        full = (std::fclose(f) != 0) || full;
        return full;
    }

    support::TempFolder folder_{"velmora-disk-full"};
    std::string dir_;
    bool mounted_ = false;
    servertest::ServerProcess server_;
};

TEST_F(DiskFullTest, WritesAre503WhileTheDiskIsFullAndServedAgainOnceSpaceIsFreed) {
    ASSERT_TRUE(Launch()) << "velmora-server did not start on the tmpfs";
    std::vector<std::string> kept;  // every token answered 200
    auto signUp = [&] {
        auto up = SignUp();
        if (up.status == 200) kept.push_back(up.body["token"]);
        return up.status;
    };
    for (int i = 0; i < 5; ++i) ASSERT_EQ(signUp(), 200);
    std::string reader = kept.front();

    // 1. The disk fills up under writes from two clients: each is kept (200) or refused
    //    (503), nothing else, and they go on until a few were refused.
    std::mutex mutex;
    std::atomic<int> refused{0}, other{0}, tries{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 2; ++t)
        clients.emplace_back([&] {
            while (refused < 5 && other == 0 && ++tries < 4000) {
                auto up = SignUp();
                if (up.status == 200) {
                    std::lock_guard lock(mutex);
                    kept.push_back(up.body["token"]);
                } else if (up.status == 503) {
                    ++refused;
                } else {
                    ADD_FAILURE() << "a write on a filling disk answered " << up.status;
                    ++other;
                }
            }
        });
    bool filled = Fill();
    for (auto& c : clients) c.join();
    ASSERT_TRUE(filled) << "the filler never filled the tmpfs";
    ASSERT_EQ(other, 0);
    ASSERT_GE(refused, 5) << "no write was refused on a full disk";
    // 2. Reads still answer meanwhile.
    EXPECT_EQ(server_.Call("GET", "/api/me", nullptr, reader).status, 200);

    // 3. Space is freed: writes are taken again, without a restart.
    std::filesystem::remove(dir_ + "/filler");
    int status = 0;
    for (auto until = Clock::now() + std::chrono::seconds(10); status != 200 && Clock::now() < until;) {
        status = signUp();
        if (status != 200) {
            ASSERT_EQ(status, 503);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_EQ(status, 200) << "the server did not take writes again once space was freed";
    for (int i = 0; i < 10; ++i) EXPECT_EQ(signUp(), 200);

    // 4. After a restart, every change answered 200 is there.
    ASSERT_EQ(server_.Stop(SIGTERM, 10000), 0);
    ASSERT_TRUE(Launch());
    for (const std::string& token : kept)
        EXPECT_EQ(server_.Call("GET", "/api/me", nullptr, token).status, 200)
            << "a sign-up answered 200 was lost";
}

// What `run` writes to stderr.
std::string StderrOf(const std::function<void()>& run) {
    char pattern[] = "/tmp/velmora-stderr-XXXXXX";
    int file = mkstemp(pattern);
    if (file < 0) return "(no file for stderr)";
    std::fflush(stderr);
    int saved = dup(2);
    dup2(file, 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    ::close(file);
    std::ifstream in(pattern);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(pattern);
    return text.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(DiskFullTest, OnAShortDiskTheLogStartsOverSoonerAndOneWarningIsLoggedBelowTheFloor) {
    auto store = server::SqliteStore::Open(Db());
    ASSERT_TRUE(store) << store.Error().message;
    const uint64_t floor = 4u << 20;
    auto checkpointer = server::Checkpointer::Open(Db(), server::Checkpointer::kCutFrames, floor);
    ASSERT_TRUE(checkpointer);
    const std::string warning = "under the floor";
    // 1. 8 MiB is short of twice the log's start-over size, but above the floor: no warning.
    EXPECT_EQ(StderrOf([&] { checkpointer->Run(); }), "");
    EXPECT_TRUE(checkpointer->DiskShort());
    EXPECT_LE(checkpointer->CutAt(), 8 * 1024 * 1024 / 4 / 4096);
    // 2. Full: one warning, however many passes.
    ASSERT_TRUE(Fill());
    std::string told = StderrOf([&] {
        for (int i = 0; i < 3; ++i) checkpointer->Run();
    });
    EXPECT_EQ(Count(told, warning), 1u) << told;
    EXPECT_EQ(checkpointer->CutAt(), 64) << "the fewest frames a log starts over at";
    // 3. Freed, and full again: warned again.
    std::filesystem::remove(dir_ + "/filler");
    EXPECT_EQ(Count(StderrOf([&] { checkpointer->Run(); }), warning), 0u);
    ASSERT_TRUE(Fill());
    EXPECT_EQ(Count(StderrOf([&] { checkpointer->Run(); }), warning), 1u);
}

}  // namespace
