// A database written by an older schema, opened by this server: every account, session, coin,
// room and story line is there, read through the API as the older server answered it, and the
// game goes on. The fixtures in upgrade/ were made by the server of that schema (their headers
// say how); each store's run loads its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ServerProcess.h"
#include "TestDatabase.h"
#include "tests/support/TempFolder.h"

namespace servertest {
namespace {

using json = nlohmann::ordered_json;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The index of the fixture's player with `id`, or the number of players.
size_t PlayerOf(const json& expected, const json& id) {
    size_t i = 0;
    while (i < expected["profiles"].size() && expected["profiles"][i]["id"] != id) ++i;
    return i;
}

TEST(Upgrade, ADatabaseOfTheSchemaBeforeOpensWithEverythingInIt) {
    const std::string fixture = std::string(VELMORA_SOURCE_DIR "/tests/server/upgrade/") +
                                (TestDatabase::Postgres() ? "pg-v3" : "sqlite-v2");
    const std::string sql = ReadText(fixture + ".sql");
    const json expected = json::parse(ReadText(fixture + ".json"), nullptr, false);
    ASSERT_FALSE(sql.empty()) << fixture;
    ASSERT_TRUE(expected.is_object()) << fixture;

    support::TempFolder folder("velmora-upgrade");
    ASSERT_TRUE(folder.Ok());
    const std::string dir = folder.Path();
    {
        TestDatabase db(dir);
        std::string error;
        ASSERT_TRUE(db.Exec(sql, &error)) << error;
        // The fixture's sessions were last used when it was made: brought to now, so that the
        // idle limit does not end them as the fixture ages.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        ASSERT_TRUE(db.Exec("UPDATE sessions SET last_used_ms = " + std::to_string(now), &error)) << error;

        ServerProcess server;
        ASSERT_TRUE(server.Launch(db.Address())) << "velmora-server did not start on the older database";
        const json& tokens = expected["tokens"];
        for (size_t i = 0; i < tokens.size(); ++i) {
            SCOPED_TRACE("player " + std::to_string(i));
            const std::string token = tokens[i];
            ServerProcess::Answer me = server.Call("GET", "/api/me", nullptr, token);
            ASSERT_EQ(me.status, 200) << "the session was not kept";
            EXPECT_EQ(me.body["profile"], expected["profiles"][i]);
            ServerProcess::Answer wallet = server.Call("GET", "/api/wallet", nullptr, token);
            ASSERT_EQ(wallet.status, 200);
            EXPECT_EQ(wallet.body["ledger"], expected["ledgers"][i]);
        }
        // The rooms, as their hosts saw them (a running game's deadline is new on every start).
        for (const json& room : expected["rooms"]) {
            SCOPED_TRACE(room["id"].get<std::string>());
            size_t host = PlayerOf(expected, room["hostId"]);
            ASSERT_LT(host, tokens.size());
            ServerProcess::Answer read =
                server.Call("GET", "/api/rooms/" + room["id"].get<std::string>(), nullptr, tokens[host]);
            ASSERT_EQ(read.status, 200);
            json found = read.body["room"];
            found.erase("deadline");
            EXPECT_EQ(found, room);
        }
        // And the game goes on from where it was: the player on turn rolls.
        const json& game = expected["rooms"][0];
        ASSERT_EQ(game["status"], "playing");
        ASSERT_EQ(game["phase"], "roll");
        size_t player = PlayerOf(expected, game["players"][game["turn"].get<int>()]["id"]);
        ASSERT_LT(player, tokens.size());
        ServerProcess::Answer rolled =
            server.Call("POST", "/api/rooms/" + game["id"].get<std::string>() + "/action",
                        {{"action", "roll"}}, tokens[player]);
        EXPECT_EQ(rolled.status, 200) << rolled.body.dump();
        EXPECT_GT(rolled.body["room"]["log"].size(), game["log"].size());
        // The tables the schema gained work on the upgraded database: a gift claimed under a
        // key, its repeat answered as kept, and a sign-up counted.
        const std::string claimer = tokens[1];
        const int64_t gold = expected["profiles"][1]["gold"].get<int64_t>();
        for (int i = 0; i < 2; ++i) {
            ServerProcess::Answer claimed =
                ServerProcess::CallPort(server.Port(), "POST", "/api/daily", json::object(), claimer,
                                        {{"Idempotency-Key", "after-upgrade-0001"}});
            EXPECT_EQ(claimed.status, 200) << claimed.body.dump();
            EXPECT_EQ(claimed.body["profile"]["gold"], gold + 20);
        }
        EXPECT_EQ(server.Call("POST", "/api/auth/guest", {{"name", "تازه"}}, "").status, 200);
    }
}

}  // namespace
}  // namespace servertest
