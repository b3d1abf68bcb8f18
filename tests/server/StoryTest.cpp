// A game's story is kept apart from its room, line by line: it survives restarts, its
// oldest lines go a few at a time, a failed commit keeps none of it, and a database that
// kept it inside the room's JSON is moved over on start.
#include <string>
#include <vector>

#include "ServerHarness.h"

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
    // Adds lines to the game's story in a change of its own.
    void Tell(const std::string& id, int from, int count) {
        auto applied = Server().Apply([&](server::Change& change) -> server::Status {
            server::Room* room = change.EditRoom(id);
            if (!room || !room->game) return server::Fail(404, "no game");
            for (int i = from; i < from + count; ++i) room->game->log.Append("line " + std::to_string(i));
            room->game->log.KeepLast(rules::kLogLines);
            return server::Success();
        });
        ASSERT_TRUE(applied && applied.Value())
            << (applied ? applied.Value().Error().message : applied.Error().message);
    }
    // The story's lines the database holds (the test lines only).
    size_t StoredLines() {
        std::string dump = DumpDatabase();
        size_t n = 0;
        for (size_t at = dump.find("|line "); at != std::string::npos; at = dump.find("|line ", at + 1)) ++n;
        return n;
    }
    std::vector<std::string> Story(const std::string& id) {
        auto room = Server().Model().FindRoom(id);
        if (!room || !room->game) return {};
        return std::vector<std::string>(room->game->log.begin(), room->game->log.end());
    }
    int64_t Told(const std::string& id) {
        auto room = Server().Model().FindRoom(id);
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

TEST_F(StoryTest, AFailedCommitLeavesNeitherTheLinesNorTheRoom) {
    std::string id = StartGame();
    json room = Record(id, Player());
    std::string before = DumpDatabase();
    std::vector<std::string> story = Story(id);
    const bool pg = TestDatabase::Postgres();
    ASSERT_TRUE(Db().Exec(pg ? "CREATE FUNCTION no_lines() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'no "
                               "lines'; END $$ LANGUAGE plpgsql; CREATE TRIGGER no_lines BEFORE INSERT ON "
                               "story FOR EACH ROW EXECUTE FUNCTION no_lines();"
                             : "CREATE TRIGGER no_lines BEFORE INSERT ON story BEGIN SELECT RAISE(ABORT, 'no "
                               "lines'); END;"));
    Reply refused = Act(id);
    EXPECT_GE(refused.status, 500) << refused.text;
    ASSERT_TRUE(Db().Exec(pg ? "DROP TRIGGER no_lines ON story; DROP FUNCTION no_lines();"
                             : "DROP TRIGGER no_lines;"));
    EXPECT_EQ(DumpDatabase(), before);
    EXPECT_EQ(Story(id), story);
    EXPECT_EQ(Record(id, Player())["log"], room["log"]);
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
