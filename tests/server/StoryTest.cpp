// A game's story is kept apart from its room, a whole block of lines at a time, the newest
// in the room's row until their block is whole: it survives restarts, its oldest lines go a
// few at a time, a failed commit keeps none of it, and a database that kept it inside the
// room's JSON is moved over on start.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ServerHarness.h"
#include "server/core/Clock.h"
#include "server/storage/pg/PgStore.h"

namespace servertest {
namespace {

class StoryTest : public ServerTest {
  protected:
    // A started game of two: the room's id; the players' tokens are kept.
    std::string StartGame() {
        players_ = {SignUp("راوی"), SignUp("شنونده")};
        std::string id = PrivateRoom(players_[0], {players_[1]}, 0)["id"];
        json started = Post("/api/rooms/" + id + "/start", json::object(), players_[0]).body["room"];
        EXPECT_EQ(started["status"], "playing");
        return id;
    }
    const std::string& Player() const { return players_[0]; }
    // Adds lines to the game's story in a change of its own; false when it was not written.
    bool TryTell(const std::string& id, int from, int count) {
        auto applied = Submit([&](server::Change& change) -> server::Status {
            server::Room* room = change.EditRoom(id);
            if (!room || !room->game) return server::Fail(404, "no game");
            for (int i = from; i < from + count; ++i) room->game->log.Append("line " + std::to_string(i));
            room->game->log.KeepLast(rules::kLogLines);
            return server::Success();
        });
        return applied && applied.Value();
    }
    void Tell(const std::string& id, int from, int count) { ASSERT_TRUE(TryTell(id, from, count)); }
    // The story's test lines the database holds: in the story table (`|line`, a column of
    // its own), and also in the rooms' rows (`"line`, inside their JSON) unless `tableOnly`.
    size_t StoredLines(bool tableOnly = false) {
        std::string dump = DumpDatabase();
        size_t n = 0;
        for (const char* form : {"|line ", "\"line "}) {
            if (tableOnly && form[0] == '"') continue;
            for (size_t at = dump.find(form); at != std::string::npos; at = dump.find(form, at + 1)) ++n;
        }
        return n;
    }
    std::vector<std::string> Story(const std::string& id) {
        auto room = Parts().state.FindRoom(id);
        if (!room || !room->game) return {};
        return std::vector<std::string>(room->game->log.begin(), room->game->log.end());
    }
    int64_t Told(const std::string& id) {
        auto room = Parts().state.FindRoom(id);
        return room && room->game ? room->game->log.Told() : 0;
    }
    json Record(const std::string& id, const std::string& token) {
        return Get("/api/rooms/" + id, token).body["room"];
    }
    // The player on turn rolls, buys nothing and ends the turn, until the story has grown
    // (ending a turn tells nothing); answers the last action's reply.
    Reply Act(const std::string& id) {
        int64_t before = Told(id);
        Reply last;
        for (int i = 0; i < 8; ++i) {
            json room = Record(id, players_[0]);
            std::string onTurn = room["players"][room["turn"].get<size_t>()]["id"];
            const std::string& token = Id(players_[0]) == onTurn ? players_[0] : players_[1];
            std::string move = room["phase"] == "roll"               ? "roll"
                               : room["offered"].is_number_integer() ? "auction"
                                                                     : "end";
            last = Post("/api/rooms/" + id + "/action", {{"action", move}}, token);
            if (last.status != 200 || Told(id) != before) break;
        }
        return last;
    }

  private:
    std::vector<std::string> players_;
};

TEST_F(StoryTest, ALongStorySurvivesRestartsWithItsNewestLinesAndForgetsTheOldestAFewAtATime) {
    std::string id = StartGame();
    const int perChange = 70, changes = 9;
    size_t most = 0;
    for (int c = 0; c < changes; ++c) {
        ASSERT_NO_FATAL_FAILURE(Tell(id, c * perChange, perChange));
        size_t stored = StoredLines();
        most = std::max(most, stored);
        // Never fewer than the story keeps; never more than a hundred and one change's lines over.
        EXPECT_GE(stored, std::min<size_t>((c + 1) * perChange, rules::kLogLines)) << c;
        EXPECT_LE(stored, rules::kLogLines + 100 + perChange) << c;
    }
    EXPECT_GT(most, static_cast<size_t>(rules::kLogLines));
    std::vector<std::string> told = Story(id);
    ASSERT_EQ(told.size(), static_cast<size_t>(rules::kLogLines));
    EXPECT_EQ(told.back(), "line " + std::to_string(changes * perChange - 1));
    json before = Record(id, Player());

    Restart();
    EXPECT_EQ(Story(id), told);
    json after = Record(id, Player());
    EXPECT_EQ(after["log"], before["log"]);
    EXPECT_EQ(after["log"].size(), 50u);
    // The game goes on telling, after the lines read back, and so does the next start.
    Reply acted = Act(id);
    ASSERT_EQ(acted.status, 200) << acted.text;
    std::vector<std::string> goneOn = Story(id);
    ASSERT_EQ(goneOn.size(), static_cast<size_t>(rules::kLogLines));
    EXPECT_NE(goneOn.back(), told.back());
    EXPECT_EQ(acted.body["room"]["log"].back(), goneOn.back());
    Restart();
    EXPECT_EQ(Story(id), goneOn);
}

TEST_F(StoryTest, TheNewestLinesWaitInTheRoomsRowUntilTheirBlockIsWhole) {
    std::string id = StartGame();
    const int64_t block = static_cast<int64_t>(rules::Story::kBlockLines);
    const int64_t base = Told(id);  // the game's own lines, before the test's
    // The test's lines the table should hold: those up to the last whole block.
    auto inTable = [&] {
        int64_t told = Told(id);
        return static_cast<size_t>(std::max<int64_t>(0, told - told % block - base));
    };
    // 1. A few lines: the row keeps them.
    ASSERT_NO_FATAL_FAILURE(Tell(id, 0, 3));
    EXPECT_EQ(StoredLines(true), inTable());
    EXPECT_EQ(StoredLines(), 3u);
    Restart();
    EXPECT_EQ(Story(id).back(), "line 2");
    EXPECT_EQ(Told(id), base + 3);
    // 2. Past a block's end: its lines go to the table, the rest stays in the row.
    ASSERT_NO_FATAL_FAILURE(Tell(id, 3, static_cast<int>(block) + 5));
    EXPECT_GT(inTable(), 0u);
    EXPECT_EQ(StoredLines(true), inTable());
    EXPECT_EQ(StoredLines(), static_cast<size_t>(block) + 8);
    std::vector<std::string> before = Story(id);
    int64_t told = Told(id);
    Restart();
    EXPECT_EQ(Story(id), before);
    EXPECT_EQ(Told(id), told);
    // 3. Going on after the restart: each line once, in order, numbered on.
    ASSERT_NO_FATAL_FAILURE(Tell(id, 100, static_cast<int>(block)));
    EXPECT_EQ(StoredLines(true), inTable());
    Restart();
    std::vector<std::string> after = Story(id);
    ASSERT_EQ(after.size(), before.size() + static_cast<size_t>(block));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_EQ(after.back(), "line " + std::to_string(100 + block - 1));
    EXPECT_EQ(Told(id), told + block);
    EXPECT_EQ(StoredLines(), static_cast<size_t>(2 * block) + 8);
}

TEST_F(StoryTest, AnotherInstancesLinesReachThisOneInOrderAndWholeBatchAfterBatch) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "only a shared store hears of other instances' changes";
    std::string id = StartGame();
    // This instance holds the room with lines in the story table, so that its follower reads
    // only the lines past them.
    ASSERT_NO_FATAL_FAILURE(Tell(id, 0, 20));
    ASSERT_GT(Parts().state.FindRoom(id)->storyStored, 0);
    // Another instance: a store and a model of its own on the same database.
    auto opened = server::PgStore::Open(Db().Address());
    ASSERT_TRUE(opened) << opened.Error().message;
    std::unique_ptr<server::PgStore> other = std::move(opened.Value());
    server::State otherState;
    auto tellThere = [&](int from, int count) {
        server::Change change(otherState, *other, server::NowMs());
        server::Room* room = change.EditRoom(id);
        if (!room || !room->game) return false;
        for (int i = from; i < from + count; ++i) room->game->log.Append("there " + std::to_string(i));
        room->game->log.KeepLast(rules::kLogLines);
        return change.Commit().Ok();
    };
    auto caughtUp = [&](int64_t version) {
        for (int i = 0; i < 500 && Parts().state.FindRoom(id)->version < version; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Parts().state.FindRoom(id)->version == version;
    };
    // 1. Changes one after another, without waiting: the follower reads them as they come,
    //    several news at a time, across the ends of blocks, and more than the story keeps.
    for (int c = 0; c < 12; ++c) ASSERT_TRUE(tellThere(c * 23, 23)) << c;
    auto there = otherState.FindRoom(id);
    ASSERT_TRUE(there && there->game);
    ASSERT_TRUE(caughtUp(there->version));
    EXPECT_EQ(Story(id), std::vector<std::string>(there->game->log.begin(), there->game->log.end()));
    EXPECT_EQ(Told(id), there->game->log.Told());
    // 2. A line this instance holds is not the one stored any more (a story numbered anew):
    //    the room is read with the newest lines, as the database has them.
    const int64_t stored = Parts().state.FindRoom(id)->storyStored;
    ASSERT_TRUE(tellThere(1000, 1));
    there = otherState.FindRoom(id);
    ASSERT_TRUE(caughtUp(there->version));
    std::string error;
    ASSERT_TRUE(Db().Exec("UPDATE story SET line = 'rewritten' WHERE room_id = '" + id +
                              "' AND seq = " + std::to_string(stored),
                          &error))
        << error;
    ASSERT_TRUE(tellThere(1001, 1));
    there = otherState.FindRoom(id);
    ASSERT_TRUE(caughtUp(there->version));
    std::vector<std::string> story = Story(id);
    const int64_t told = Told(id);
    ASSERT_EQ(told, there->game->log.Told());
    ASSERT_GE(static_cast<int64_t>(story.size()), told - stored + 1);
    EXPECT_EQ(story[story.size() - static_cast<size_t>(told - stored + 1)], "rewritten");
    EXPECT_EQ(story.back(), "there 1001");
}

TEST_F(StoryTest, AFailedCommitLeavesNeitherTheLinesNorTheRoom) {
    std::string id = StartGame();
    json room = Record(id, Player());
    std::string before = DumpDatabase();
    std::vector<std::string> story = Story(id);
    const bool pg = TestDatabase::Postgres();
    // Refused where the room is written, and then where a block of lines is.
    struct Refusal {
        const char* sqlite;
        const char* postgres;
        const char* postgresDrop;
        bool byAction;  // a player's action; else a block of lines told in a change
    };
    const Refusal refusals[] = {
        {"CREATE TRIGGER refuse BEFORE UPDATE ON rooms BEGIN SELECT RAISE(ABORT, 'no'); END;",
         "CREATE TRIGGER refuse BEFORE UPDATE ON rooms FOR EACH ROW EXECUTE FUNCTION refuse();",
         "DROP TRIGGER refuse ON rooms;", true},
        {"CREATE TRIGGER refuse BEFORE INSERT ON story BEGIN SELECT RAISE(ABORT, 'no'); END;",
         "CREATE TRIGGER refuse BEFORE INSERT ON story FOR EACH ROW EXECUTE FUNCTION refuse();",
         "DROP TRIGGER refuse ON story;", false},
    };
    if (pg) {
        ASSERT_TRUE(
            Db().Exec("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'no'; "
                      "END $$ LANGUAGE plpgsql;"));
    }
    for (const Refusal& refusal : refusals) {
        ASSERT_TRUE(Db().Exec(pg ? refusal.postgres : refusal.sqlite));
        if (refusal.byAction) {
            Reply refused = Act(id);
            EXPECT_GE(refused.status, 500) << refused.text;
        } else {
            EXPECT_FALSE(TryTell(id, 0, static_cast<int>(rules::Story::kBlockLines) + 1));
        }
        ASSERT_TRUE(Db().Exec(pg ? refusal.postgresDrop : "DROP TRIGGER refuse;"));
        EXPECT_EQ(DumpDatabase(), before);
        EXPECT_EQ(Story(id), story);
        EXPECT_EQ(Record(id, Player())["log"], room["log"]);
    }
    if (pg) {
        ASSERT_TRUE(Db().Exec("DROP FUNCTION refuse();"));
    }
    // The same action again: its lines are written, none twice and none missing.
    Reply acted = Act(id);
    ASSERT_EQ(acted.status, 200) << acted.text;
    std::vector<std::string> told = Story(id);
    EXPECT_GT(told.size(), story.size());
    Restart();
    EXPECT_EQ(Story(id), told);
}

TEST_F(StoryTest, ADatabaseThatKeptTheStoryInsideTheRoomLoadsAndMovesItOut) {
    std::string id = StartGame();
    ASSERT_EQ(Act(id).status, 200);
    std::vector<std::string> story = Story(id);
    ASSERT_GE(story.size(), 2u);
    json record = Record(id, Player());
    StopServer();
    // The form of the schema's first version: the lines inside the game's JSON, no story table.
    ASSERT_TRUE(Db().Exec(
        TestDatabase::Postgres()
            ? "UPDATE rooms SET data = jsonb_set(data::jsonb, '{game,log}', COALESCE((SELECT jsonb_agg(line "
              "ORDER BY seq) FROM story WHERE room_id = rooms.id), '[]'))::text WHERE "
              "jsonb_typeof(data::jsonb -> 'game') = 'object'; DROP TABLE story; UPDATE velmora_schema SET "
              "version = 1;"
            : "UPDATE rooms SET data = json_set(data, '$.game.log', json((SELECT json_group_array(line) FROM "
              "(SELECT line FROM story WHERE room_id = rooms.id ORDER BY seq)))) WHERE json_type(data, "
              "'$.game') = 'object'; DROP TABLE story; PRAGMA user_version = 1;"));
    ASSERT_NE(DumpDatabase().find("\"log\""), std::string::npos);

    StartServer();
    EXPECT_EQ(Story(id), story);
    EXPECT_EQ(Record(id, Player())["log"], record["log"]);
    std::string dump = DumpDatabase();
    EXPECT_EQ(dump.find("\"log\""), std::string::npos);
    EXPECT_NE(dump.find(story.back()), std::string::npos);
    // It goes on from there, and reads back the same once more.
    ASSERT_EQ(Act(id).status, 200);
    std::vector<std::string> told = Story(id);
    ASSERT_GT(told.size(), story.size());
    EXPECT_TRUE(std::equal(story.begin(), story.end(), told.begin()));
    Restart();
    EXPECT_EQ(Story(id), told);
}

}  // namespace
}  // namespace servertest
