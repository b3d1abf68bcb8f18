// Private rooms, matchmaking, solo games, leaving and who may read a room.
#include <regex>
#include <set>

#include "ServerHarness.h"

namespace servertest {
namespace {

using RoomsTest = ServerTest;

// Keys a room must carry even in the lobby. The check is for presence alone: a null value passes,
// and a key not listed here fails nothing.
const char* kRoomKeys[] = {"id",    "status",    "public", "password", "hostId",   "fee",     "players",
                           "turn",  "turnCount", "pot",    "phase",    "offered",  "auction", "trade",
                           "diceA", "diceB",     "deeds",  "log",      "winnerId", "deadline"};

TEST_F(RoomsTest, CreateGivesALobbyWithCodeAndPassword) {
    std::string host = SignUp("میزبان");
    Reply r = Post("/api/rooms", {{"mode", "classic"}, {"fee", 25}, {"public", false}}, host);
    ASSERT_EQ(r.status, 200) << r.text;
    const json& room = r.body["room"];
    for (const char* key : kRoomKeys) EXPECT_TRUE(room.contains(key)) << key;
    // regex_match takes the whole string, so the code is exactly eight capitals and the password
    // exactly six digits, leading zeros included.
    EXPECT_TRUE(std::regex_match(room["id"].get<std::string>(), std::regex("[A-Z]{8}")));
    EXPECT_TRUE(std::regex_match(room["password"].get<std::string>(), std::regex("[0-9]{6}")));
    EXPECT_EQ(room["status"], "lobby");
    EXPECT_EQ(room["public"], false);
    EXPECT_EQ(room["fee"], 25);
    EXPECT_EQ(room["hostId"], Id(host));
    // Comparing the whole array pins one player with these keys and no others. The name in the
    // text must stay the one given to SignUp above.
    EXPECT_EQ(room["players"], json::parse(R"([{"id":")" + Id(host) +
                                           R"(","name":"میزبان","out":false,"cash":0,"position":0}])"));
    EXPECT_TRUE(room["log"].is_array());
    EXPECT_FALSE(r.body.contains("board"));  // no board before the game
    // The lobby is the player's room from now on; no coins are taken yet.
    EXPECT_EQ(Me(host)["room"]["id"], room["id"]);
    // The fee of 25 is only written in the room so far, so the balance is still the full 100 of a
    // new account.
    EXPECT_EQ(Gold(host), 100);
}

TEST_F(RoomsTest, CodesAndPasswordsDiffer) {
    std::set<std::string> codes, passwords;
    for (int i = 0; i < 8; ++i) {
        json room = PrivateRoom(SignUp("بازیکن"), {}, 0);
        codes.insert(room["id"].get<std::string>());
        passwords.insert(room["password"].get<std::string>());
    }
    EXPECT_EQ(codes.size(), 8u);
    // Eight rooms make 28 pairs over a million possible passwords, so one chance repeat is let
    // pass. Codes get no such allowance, because a join finds its room by the code.
    EXPECT_GE(passwords.size(), 7u);
}

TEST_F(RoomsTest, JoinNeedsTheRightPasswordAndASeat) {
    std::string host = SignUp("الف");
    json room = PrivateRoom(host, {}, 10);
    std::string id = room["id"], password = room["password"];
    // Picks a password that cannot be the right one, even when the room happened to get 000000.
    std::string wrong = password == "000000" ? "111111" : "000000";

    std::string guest = SignUp("ب");
    Reply bad = Post("/api/join", {{"roomId", id}, {"password", wrong}}, guest);
    EXPECT_EQ(bad.status, 403);
    EXPECT_FALSE(bad.Error().empty());
    EXPECT_TRUE(Me(guest)["room"].is_null());
    // An unknown code reads the same as a wrong password.
    Reply unknown = Post("/api/join", {{"roomId", "ZZZZZZZZ"}, {"password", password}}, guest);
    EXPECT_EQ(unknown.status, 403);
    EXPECT_EQ(unknown.Error(), bad.Error());

    // The code in small letters works too.
    std::string lower = id;
    // This shift is right for capitals only, which the code is made of: 'Q' becomes 'q'.
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    Reply good = Post("/api/join", {{"roomId", lower}, {"password", password}}, guest);
    ASSERT_EQ(good.status, 200) << good.text;
    EXPECT_EQ(good.body["room"]["id"], id);
    EXPECT_EQ(good.body["room"]["players"].size(), 2u);

    // Joining twice changes nothing.
    EXPECT_EQ(
        Post("/api/join", {{"roomId", id}, {"password", password}}, guest).body["room"]["players"].size(),
        2u);

    // These two take the third and fourth seats. If the repeated join above had used up a seat,
    // the second of them would be refused.
    for (const char* name : {"پ", "ت"})
        EXPECT_EQ(Post("/api/join", {{"roomId", id}, {"password", password}}, SignUp(name)).status, 200);
    Reply full = Post("/api/join", {{"roomId", id}, {"password", password}}, SignUp("ث"));
    // The password is right and the four seats are taken, so the refusal is a conflict (409) and
    // not the 403 of a wrong guess.
    EXPECT_EQ(full.status, 409);
    EXPECT_FALSE(full.Error().empty());
}

TEST_F(RoomsTest, RepeatedWrongPasswordsAreRefusedForAWhile) {
    std::string host = SignUp("الف");
    json room = PrivateRoom(host, {}, 0);
    std::string id = room["id"], password = room["password"];
    std::string wrong = password == "000000" ? "111111" : "000000";

    // One player guessing: after five misses even the right password is refused.
    std::string guesser = SignUp("حدس");
    // The fifth miss itself still reads as a plain wrong password; the limit shows from the sixth
    // try on.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Post("/api/join", {{"roomId", id}, {"password", wrong}}, guesser).status, 403);
    Reply blocked = Post("/api/join", {{"roomId", id}, {"password", password}}, guesser);
    // The right password gets 429 too, so the count of misses is looked at before the password can
    // let anyone in.
    EXPECT_EQ(blocked.status, 429);
    EXPECT_FALSE(blocked.Error().empty());
    // The misses are the database's: a restart forgets none.
    Restart();
    EXPECT_EQ(Post("/api/join", {{"roomId", id}, {"password", password}}, guesser).status, 429);
}

// Calls Join directly inside a change, with the address as an argument, so that one test can play
// players from many addresses. The steps build on each other: the player of step 1 is the invitee
// of step 2.
TEST_F(RoomsTest, GuessesCountPerAddressAndNeverLockTheRoom) {
    // The join as sent from `address`: its status.
    auto join = [&](const std::string& token, const std::string& code, const std::string& password,
                    const std::string& address) {
        std::string accountId = Id(token);
        // Only success or the refusal leaves the change; the joined room itself is dropped, since
        // the test needs no more than a status.
        server::Writer::Applied applied = Submit([&](server::Change& change) -> server::Status {
            auto joined = Parts().rooms->Join(change, accountId, code, password, address);
            return joined ? server::Success() : server::Status(joined.Error());
        });
        // Two results are nested here. The outer one says whether the change was applied at all,
        // and its failure becomes 500 so that it cannot pass for one of the expected 403 or 429;
        // the inner one is the answer of Join.
        if (!applied) return 500;
        return applied.Value() ? 200 : applied.Value().Error().status;
    };
    std::string host = SignUp("میزبان");
    json room = PrivateRoom(host, {}, 0);
    std::string id = room["id"], password = room["password"];
    std::string wrong = password == "000000" ? "111111" : "000000";

    // 1. Codes that could not exist are refused and not counted, however many come.
    std::string player = SignUp("بازیکن");
    // The last code has the right length and nothing but capitals, yet it must be refused
    // uncounted like the others. Five codes tried ten times make 50 refusals for one player on one
    // address, more than the 5 misses a player gets and the 30 an address gets.
    for (const std::string& code : {std::string(60000, 'Q'), std::string("ABC"), std::string("ABCDEFG1"),
                                    std::string("ABCDEFGHI"), std::string("IIIIIIII")})
        for (int i = 0; i < 10; ++i) EXPECT_EQ(join(player, code, wrong, "10.0.0.1"), 403) << code.size();

    // 2. Strangers on many addresses guess wrong: the invitee still gets in.
    for (int a = 0; a < 4; ++a)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(join(SignUp("غریبه"), id, wrong, "10.0.1." + std::to_string(a)), 403);
    // Twenty wrong guesses have hit this room by now, from four addresses with five each. Getting
    // in shows that they do not add up against the room, and that the 50 tries of step 1 left no
    // count on this player or on 10.0.0.1.
    EXPECT_EQ(join(player, id, password, "10.0.0.1"), 200);

    // 3. Many accounts on one address share its count: past 30 misses a fresh account
    //    from there is refused, the right password too; other addresses are not.
    json other = PrivateRoom(SignUp("میزبان"), {}, 0);
    // Each guess comes from a new account, so no account has more than one miss and only the
    // address can reach its limit. The 30th miss is still a 403.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(join(SignUp("حدس"), other["id"], wrong, "10.0.2.1"), 403);
    EXPECT_EQ(join(SignUp("حدس"), other["id"], other["password"], "10.0.2.1"), 429);
    // Same room and same password as the line before, from another address: the refusal belongs to
    // the address, not to the room.
    EXPECT_EQ(join(SignUp("دوست"), other["id"], other["password"], "10.0.2.2"), 200);
}

TEST_F(RoomsTest, APlayerOpensOnlySoManyRoomsAMinute) {
    options.roomsPerMinute = 3;
    Restart();
    std::string player = SignUp("سازنده");
    // Private, public and solo rooms all count; leaving does not give one back.
    for (const char* verb : {"rooms", "match", "solo"}) {
        Reply made = Post(std::string("/api/") + verb, {{"mode", "quick"}, {"fee", 0}}, player);
        ASSERT_EQ(made.status, 200) << verb << made.text;
        // Without leaving, the next request would be refused with 409 for already being in a room
        // and would say nothing about the limit.
        EXPECT_EQ(Post("/api/rooms/" + made.body["room"]["id"].get<std::string>() + "/leave", json::object(),
                       player)
                      .status,
                  200);
    }
    // Taken after the three rooms are made and left, so the comparison below covers the refused
    // requests alone: they must write nothing, not even a further count.
    std::string before = DumpDatabase();
    for (const char* verb : {"rooms", "match", "solo"}) {
        Reply refused = Post(std::string("/api/") + verb, {{"mode", "quick"}, {"fee", 0}}, player);
        EXPECT_EQ(refused.status, 429) << verb;
        EXPECT_FALSE(refused.Error().empty());
    }
    EXPECT_EQ(DumpDatabase(), before);
    // Another player is not held back.
    EXPECT_EQ(Post("/api/solo", {{"mode", "quick"}}, SignUp("دیگری")).status, 200);
    // The database counts them: a restart forgets none.
    Restart();
    // Holds only while the minute that the first three rooms count in is still running, so slow
    // steps must not be put before it.
    EXPECT_EQ(Post("/api/solo", {{"mode", "quick"}}, player).status, 429);
}

TEST_F(RoomsTest, OnlyTheHostStartsAndOnlyWithTwo) {
    std::string host = SignUp("میزبان"), guest = SignUp("مهمان");
    json room = PrivateRoom(host, {}, 10);
    std::string id = room["id"];
    // The host may start but is alone, so this is a conflict with the state of the room (409). The
    // guest below is refused for who they are (403), although two are seated by then.
    Reply alone = Post("/api/rooms/" + id + "/start", json::object(), host);
    EXPECT_EQ(alone.status, 409);
    EXPECT_FALSE(alone.Error().empty());

    ASSERT_EQ(Post("/api/join", {{"roomId", id}, {"password", room["password"]}}, guest).status, 200);
    Reply notHost = Post("/api/rooms/" + id + "/start", json::object(), guest);
    EXPECT_EQ(notHost.status, 403);
    EXPECT_FALSE(notHost.Error().empty());

    Reply started = Post("/api/rooms/" + id + "/start", json::object(), host);
    ASSERT_EQ(started.status, 200) << started.text;
    EXPECT_EQ(started.body["room"]["status"], "playing");
    // Two entries of 10 coins.
    EXPECT_EQ(started.body["room"]["pot"], 20);
    ASSERT_TRUE(started.body["board"].is_array());
    EXPECT_EQ(started.body["board"].size(), 40u);
    // Each tile's index is its place in the array, from 0 to 39.
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(started.body["board"][i]["index"], i);
    // Both paid into the pot, with the room named in the ledger.
    for (const std::string& t : {host, guest}) {
        EXPECT_EQ(Gold(t), 90);
        // The ledger lists the newest entry first, and a payment is a negative amount: 100 - 10
        // leaves the 90 checked above.
        json newest = Get("/api/wallet", t).body["ledger"][0];
        EXPECT_EQ(newest["reason"], "entry:" + id);
        EXPECT_EQ(newest["amount"], -10);
    }
    // The same host with the same two players: what refuses the second start is that the game is
    // already running.
    EXPECT_EQ(Post("/api/rooms/" + id + "/start", json::object(), host).status, 409);
}

// Brings one account down to zero coins by playing, then tries each way into a room that costs
// something.
TEST_F(RoomsTest, TooFewCoinsAreRefused) {
    std::string poor = SignUp("کم‌سکه");
    // Spend the welcome gift: four rooms of 25 coins each.
    for (int i = 0; i < 4; ++i) {
        // A new host each round, because the one before has not left the room that was started.
        std::string host = SignUp("میزبان");
        json room = PrivateRoom(host, {poor}, 25);
        ASSERT_EQ(Post("/api/rooms/" + room["id"].get<std::string>() + "/start", json::object(), host).status,
                  200);
        EveryoneHasPlayed(room["id"]);
        // The player has to be out of this room before the next round can seat them. The entry is
        // not paid back on leaving: four times 25 uses up the 100 coins.
        ASSERT_EQ(Post("/api/rooms/" + room["id"].get<std::string>() + "/leave", json::object(), poor).status,
                  200);
    }
    EXPECT_EQ(Gold(poor), 0);
    Reply create = Post("/api/rooms", {{"mode", "quick"}, {"fee", 10}, {"public", false}}, poor);
    EXPECT_EQ(create.status, 409);
    EXPECT_FALSE(create.Error().empty());
    // The request names no fee, but a public room takes 10 coins.
    EXPECT_EQ(Post("/api/match", {{"mode", "quick"}}, poor).status, 409);
    json room = PrivateRoom(SignUp("میزبان"), {}, 10);
    // Code and password are right, so the 409 is about the coins. It comes at the join already,
    // though a fee is only collected when the game starts.
    EXPECT_EQ(Post("/api/join", {{"roomId", room["id"]}, {"password", room["password"]}}, poor).status, 409);
    // A free room and a solo game need no coins.
    EXPECT_EQ(Post("/api/solo", {{"mode", "quick"}}, poor).status, 200);
}

TEST_F(RoomsTest, APlayerIsInOneRunningRoomAtATime) {
    std::string player = SignUp("یکتا");
    json room = PrivateRoom(player, {}, 0);
    // The first element spells out its type so that the braced ones after it can convert to it.
    // The player still has 100 coins, so none of these can be refused for lack of them.
    for (auto [path, body] :
         {std::pair<std::string, json>{"/api/rooms", {{"mode", "quick"}, {"fee", 0}, {"public", false}}},
          {"/api/solo", {{"mode", "quick"}}},
          {"/api/match", {{"mode", "quick"}}}}) {
        Reply r = Post(path, body, player);
        EXPECT_EQ(r.status, 409) << path;
        EXPECT_FALSE(r.Error().empty());
    }
    json other = PrivateRoom(SignUp("دیگری"), {}, 0);
    // The right password is sent, so the refusal can only come from the room the player already
    // sits in. That room is still a lobby, which counts as much as a game under way.
    EXPECT_EQ(Post("/api/join", {{"roomId", other["id"]}, {"password", other["password"]}}, player).status,
              409);
    EXPECT_EQ(Me(player)["room"]["id"], room["id"]);
}

TEST_F(RoomsTest, LeavingALobbyPassesTheHostOnAndCancelsAnEmptyRoom) {
    std::string host = SignUp("میزبان"), guest = SignUp("مهمان");
    json room = PrivateRoom(host, {guest}, 0);
    std::string id = room["id"];
    // The host goes first while the guest stays, so the room must outlive its host and find a new
    // one.
    Reply left = Post("/api/rooms/" + id + "/leave", json::object(), host);
    ASSERT_EQ(left.status, 200);
    EXPECT_TRUE(left.body["room"].is_null());
    EXPECT_TRUE(Me(host)["room"].is_null());
    json now = Me(guest)["room"];
    EXPECT_EQ(now["hostId"], Id(guest));
    EXPECT_EQ(now["players"].size(), 1u);
    // Someone who left reads the room no more.
    EXPECT_EQ(Get("/api/rooms/" + id, host).status, 404);

    // The last member leaves and the room is cancelled but not forgotten: the join below gets 409,
    // where a code that names no room would get 403.
    ASSERT_EQ(Post("/api/rooms/" + id + "/leave", json::object(), guest).status, 200);
    EXPECT_TRUE(Me(guest)["room"].is_null());
    // The cancelled room takes nobody in.
    EXPECT_EQ(Post("/api/join", {{"roomId", id}, {"password", room["password"]}}, SignUp("دیر")).status, 409);
}

TEST_F(RoomsTest, OnlyMembersReadOrActInARoom) {
    std::string host = SignUp("میزبان"), guest = SignUp("مهمان"), stranger = SignUp("غریبه");
    json room = PrivateRoom(host, {guest}, 0);
    std::string id = room["id"];
    // With the game under way, the 404 for the stranger's move cannot be put down to a lobby that
    // has no moves yet.
    ASSERT_EQ(Post("/api/rooms/" + id + "/start", json::object(), host).status, 200);
    EXPECT_EQ(Get("/api/rooms/" + id, guest).status, 200);
    Reply read = Get("/api/rooms/" + id, stranger);
    EXPECT_EQ(read.status, 404);
    EXPECT_FALSE(read.Error().empty());
    // Searches the raw text of the refusal, so the password may not turn up under any key or in
    // the message.
    EXPECT_EQ(read.text.find(room["password"].get<std::string>()), std::string::npos);
    // A stranger gets 404 for every request, even for the start, where a member who is not the
    // host gets 403. The answer does not tell them that the room exists.
    EXPECT_EQ(Post("/api/rooms/" + id + "/action", {{"action", "roll"}}, stranger).status, 404);
    EXPECT_EQ(Post("/api/rooms/" + id + "/leave", json::object(), stranger).status, 404);
    EXPECT_EQ(Post("/api/rooms/" + id + "/start", json::object(), stranger).status, 404);
}

TEST_F(RoomsTest, MatchmakingFillsAPublicRoomAndStartsIt) {
    // Four players: the room starts at once, each paying 10 coins.
    std::vector<std::string> players;
    std::string roomId;
    // The first player opens the room and the next three must be put into the same one. Two
    // players already set off the short wait before a start, so the loop has to be done before
    // that wait ends, or a lobby status would read as playing too early.
    for (int i = 0; i < 4; ++i) {
        players.push_back(SignUp("عمومی"));
        Reply r = Post("/api/match", {{"mode", "quick"}}, players.back());
        ASSERT_EQ(r.status, 200) << r.text;
        EXPECT_EQ(r.body["room"]["public"], true);
        EXPECT_EQ(r.body["room"]["fee"], 10);
        if (i == 0) roomId = r.body["room"]["id"];
        EXPECT_EQ(r.body["room"]["id"], roomId);
        // The fourth player's own answer already says playing: filling the last seat starts the
        // game within that request and leaves nothing to the timer.
        EXPECT_EQ(r.body["room"]["status"], i < 3 ? "lobby" : "playing");
    }
    json room = Me(players[0])["room"];
    // Four entries of 10 coins, taken from each balance at the start: 100 - 10 = 90.
    EXPECT_EQ(room["pot"], 40);
    for (const auto& p : players) EXPECT_EQ(Gold(p), 90);

    // A public room cannot be joined with a code.
    EXPECT_EQ(Post("/api/join", {{"roomId", roomId}, {"password", ""}}, SignUp("کد")).status, 403);

    // Modes are matched apart; a fifth player opens a new room.
    std::string classic = SignUp("کلاسیک");
    EXPECT_NE(Post("/api/match", {{"mode", "classic"}}, classic).body["room"]["id"], roomId);
}

TEST_F(RoomsTest, APublicRoomWithTwoStartsAfterAShortWait) {
    std::string a = SignUp("اول"), b = SignUp("دوم");
    std::string id = Post("/api/match", {{"mode", "classic"}}, a).body["room"]["id"];
    Reply second = Post("/api/match", {{"mode", "classic"}}, b);
    ASSERT_EQ(second.body["room"]["id"], id);
    EXPECT_EQ(second.body["room"]["status"], "lobby");
    // The second player's answer still showed a lobby and nobody sends a start, so the change has
    // to come from the server's own timer.
    json room = WaitForRoom(a, id, [](const json& r) { return r["status"] == "playing"; });
    // Two entries of 10 coins; the empty seats are neither filled nor paid for.
    EXPECT_EQ(room["pot"], 20);
    EXPECT_EQ(room["players"].size(), 2u);
}

TEST_F(RoomsTest, APublicLobbyLeftWithOnePlayerWaits) {
    options.matchWaitSeconds = 1;
    std::string a = SignUp("اول"), b = SignUp("دوم");
    std::string id = Post("/api/match", {{"mode", "quick"}}, a).body["room"]["id"];
    ASSERT_EQ(Post("/api/match", {{"mode", "quick"}}, b).status, 200);
    ASSERT_EQ(Post("/api/rooms/" + id + "/leave", json::object(), b).status, 200);
    // Sleeps 1.5 seconds, longer than the wait of one second asked for above, so that a start
    // planned while both were seated would have come due. The room must still be a lobby and the
    // entry unpaid.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Get("/api/rooms/" + id, a).body["room"]["status"], "lobby");
    EXPECT_EQ(Gold(a), 100);
}

TEST_F(RoomsTest, SoloStartsAtOnceWithTwoComputerPlayersForFree) {
    std::string player = SignUp("تنها");
    Reply r = Post("/api/solo", {{"mode", "quick"}}, player);
    ASSERT_EQ(r.status, 200) << r.text;
    const json& room = r.body["room"];
    EXPECT_EQ(room["status"], "playing");
    // The player and two computer players, with the player in the first seat.
    ASSERT_EQ(room["players"].size(), 3u);
    EXPECT_EQ(room["players"][0]["id"], Id(player));
    EXPECT_EQ(room["pot"], 0);
    EXPECT_EQ(room["fee"], 0);
    EXPECT_EQ(r.body["board"].size(), 40u);
    EXPECT_EQ(Gold(player), 100);
    // The one ledger row was there before the game: a free game adds no entry, not even one of
    // zero coins.
    EXPECT_EQ(Get("/api/wallet", player).body["ledger"].size(), 1u);
}

TEST_F(RoomsTest, LeavingASoloGameCancelsIt) {
    std::string player = SignUp("تنها");
    std::string id = Post("/api/solo", {{"mode", "classic"}}, player).body["room"]["id"];
    Reply left = Post("/api/rooms/" + id + "/leave", json::object(), player);
    ASSERT_EQ(left.status, 200);
    EXPECT_TRUE(left.body["room"].is_null());
    // The results stay readable for the player; the home document leaves the room out.
    Reply read = Get("/api/rooms/" + id, player);
    // Leaving a lobby ends the right to read it (404), but someone who leaves a solo game under
    // way keeps reading the cancelled room.
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.body["room"]["status"], "cancelled");
    EXPECT_TRUE(Me(player)["room"].is_null());
    // A cancelled game no longer holds the player, so a new one opens instead of the 409 that a
    // running room would cause.
    EXPECT_EQ(Post("/api/solo", {{"mode", "quick"}}, player).status, 200);
}

}  // namespace
}  // namespace servertest
