/*
 * Checks the rules that decide who must wait and what reaches the log. The counter and the log
 * limit take the time as an argument, so windows are stepped through with plain numbers and no
 * sleeping. In both, a step relies on the state left by earlier ones, so their order matters. The
 * address functions keep no state here and are checked against tables of cases.
 */
#include <gtest/gtest.h>

#include "server/core/LogLimit.h"
#include "server/service/Limits.h"

namespace {

TEST(WindowCounter, CountsWithinTheWindowAndKeepsItsTableBounded) {
    server::WindowCounter counter(2, 1000, 3);
    EXPECT_EQ(counter.WaitMs("a", 0), 0);
    counter.Add("a", 0);
    counter.Add("a", 400);
    // The entries at 0 and 400 use up the limit of 2; the older one leaves at 1000, so at 500 the
    // wait is 1000 - 500 = 500.
    EXPECT_EQ(counter.WaitMs("a", 500), 500);  // until the first one ages out
    EXPECT_EQ(counter.WaitMs("a", 1000), 0);
    // Three keys fill the table: a fourth waits until one of them has aged out.
    counter.Add("b", 900);
    counter.Add("c", 900);
    // The entry of "a" from 400 counts until 1400 and those of "b" and "c" until 1900, so all
    // three places are taken.
    EXPECT_GT(counter.WaitMs("d", 1000), 0);
    counter.Add("d", 1000);
    // Adding "d" without having waited must not grow the table past 3.
    EXPECT_EQ(counter.Keys(), 3u);
    EXPECT_EQ(counter.WaitMs("d", 2000), 0);  // the stale keys make room
    counter.Add("d", 2000);
    counter.Prune(2500);
    EXPECT_EQ(counter.Keys(), 1u);
}

TEST(AddressKey, OneKeyPerMachine) {
    struct Case {
        const char* given;
        const char* key;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:10.1.2.3", "10.1.2.3"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const Case& c : cases) EXPECT_EQ(server::AddressKey(c.given), c.key) << c.given;
    EXPECT_EQ(server::AddressKey(std::string(1000, 'x')).size(), 64u);
}

TEST(ClientAddress, OnlyATrustedProxyIsBelievedAndOnlyForTheAddressItSaw) {
    const std::vector<std::string> trusted = {"127.0.0.1", "::1"};
    struct Case {
        const char* peer;
        const char* forwardedFor;
        const char* client;
    } cases[] = {
        {"127.0.0.1", "203.0.113.7", "203.0.113.7"},
        {"::ffff:127.0.0.1", "203.0.113.7", "203.0.113.7"},  // the proxy as a mapped address
        {"::1", "2001:db8::5", "2001:db8::5"},
        // What the client wrote itself comes first; the proxy appends what it saw.
        {"127.0.0.1", "6.6.6.6, 203.0.113.7", "203.0.113.7"},
        {"127.0.0.1", "6.6.6.6,203.0.113.7 ", "203.0.113.7"},
        {"127.0.0.1", "", "127.0.0.1"},
        {"127.0.0.1", "203.0.113.7, not-an-address", "127.0.0.1"},
        {"127.0.0.1", "203.0.113.7, 300.1.1.1", "127.0.0.1"},
        // Anyone else's header is the client's word only.
        {"198.51.100.2", "203.0.113.7", "198.51.100.2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::ClientAddress(c.peer, c.forwardedFor, trusted), c.client)
            << c.peer << " " << c.forwardedFor;
    // With nobody trusted, even a loopback peer's header is ignored.
    EXPECT_EQ(server::ClientAddress("127.0.0.1", "203.0.113.7", {}), "127.0.0.1");
    EXPECT_EQ(server::CanonicalAddress("2001:DB8:0:0::1"), "2001:db8::1");
    EXPECT_EQ(server::CanonicalAddress("localhost"), "");
}

TEST(LogLimit, OneLineASecondForEachKindWithTheCountLeftOut) {
    server::LogLimit log(1000);
    struct Step {
        const char* kind;
        int64_t atMs;
        bool written;
        uint64_t leftOut;  // told with a written line
    } steps[] = {
        {"unavailable", 0, true, 0},  {"unavailable", 10, false, 0},  {"unavailable", 999, false, 0},
        {"conflict", 500, true, 0},   {"unavailable", 1000, true, 2}, {"unavailable", 1500, false, 0},
        {"conflict", 1499, false, 0}, {"conflict", 1500, true, 1},    {"unavailable", 5000, true, 1},
    };
    // Kinds do not share a window: "conflict" is written at 500 while "unavailable" is held back.
    // The latter loses its lines at 10 and 999, hence the 2 told at 1000.
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.kind) + " at " + std::to_string(s.atMs));
        // No step expects 99, so a written line that leaves the count unset fails.
        uint64_t leftOut = 99;
        EXPECT_EQ(log.Allow(s.kind, s.atMs, leftOut), s.written);
        if (s.written) {
            EXPECT_EQ(leftOut, s.leftOut);
        }
    }
}

}  // namespace
