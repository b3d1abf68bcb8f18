// The command line: every setting the end-to-end tests rely on, and refusals.
#include <gtest/gtest.h>

#include <vector>

#include "server/boot/Options.h"

namespace {

// Turns a list of flags into the argc and argv that ParseArgs expects and returns its outcome,
// with the settings left in `o` and the text for the user in `message`. The defaults, accepted
// values and refusals below go through it, so each case lists only what follows the program name.
// `args` is taken by value because the parser gets writable pointers into its strings. They die on
// return, so whatever `o` keeps must be a copy.
server::ParseOutcome Parse(std::vector<std::string> args, server::Options& o, std::string& message) {
    // The program name takes argv[0], the slot a real command line fills with it, so the first
    // flag lands at index 1.
    args.insert(args.begin(), "velmora-server");
    std::vector<char*> argv;
    // Pointers are collected only after the insert, which moves the strings and would leave
    // earlier ones dangling. No null pointer ends the array, so argc alone marks its end.
    for (auto& a : args) argv.push_back(a.data());
    return server::ParseArgs(static_cast<int>(argv.size()), argv.data(), o, message);
}

TEST(Options, DefaultsAndEveryFlag) {
    server::Options o;
    std::string message;
    ASSERT_EQ(Parse({}, o, message), server::ParseOutcome::Run);
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, 5080);
    EXPECT_TRUE(o.db.empty());
    // -1 stands for no inherited descriptor, since 0 is a valid one. The flag itself refuses -1,
    // as HelpAndRefusals checks.
    EXPECT_EQ(o.listenFd, -1);
    EXPECT_TRUE(o.metricsHost.empty());
    EXPECT_EQ(o.metricsFd, -1);
    EXPECT_TRUE(o.accessLog.empty());
    EXPECT_EQ(o.connectionsPerAddress, 256);
    // The flag counts MiB but the field holds bytes: 256 << 20 is 268435456.
    EXPECT_EQ(o.unfinishedRequestBytes, size_t{256} << 20);
    EXPECT_EQ(o.lowDiskMib, 256);

    // Both spellings are mixed on purpose: a value as the next argument and a value after `=`.
    // Zero is accepted for the bot delay, match wait, signups and connections, while
    // HelpAndRefusals expects it refused for the turn length.
    ASSERT_EQ(Parse({"--listen",
                     "0.0.0.0:6000",
                     "--db",
                     "/tmp/x.db",
                     "--turn-seconds",
                     "3",
                     "--auction-seconds=2",
                     "--bot-delay-ms",
                     "0",
                     "--match-wait-seconds",
                     "0",
                     "--quick-turns",
                     "2",
                     "--classic-turns",
                     "5",
                     "--start-cash",
                     "300",
                     "--session-idle-days",
                     "1",
                     "--threads",
                     "4",
                     "--keep-alive-seconds",
                     "9",
                     "--signups-per-hour",
                     "0",
                     "--rooms-per-minute",
                     "2",
                     "--connections-per-address",
                     "0",
                     "--unfinished-requests-mib=64",
                     "--low-disk-mib",
                     "1024",
                     "--trusted-proxy",
                     "127.0.0.1",
                     "--trusted-proxy=::FFFF:10.0.0.1",
                     "--listen-fd",
                     "3",
                     "--metrics-listen",
                     "[::1]:9464",
                     "--metrics-listen-fd=5",
                     "--access-log",
                     "-",
                     "--quiet"},
                    o, message),
              server::ParseOutcome::Run)
        << message;
    EXPECT_EQ(o.host, "0.0.0.0");
    EXPECT_EQ(o.port, 6000);
    EXPECT_EQ(o.listenFd, 3);
    // The brackets only keep the address's own colons apart from the one before the port, so they
    // are not stored.
    EXPECT_EQ(o.metricsHost, "::1");
    EXPECT_EQ(o.metricsPort, 9464);
    EXPECT_EQ(o.metricsFd, 5);
    EXPECT_EQ(o.accessLog, "-");
    EXPECT_EQ(o.db, "/tmp/x.db");
    EXPECT_EQ(o.game.turnSeconds, 3);
    EXPECT_EQ(o.game.auctionSeconds, 2);
    EXPECT_EQ(o.game.botDelayMs, 0);
    EXPECT_EQ(o.matchWaitSeconds, 0);
    EXPECT_EQ(o.quickTurns, 2);
    EXPECT_EQ(o.classicTurns, 5);
    EXPECT_EQ(o.game.startCash, 300);
    EXPECT_EQ(o.sessionIdleDays, 1);
    EXPECT_EQ(o.threads, 4);
    EXPECT_EQ(o.keepAliveSeconds, 9);
    EXPECT_EQ(o.signupsPerHour, 0);
    EXPECT_EQ(o.roomsPerMinute, 2);
    EXPECT_EQ(o.connectionsPerAddress, 0);
    EXPECT_EQ(o.unfinishedRequestBytes, size_t{64} << 20);
    EXPECT_EQ(o.lowDiskMib, 1024);
    EXPECT_EQ(o.trustedProxies, (std::vector<std::string>{"127.0.0.1", "10.0.0.1"}));
    EXPECT_TRUE(o.quiet);
    // A fresh Options, so that port 0 is seen to be parsed and not left over. Port 0 is valid
    // here: it lets the system pick a free port.
    server::Options six;
    ASSERT_EQ(Parse({"--listen", "[::1]:0"}, six, message), server::ParseOutcome::Run);
    EXPECT_EQ(six.host, "::1");
    EXPECT_EQ(six.port, 0);
}

TEST(Options, HelpAndRefusals) {
    server::Options o;
    std::string message;
    // Help has its own outcome, apart from Error, and hands the usage text back through `message`.
    EXPECT_EQ(Parse({"--help"}, o, message), server::ParseOutcome::Help);
    EXPECT_NE(message.find("--quick-turns"), std::string::npos);
    // The cases cover a missing value, trailing characters after a number (3x), a port above
    // 65535, a listen address without a host, and an unknown flag. An explicit empty --db or
    // --access-log is refused although empty is the default of both fields. A trusted proxy must
    // be one literal address, so a host name and a /8 range both fail.
    for (std::vector<std::string> bad :
         std::vector<std::vector<std::string>>{{"--turn-seconds"},
                                               {"--turn-seconds", "0"},
                                               {"--turn-seconds", "3x"},
                                               {"--listen", "5080"},
                                               {"--listen", "host:99999"},
                                               {"--listen-fd", "-1"},
                                               {"--listen-fd", "three"},
                                               {"--connections-per-address", "-1"},
                                               {"--unfinished-requests-mib", "0"},
                                               {"--db", ""},
                                               {"--metrics-listen", "9464"},
                                               {"--metrics-listen-fd", "x"},
                                               {"--access-log"},
                                               {"--access-log", ""},
                                               {"--trusted-proxy", "proxy.lan"},
                                               {"--trusted-proxy", "10.0.0.0/8"},
                                               {"--frobnicate"}}) {
        // New for each case, so nothing a refused line had already set carries into the next.
        server::Options fresh;
        EXPECT_EQ(Parse(bad, fresh, message), server::ParseOutcome::Error) << bad[0];
        EXPECT_FALSE(message.empty());
    }
}

TEST(Options, TheDefaultDatabaseLivesInTheDataFolder) {
    // The path must follow the environment at each call: a result cached from the first would fail
    // the second check.
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(server::DefaultDbPath(), "/srv/data/velmora/server.db");
    setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
    // Pinned so that the fallback path does not depend on who runs the test.
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(server::DefaultDbPath(), "/home/u/.local/share/velmora/server.db");
    // The environment belongs to the whole process, so the relative value would otherwise reach
    // tests that run later in it.
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
