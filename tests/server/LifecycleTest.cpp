// Starting and stopping: a server stopped the moment it has started must stop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "server/boot/GameServer.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(Lifecycle, StopRightAfterStartReturns) {
    support::TempFolder folder("velmora-lifecycle");
    ASSERT_TRUE(folder.Ok());
    const std::string dir = folder.Path();
    // The listener used to be stopped before its loop began now and then, and that loop
    // then accepted for ever; many rounds make the race likely to show.
    auto rounds = std::async(std::launch::async, [&] {
        for (int i = 0; i < 40; ++i) {
            server::Options options;
            options.host = "127.0.0.1";
            options.port = 0;
            options.quiet = true;
            options.threads = 2;
            options.db = dir + "/server.db";
            server::GameServer server(options);
            auto port = server.Start();
            if (!port.Ok()) return std::string("start failed: ") + port.Error().message;
            server.Stop();
        }
        return std::string();
    });
    if (rounds.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // A hung stop cannot be joined; end the run at once rather than at ctest's limit.
        std::fprintf(stderr, "Stop() did not return within 30 s\n");
        std::_Exit(1);
    }
    EXPECT_EQ(rounds.get(), "");
}

}  // namespace
