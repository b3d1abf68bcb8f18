// Games: actions, time passing, endings, prizes and refunds, and a restart mid-game.
#include <chrono>
#include <mutex>
#include <thread>

#include "ServerHarness.h"
#include "server/api/Documents.h"
#include "server/core/Clock.h"

namespace servertest {
namespace {

// Groups the tests that restart the server, age or damage its stored rows, or run it with
// shortened times. New options take effect when a server starts, so such tests change them between
// StopServer and StartServer, or before Restart. Accounts, gold and rooms are expected to come
// back from the database after that.
class GameTest : public ServerTest {
  protected:
    // Stops the server, damages every stored game so that it cannot be read back, starts again.
    void RestartWithUnreadableGames() {
        // The rows are edited while no server is running, so a live one cannot write its own copy
        // of a room over the damage.
        StopServer();
        // Just the game part is replaced, and by valid JSON, so status, members and fee can still
        // be read. There is no WHERE, so every room is hit. A failed ASSERT returns from this
        // helper alone and leaves the server stopped, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(Db().Exec(
            TestDatabase::Postgres()
                ? "UPDATE rooms SET data = jsonb_set(data::jsonb, '{game}', '{\"broken\":true}')::text"
                : "UPDATE rooms SET data = json_set(data, '$.game', json('{\"broken\":true}'))"));
        StartServer();
    }
};

// A started private game of two; answers {roomId, token of the player on turn, the other}.
struct TwoPlayerGame {
    std::string id, onTurn, waiting;
};

// Fixture for games that are started at once and played over the API, without waiting for time to
// pass.
class TwoPlayers : public ServerTest {
  protected:
    // Signs up two players, has the first host a private room and starts it. With a fee, each
    // begins the game with that much less than the 100 gold of a new account: a fee of 25 leaves
    // 75 each and a pot of 50.
    TwoPlayerGame StartGame(int fee) {
        std::string a = SignUp("آرمان"), b = SignUp("بردیا");
        json room = PrivateRoom(a, {b}, fee);
        TwoPlayerGame g;
        g.id = room["id"];
        Reply started = Post("/api/rooms/" + g.id + "/start", json::object(), a);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(started.status, 200) << started.text;
        int turn = started.body["room"]["turn"];
        // The turn is a seat index. The host holds seat 0 and the guest seat 1, so turn 0 means a
        // is to act.
        g.onTurn = turn == 0 ? a : b;
        g.waiting = turn == 0 ? b : a;
        return g;
    }
};

TEST_F(TwoPlayers, ActionsGoToTheEngineAndOnlyThePlayerOnTurnMayRoll) {
    TwoPlayerGame g = StartGame(0);
    Reply early = Post("/api/rooms/" + g.id + "/action", {{"action", "roll"}}, g.waiting);
    // A refusal has to be a 4xx with a message; a 5xx would mean that the wrong player's move
    // broke something in the server.
    EXPECT_GE(early.status, 400);
    EXPECT_LT(early.status, 500);
    EXPECT_FALSE(early.Error().empty());

    Reply rolled = Post("/api/rooms/" + g.id + "/action", {{"action", "roll"}}, g.onTurn);
    ASSERT_EQ(rolled.status, 200) << rolled.text;
    const json& room = rolled.body["room"];
    EXPECT_GE(room["diceA"].get<int>(), 1);
    EXPECT_GE(room["diceB"].get<int>(), 1);
    EXPECT_EQ(rolled.body["board"].size(), 40u);
    // The other player's poll sees the same roll.
    json seen = Get("/api/rooms/" + g.id, g.waiting).body["room"];
    EXPECT_EQ(seen["diceA"], room["diceA"]);
    EXPECT_EQ(seen["log"], room["log"]);

    Reply unknown = Post("/api/rooms/" + g.id + "/action", {{"action", "teleport"}}, g.onTurn);
    EXPECT_GE(unknown.status, 400);
    EXPECT_LT(unknown.status, 500);
}

TEST_F(TwoPlayers, EachPublishedVersionOfARoomIsWrittenOutOnceForAllItsReaders) {
    TwoPlayerGame g = StartGame(0);
    // Held to the end of the test, so that this version and its text outlive the publishing of the
    // next one and can still be compared with it.
    std::shared_ptr<const server::Room> first = Parts().state.FindRoom(g.id);
    std::string polled = Get("/api/rooms/" + g.id, g.waiting).text;
    const std::string& text = first->text->Record(*first);
    // The answer carries more than the record, so the text is looked for inside it. A match needs
    // the same bytes in the same key order, not merely equal JSON.
    EXPECT_NE(polled.find(text), std::string::npos);
    // Every reader of this version gets those same bytes.
    Get("/api/rooms/" + g.id, g.onTurn);
    // Addresses are compared, not contents: an equal string written out a second time would fail
    // here.
    EXPECT_EQ(&Parts().state.FindRoom(g.id)->text->Record(*first), &text);
    // A change publishes a new version with a text of its own.
    ASSERT_EQ(Post("/api/rooms/" + g.id + "/action", {{"action", "roll"}}, g.onTurn).status, 200);
    std::shared_ptr<const server::Room> second = Parts().state.FindRoom(g.id);
    ASSERT_NE(second, first);
    EXPECT_NE(second->text->Record(*second), text);
    // Parsing and dumping puts the freshly written record into the form that dump gives, and the
    // kept text must equal that byte for byte.
    EXPECT_EQ(second->text->Record(*second), json::parse(server::RoomRecordText(*second)).dump());
}

TEST_F(TwoPlayers, SurrenderGivesThePotToTheOther) {
    TwoPlayerGame g = StartGame(25);
    // Without this the leaver might not have had a turn, and the game would be cancelled and
    // refunded instead of paying a prize.
    EveryoneHasPlayed(g.id);
    Reply left = Post("/api/rooms/" + g.id + "/leave", json::object(), g.waiting);
    ASSERT_EQ(left.status, 200) << left.text;
    EXPECT_TRUE(left.body["room"].is_null());

    json room = Get("/api/rooms/" + g.id, g.onTurn).body["room"];
    EXPECT_EQ(room["status"], "ended");
    EXPECT_EQ(room["winnerId"], Id(g.onTurn));
    // Both paid 25 out of 100. The winner gets the pot of 50, so 75 + 50 = 125, and the leaver
    // stays at 75.
    EXPECT_EQ(Gold(g.onTurn), 125);
    EXPECT_EQ(Gold(g.waiting), 75);
    // The ledger lists the newest entry first, so index 0 is the prize.
    json newest = Get("/api/wallet", g.onTurn).body["ledger"][0];
    EXPECT_EQ(newest["reason"], "prize:" + g.id);
    EXPECT_EQ(newest["amount"], 50);

    // Home leaves the ended room out; the room itself still answers for the results.
    EXPECT_TRUE(Me(g.onTurn)["room"].is_null());
    Reply results = Get("/api/rooms/" + g.id, g.onTurn);
    EXPECT_EQ(results.status, 200);
    EXPECT_EQ(results.body["board"].size(), 40u);
    // Leaving an ended room only forgets it, and a new game can begin.
    EXPECT_EQ(Post("/api/rooms/" + g.id + "/leave", json::object(), g.onTurn).status, 200);
    // Unchanged, so leaving after the end does not pay the prize a second time.
    EXPECT_EQ(Gold(g.onTurn), 125);
    EXPECT_EQ(Post("/api/solo", {{"mode", "quick"}}, g.onTurn).status, 200);
}

TEST_F(TwoPlayers, AGameThatEndsBeforeEveryoneHadATurnIsCancelledAndRefunded) {
    // Fresh guests join, the host starts, the guests leave before their turns: no prize.
    std::string host = SignUp("میزبان");
    std::vector<std::string> guests{SignUp("یک"), SignUp("دو"), SignUp("سه")};
    json room = PrivateRoom(host, guests, 25);
    std::string id = room["id"];
    ASSERT_EQ(Post("/api/rooms/" + id + "/start", json::object(), host).status, 200);
    // The guests leave one after another, and the last departure leaves the host alone, which ends
    // the game.
    for (const std::string& g : guests)
        EXPECT_EQ(Post("/api/rooms/" + id + "/leave", json::object(), g).status, 200);
    EXPECT_EQ(Get("/api/rooms/" + id, host).body["room"]["status"], "cancelled");
    EXPECT_EQ(Gold(host), 100);
    for (const std::string& g : guests) EXPECT_EQ(Gold(g), 100);

    // Once every loser has had a turn, the same ending pays.
    TwoPlayerGame g = StartGame(25);
    // The roll counts as the turn of the player who then leaves. The winner has not acted yet, and
    // that does not stop the prize: 75 + 50 = 125.
    Reply rolled = Post("/api/rooms/" + g.id + "/action", {{"action", "roll"}}, g.onTurn);
    ASSERT_EQ(rolled.status, 200);
    EXPECT_EQ(Post("/api/rooms/" + g.id + "/leave", json::object(), g.onTurn).status, 200);
    EXPECT_EQ(Get("/api/rooms/" + g.id, g.waiting).body["room"]["status"], "ended");
    EXPECT_EQ(Gold(g.waiting), 125);
}

TEST_F(TwoPlayers, ATieSplitsThePotAndTheOddCoinGoesToTheFirstSeat) {
    std::string a = SignUp("الف"), b = SignUp("ب"), c = SignUp("پ");
    json room = PrivateRoom(a, {b, c}, 25);
    std::string id = room["id"];
    ASSERT_EQ(Post("/api/rooms/" + id + "/start", json::object(), a).status, 200);
    EveryoneHasPlayed(id);
    // The game ends with the first two seats level.
    server::Writer::Applied ended = Submit([&](server::Change& change) {
        server::Room* r = change.EditRoom(id);
        // Settle works from the phase and the winners, so both are set before it is called.
        // Winners are seat indexes: 0 is a, 1 is b.
        r->game->phase = rules::Phase::Over;
        r->game->winners = {0, 1};
        Parts().rooms->Settle(change, *r);
        return server::Success();
    });
    // Two results are nested: the outer one tells whether the change went through, the inner one
    // is the status that the lambda returned. The inner one is read only if the outer one is good.
    ASSERT_TRUE(ended.Ok() && ended.Value().Ok());
    // Three fees of 25 make a pot of 75. Halved, that is 37 each with 1 left over, which goes to
    // seat 0.
    EXPECT_EQ(Gold(a), 75 + 38);
    EXPECT_EQ(Gold(b), 75 + 37);
    EXPECT_EQ(Gold(c), 75);
    EXPECT_EQ(Get("/api/rooms/" + id, a).body["room"]["status"], "ended");
}

TEST_F(GameTest, TimePassesWithoutAnyoneActing) {
    StopServer();
    options.game.turnSeconds = 1;
    StartServer();
    // Both have the same name, which sign-up allows; players are told apart by their ids.
    std::string a = SignUp("غایب"), b = SignUp("غایب");
    json room = PrivateRoom(a, {b}, 0);
    std::string id = room["id"];
    json started = Post("/api/rooms/" + id + "/start", json::object(), a).body["room"];
    std::string firstDeadline = started["deadline"];
    json later = WaitForRoom(
        a, id, [&](const json& r) { return r["deadline"] != firstDeadline; }, 5000);
    // A deadline could move without anything having happened; a changed log shows that the game
    // itself went on.
    EXPECT_NE(later["log"].size(), started["log"].size());
}

TEST_F(GameTest, AQuickGameEndsByItselfAndPaysThePrize) {
    StopServer();
    options.game.turnSeconds = 1;
    options.game.auctionSeconds = 1;
    options.quickTurns = 1;
    StartServer();
    std::string a = SignUp("یک"), b = SignUp("دو");
    json room = PrivateRoom(a, {b}, 10);
    std::string id = room["id"];
    ASSERT_EQ(Post("/api/rooms/" + id + "/start", json::object(), a).status, 200);
    // Waits for any status other than playing, so a game that is wrongly cancelled fails at the
    // check below instead of using up the whole wait.
    json ended = WaitForRoom(
        a, id, [](const json& r) { return r["status"] != "playing"; }, 15000);
    EXPECT_EQ(ended["status"], "ended");
    // Nothing is made or lost: the pot went to the winners.
    EXPECT_EQ(Gold(a) + Gold(b), 200);
    // Prizes are summed over both wallets because the winner is not known beforehand and a tie
    // would split the pot. Either way the entries must add up to two fees of 10.
    int prizes = 0;
    for (const std::string& t : {a, b}) {
        json wallet = Get("/api/wallet", t).body;
        for (const json& e : wallet["ledger"])
            if (e["reason"] == "prize:" + id) prizes += e["amount"].get<int>();
    }
    EXPECT_EQ(prizes, 20);
}

TEST_F(GameTest, EndedRoomsStayAnHourInMemoryAndAWeekInTheDatabase) {
    // Three ended rooms: just now, two hours ago, eight days ago.
    std::string p = SignUp("بایگان");
    std::vector<std::string> ids;
    // One player can make all three rooms in turn, since leaving a solo game ends it and frees the
    // player for the next.
    for (int i = 0; i < 3; ++i) {
        ids.push_back(Post("/api/solo", {{"mode", "quick"}}, p).body["room"]["id"]);
        ASSERT_EQ(Post("/api/rooms/" + ids.back() + "/leave", json::object(), p).status, 200);
    }
    StopServer();
    // Moves a stored room back in time by ms. The end time inside the record and the row's own
    // time columns are shifted together, so that they still agree whichever of them the server
    // goes by.
    auto age = [&](const std::string& id, int64_t ms) {
        std::string by = std::to_string(ms);
        std::string data =
            TestDatabase::Postgres()
                ? "jsonb_set(data::jsonb, '{endedMs}', to_jsonb((data::jsonb->>'endedMs')::bigint - " + by +
                      "))::text"
                : "json_set(data, '$.endedMs', json_extract(data, '$.endedMs') - " + by + ")";
        // PostgreSQL also indexes an ended room by when it ended.
        std::string ended = TestDatabase::Postgres() ? ", ended_ms = ended_ms - " + by : "";
        ASSERT_TRUE(Db().Exec("UPDATE rooms SET updated_ms = updated_ms - " + by + ended +
                              ", data = " + data + " WHERE id = '" + id + "'"));
    };
    age(ids[1], 2 * 3600 * 1000LL);
    // Eight days are 691,200,000 ms, past the week of 604,800,000 ms; the two hours above are past
    // the hour in memory but far within the week.
    age(ids[2], 8 * 24 * 3600 * 1000LL);
    StartServer();
    // Searches the dump of the whole database, so a false answer means that the id is left in no
    // table.
    auto stored = [&](const std::string& id) { return DumpDatabase().find(id) != std::string::npos; };
    // Old rows are purged in the background after the start, so the test polls for up to 20
    // seconds. Running out of time is not an error here; the last check below then fails.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stored(ids[2]) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Get("/api/rooms/" + ids[0], p).status, 200);
    // Answers 404 although its row is still stored, as checked below: a room past its hour is not
    // loaded again.
    EXPECT_EQ(Get("/api/rooms/" + ids[1], p).status, 404);
    EXPECT_EQ(Get("/api/rooms/" + ids[2], p).status, 404);
    EXPECT_TRUE(stored(ids[0]));
    EXPECT_TRUE(stored(ids[1]));
    EXPECT_FALSE(stored(ids[2]));
}

TEST_F(GameTest, ASoloGameEndsWithoutAPrize) {
    StopServer();
    options.game.turnSeconds = 1;
    options.game.auctionSeconds = 1;
    options.quickTurns = 1;
    StartServer();
    std::string p = SignUp("تنها");
    std::string id = Post("/api/solo", {{"mode", "quick"}}, p).body["room"]["id"];
    json ended = WaitForRoom(
        p, id, [](const json& r) { return r["status"] != "playing"; }, 15000);
    EXPECT_EQ(ended["status"], "ended");
    // Still the 100 of a new account: a solo game neither takes a fee nor pays anything.
    EXPECT_EQ(Gold(p), 100);
}

TEST_F(GameTest, ARestartInTheMiddleOfAGameKeepsEverything) {
    std::string a = SignUp("ماندگار"), b = SignUp("پایدار");
    json room = PrivateRoom(a, {b}, 10);
    std::string id = room["id"];
    json started = Post("/api/rooms/" + id + "/start", json::object(), a).body["room"];
    std::string onTurn = started["turn"] == 0 ? a : b;
    // This answer is the snapshot that the room is compared with after the restart, so nobody may
    // act in the room in between. The daily gift below changes gold only.
    json rolled = Post("/api/rooms/" + id + "/action", {{"action", "roll"}}, onTurn).body["room"];
    ASSERT_TRUE(rolled.is_object());
    ASSERT_EQ(Post("/api/daily", json::object(), a).status, 200);

    Restart();
    Reply after = Get("/api/rooms/" + id, a);
    ASSERT_EQ(after.status, 200) << after.text;
    json room2 = after.body["room"];
    EXPECT_EQ(room2["status"], "playing");
    // The deadline is not among these keys, because it is expected to differ.
    for (const char* key : {"players", "turn", "turnCount", "pot", "phase", "diceA", "diceB", "deeds", "log"})
        EXPECT_EQ(room2[key], rolled[key]) << key;
    // The deadline starts afresh from the restart.
    EXPECT_GE(room2["deadline"].get<std::string>(), after.body["serverNow"].get<std::string>());
    // 100 less the fee of 10 plus the daily 20 makes 110; the other player did not claim the gift
    // and has 90.
    EXPECT_EQ(Gold(a), 110);
    EXPECT_EQ(Gold(b), 90);
    EXPECT_EQ(Me(b)["room"]["id"], id);
    // And the game goes on.
    std::string move = rolled["phase"] == "roll"               ? "roll"
                       : rolled["offered"].is_number_integer() ? "auction"
                                                               : "end";
    // The dice decide which move is allowed now: another roll while the phase is still roll, an
    // auction if a deed is on offer, otherwise the end of the turn. The same player acts in each
    // case.
    Reply next = Post("/api/rooms/" + id + "/action", {{"action", move}}, onTurn);
    EXPECT_EQ(next.status, 200) << next.text;
}

TEST_F(GameTest, ALobbyAndItsCodeSurviveARestart) {
    std::string host = SignUp("میزبان");
    json room = PrivateRoom(host, {}, 0);
    Restart();
    // The id and password come from the answer given before the restart, so joining shows that the
    // stored lobby still accepts them.
    Reply joined =
        Post("/api/join", {{"roomId", room["id"]}, {"password", room["password"]}}, SignUp("مهمان"));
    EXPECT_EQ(joined.status, 200) << joined.text;
    EXPECT_EQ(joined.body["room"]["hostId"], Id(host));
}

TEST_F(GameTest, APublicLobbysStartAndItsVersionSurviveARestart) {
    // A wait long enough that the lobby is still waiting once the server is back.
    options.matchWaitSeconds = 60;
    Restart();
    std::string a = SignUp("اول"), b = SignUp("دوم");
    std::string id = Post("/api/match", {{"mode", "classic"}}, a).body["room"]["id"];
    json before = Post("/api/match", {{"mode", "classic"}}, b).body["room"];
    // Both have to be in the same lobby, or the start time checked next would not be that of a
    // lobby with two players waiting.
    ASSERT_EQ(before["id"], id);
    ASSERT_TRUE(before.contains("startsAt")) << before.dump();
    // Read after the second player has joined, as each change publishes a new version. Nothing may
    // touch the lobby from here to the restart.
    int64_t version = Parts().state.FindRoom(id)->version;
    Restart();
    json after = Get("/api/rooms/" + id, a).body["room"];
    EXPECT_EQ(after["status"], "lobby");
    EXPECT_TRUE(after.contains("startsAt")) << after.dump();
    // A shared store keeps the version in the row, and the other instances take a record only
    // from a newer version: the loaded room goes on from it.
    if (Parts().store->Shared()) {
        EXPECT_EQ(Parts().state.FindRoom(id)->version, version);
    }
}

TEST_F(GameTest, AnUnreadableGameIsCancelledAndRefundedOnLoad) {
    std::string a = SignUp("الف"), b = SignUp("ب");
    json room = PrivateRoom(a, {b}, 25);
    std::string id = room["id"];
    ASSERT_EQ(Post("/api/rooms/" + id + "/start", json::object(), a).status, 200);
    ASSERT_NO_FATAL_FAILURE(RestartWithUnreadableGames());
    // The room can still be asked for, because only its game was lost.
    EXPECT_EQ(Get("/api/rooms/" + id, a).body["room"]["status"], "cancelled");
    // The fee of 25 comes back on top of 75, and the refund stands in the ledger as its newest
    // entry.
    EXPECT_EQ(Gold(a), 100);
    EXPECT_EQ(Gold(b), 100);
    EXPECT_EQ(Get("/api/wallet", b).body["ledger"][0]["reason"], "refund:" + id);
}

TEST_F(GameTest, AnEndedGameThatCannotBeReadKeepsItsPrizeAndPaysNothingBack) {
    std::string a = SignUp("برنده"), b = SignUp("بازنده");
    json room = PrivateRoom(a, {b}, 25);
    std::string id = room["id"];
    ASSERT_EQ(Post("/api/rooms/" + id + "/start", json::object(), a).status, 200);
    EveryoneHasPlayed(id);
    ASSERT_EQ(Post("/api/rooms/" + id + "/leave", json::object(), b).status, 200);
    // The prize has to be paid before the damage is done, otherwise the checks after the restart
    // would prove nothing.
    ASSERT_EQ(Gold(a), 125);
    ASSERT_NO_FATAL_FAILURE(RestartWithUnreadableGames());
    EXPECT_EQ(Get("/api/rooms/" + id, a).body["room"]["status"], "ended");
    // The pot was already paid out, so refunding the fees as for a running game would make 150 and
    // 100, creating 50 gold.
    EXPECT_EQ(Gold(a), 125);
    EXPECT_EQ(Gold(b), 75);
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

// Builds a room by hand and writes its record, without a server or a database.
TEST(RoomRecord, CarriesTheNewestStoryLinesAndEveryKey) {
    server::Room room;
    room.id = "ABCDEFGH";
    room.status = server::RoomStatus::Playing;
    room.members = {{"a", "الف", false, 0}, {"b", "ب", false, 0}};
    room.game = rules::NewGame({{"a", "الف", false}, {"b", "ب", false}}, rules::Mode::Quick, 7, 1000,
                               rules::Settings{});
    // More lines than a record carries, so the oldest have to be dropped.
    for (int i = 0; i < 120; ++i) room.game->log.Append("line " + std::to_string(i));
    json r = json::parse(server::RoomRecordText(room));
    ASSERT_EQ(r["log"].size(), server::kRoomLogLines);
    // The log runs from oldest to newest, so the last line appended must come last.
    EXPECT_EQ(r["log"].back(), "line 119");
    const char* keys[] = {"id",    "status",    "public", "password", "hostId",   "fee",     "players",
                          "turn",  "turnCount", "pot",    "phase",    "offered",  "auction", "trade",
                          "diceA", "diceB",     "deeds",  "log",      "winnerId", "deadline"};
    // Presence is what counts: a key whose value is null passes too. This room has no winner yet,
    // but winnerId must still be written.
    for (const char* key : keys) EXPECT_TRUE(r.contains(key)) << key;
    EXPECT_EQ(r["players"].size(), 2u);
}

}  // namespace
}  // namespace servertest
