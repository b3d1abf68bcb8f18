#include "server/storage/pg/PgStore.h"

#include <poll.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "server/core/Secrets.h"
#include "server/storage/Schema.h"

namespace server {

namespace {

constexpr const char* kChannel = "velmora";

// The schema's steps; the version a database is at is the one row of velmora_schema.
constexpr SchemaStep kSteps[] = {
    {1, "accounts, sessions, the ledger, and rooms whose JSON holds their game's story", R"(
CREATE TABLE accounts(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  gold BIGINT NOT NULL,
  created_ms BIGINT NOT NULL,
  daily_ms BIGINT NOT NULL DEFAULT 0,
  room_id TEXT NOT NULL DEFAULT '',
  version BIGINT NOT NULL DEFAULT 1);
CREATE TABLE sessions(
  token_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  created_ms BIGINT NOT NULL,
  last_used_ms BIGINT NOT NULL);
CREATE TABLE ledger(
  seq BIGSERIAL PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  reason TEXT NOT NULL,
  amount BIGINT NOT NULL,
  at_ms BIGINT NOT NULL);
CREATE INDEX ledger_by_account ON ledger(account_id, seq);
CREATE TABLE rooms(
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  updated_ms BIGINT NOT NULL,
  due_ms BIGINT NOT NULL DEFAULT 0,
  start_at_ms BIGINT NOT NULL DEFAULT 0,
  version BIGINT NOT NULL DEFAULT 1,
  data TEXT NOT NULL);
CREATE INDEX rooms_by_status ON rooms(status, updated_ms);
CREATE INDEX rooms_due ON rooms(due_ms) WHERE due_ms > 0;
)"},
    // Each game's story in a table of its own, added to line by line, out of the rooms' JSON.
    {2, "each game's story in a table of its own", R"(
CREATE TABLE story(
  room_id TEXT NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  seq BIGINT NOT NULL,
  line TEXT NOT NULL,
  PRIMARY KEY(room_id, seq));
INSERT INTO story(room_id, seq, line)
  SELECT rooms.id, lines.n, lines.line
  FROM rooms, jsonb_array_elements_text(rooms.data::jsonb -> 'game' -> 'log') WITH ORDINALITY AS lines(line, n)
  WHERE jsonb_typeof(rooms.data::jsonb -> 'game' -> 'log') = 'array';
UPDATE rooms SET data = (data::jsonb #- '{game,log}')::text WHERE jsonb_typeof(data::jsonb -> 'game') = 'object'
  AND data::jsonb -> 'game' ? 'log';
)"},
    // Only ended rooms are looked up by age (to be deleted): an index of every room got a
    // new entry with each change of a running one.
    {3, "only ended rooms indexed by age", R"(
DROP INDEX IF EXISTS rooms_by_status;
CREATE INDEX IF NOT EXISTS rooms_ended ON rooms(updated_ms) WHERE status IN ('ended', 'cancelled');
)"},
    // The answers given under an Idempotency-Key, kept for a client's retries on any instance,
    // and the events the rate limits count, so that every instance counts the same ones.
    {4, "the answers kept for retries, and the rate limits' events", R"(
CREATE TABLE IF NOT EXISTS kept_answers(
  scope TEXT NOT NULL,
  key_hash TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  memo TEXT NOT NULL,
  at_ms BIGINT NOT NULL,
  PRIMARY KEY(scope, key_hash));
CREATE INDEX IF NOT EXISTS kept_answers_by_age ON kept_answers(at_ms);
CREATE TABLE IF NOT EXISTS limit_events(
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  at_ms BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS limit_events_by_key ON limit_events(kind, key, at_ms);
CREATE INDEX IF NOT EXISTS limit_events_by_age ON limit_events(at_ms);
)"},
    // A running game's move rewrites its room's row and changes none of its indexed columns,
    // so that the new version goes into the same page without new index entries (a HOT
    // update): the ended rooms are indexed by the time they ended, a column a running room
    // keeps at 0, no longer by updated_ms, and the pages keep room for the next versions. The
    // room's text is compressed with lz4 where the server has it, at a fraction of pglz's CPU.
    {5, "room rows updated in place, the ended ones indexed by when they ended", R"(
ALTER TABLE rooms ADD COLUMN IF NOT EXISTS ended_ms BIGINT NOT NULL DEFAULT 0;
UPDATE rooms SET ended_ms = updated_ms WHERE status IN ('ended', 'cancelled') AND ended_ms = 0;
DROP INDEX IF EXISTS rooms_ended;
CREATE INDEX rooms_ended ON rooms(ended_ms) WHERE ended_ms > 0;
ALTER TABLE rooms SET (fillfactor = 50);
DO $$ BEGIN
  EXECUTE 'ALTER TABLE rooms ALTER COLUMN data SET COMPRESSION lz4';
EXCEPTION WHEN feature_not_supported OR syntax_error THEN NULL;
END $$;
)"},
    // A move of a running game in one statement, the transaction's only one: its row checked
    // at the version the change was made on, rewritten, and its story's lines added. The
    // check raises a serialization failure, which the server answers by making the change
    // again on the stored room.
    {6, "a room's move written in one statement, its version checked", R"(
CREATE OR REPLACE FUNCTION velmora_put_room(p_id TEXT, p_status TEXT, p_updated BIGINT, p_due BIGINT,
    p_start BIGINT, p_version BIGINT, p_data TEXT, p_forget BIGINT, p_before BIGINT, p_lines TEXT)
RETURNS VOID LANGUAGE plpgsql AS $f$
BEGIN
  UPDATE rooms SET status = p_status, updated_ms = p_updated, due_ms = p_due, start_at_ms = p_start,
      version = p_version, data = p_data,
      ended_ms = CASE WHEN p_status IN ('ended', 'cancelled') THEN p_updated ELSE 0 END
    WHERE id = p_id AND version = p_version - 1;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'room % is no longer at version %', p_id, p_version - 1
      USING ERRCODE = 'serialization_failure';
  END IF;
  IF p_forget > 0 THEN
    DELETE FROM story WHERE room_id = p_id AND seq <= p_forget;
  END IF;
  IF p_lines <> '' THEN
    INSERT INTO story(room_id, seq, line)
      SELECT p_id, p_before + lines.n, lines.line
      FROM json_array_elements_text(p_lines::json) WITH ORDINALITY AS lines(line, n)
      ON CONFLICT(room_id, seq) DO UPDATE SET line = excluded.line;
  END IF;
END $f$;
CREATE OR REPLACE FUNCTION velmora_check_room(p_id TEXT, p_version BIGINT)
RETURNS VOID LANGUAGE plpgsql AS $f$
BEGIN
  PERFORM 1 FROM rooms WHERE id = p_id AND version = p_version FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'room % is no longer at version %', p_id, p_version
      USING ERRCODE = 'serialization_failure';
  END IF;
END $f$;
)"},
};
static_assert(Numbered(kSteps), "the schema's steps are numbered 1, 2, ... in order");

// The columns of a room as read: the row, then its story's newest lines as a JSON array
// and the number of its newest line.
#define VELMORA_ROOM_COLUMNS                                                                          \
    "id, status, data, version, start_at_ms, "                                                        \
    "(SELECT json_agg(line ORDER BY seq) FROM (SELECT seq, line FROM story WHERE room_id = rooms.id " \
    "ORDER BY seq DESC LIMIT 200) AS newest), "                                                       \
    "(SELECT max(seq) FROM story WHERE room_id = rooms.id)"
static_assert(rules::kLogLines == 200, "the story's lines read with a room");
// The room's columns when its version is not $2, else nulls: a CASE evaluates only the
// branch it takes, so the story's subqueries are not run for a room the instance holds.
#define VELMORA_UNLESS_KNOWN(column) "CASE WHEN version = $2 THEN NULL ELSE " column " END"
#define VELMORA_ROOM_COLUMNS_UNLESS_KNOWN \
    VELMORA_UNLESS_KNOWN("status") ", " VELMORA_UNLESS_KNOWN("data") ", "                             \
    VELMORA_UNLESS_KNOWN("start_at_ms") ", "                                                          \
    VELMORA_UNLESS_KNOWN("(SELECT json_agg(line ORDER BY seq) FROM (SELECT seq, line FROM story "     \
                         "WHERE room_id = rooms.id ORDER BY seq DESC LIMIT 200) AS newest)") ", "     \
    VELMORA_UNLESS_KNOWN("(SELECT max(seq) FROM story WHERE room_id = rooms.id)")

// An ended room's ended_ms is when it was last written ($3, as updated_ms); any other's is 0.
#define VELMORA_ENDED_MS "CASE WHEN $2 IN ('ended', 'cancelled') THEN $3::bigint ELSE 0 END"

const PgStatement kStatements[] = {
    {"begin", "BEGIN"},
    {"commit", "COMMIT"},
    {"rollback", "ROLLBACK"},
    {"insert_account",
     "INSERT INTO accounts(id, name, gold, created_ms, daily_ms, room_id, version) "
     "VALUES($1, $2, $3, $4, $5, $6, $7)"},
    {"update_account",
     "UPDATE accounts SET name = $2, gold = $3, daily_ms = $4, room_id = $5, version = $6 WHERE id = $1"},
    {"put_session",
     "INSERT INTO sessions(token_hash, account_id, created_ms, last_used_ms) VALUES($1, $2, $3, $4) "
     "ON CONFLICT(token_hash) DO UPDATE SET last_used_ms = GREATEST(sessions.last_used_ms, $4)"},
    {"drop_session", "DELETE FROM sessions WHERE token_hash = $1 AND last_used_ms < $2"},
    {"add_ledger", "INSERT INTO ledger(account_id, reason, amount, at_ms) VALUES($1, $2, $3, $4)"},
    {"insert_room",
     "INSERT INTO rooms(id, status, updated_ms, due_ms, start_at_ms, version, data, ended_ms) "
     "VALUES($1, $2, $3, $4, $5, $6, $7, " VELMORA_ENDED_MS ")"},
    // A stored room's next version, over the one before it, with its story's lines.
    {"put_room", "SELECT velmora_put_room($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)"},
    // A room taken at the version the instance holds is still at it, and locked.
    {"check_room", "SELECT velmora_check_room($1, $2)"},
    {"load_accounts", "SELECT id, name, gold, created_ms, daily_ms, room_id, version FROM accounts"},
    {"load_sessions", "SELECT token_hash, account_id, created_ms, last_used_ms FROM sessions"},
    {"load_rooms",
     "SELECT " VELMORA_ROOM_COLUMNS " FROM rooms WHERE status IN ('lobby', 'playing') OR updated_ms >= $1"},
    {"ledger", "SELECT reason, amount, at_ms FROM ledger WHERE account_id = $1 ORDER BY seq DESC LIMIT $2"},
    {"room_exists", "SELECT 1 FROM rooms WHERE id = $1"},
    {"delete_ended",
     "DELETE FROM rooms WHERE id IN (SELECT id FROM rooms WHERE ended_ms > 0 AND ended_ms < $1 LIMIT $2)"},
    {"read_account",
     "SELECT id, name, gold, created_ms, daily_ms, room_id, version FROM accounts WHERE id = $1"},
    {"lock_account",
     "SELECT id, name, gold, created_ms, daily_ms, room_id, version FROM accounts WHERE id = $1 FOR UPDATE"},
    {"read_room", "SELECT " VELMORA_ROOM_COLUMNS " FROM rooms WHERE id = $1"},
    // A follower's batch: the rooms newer than the versions held, each with the story lines
    // from the one held ($3) on, in one scan of the story's index (the newest 200 at most).
    // Each room is looked up by its key (OFFSET 0 keeps the lookup from being planned as a
    // join, which hashed the batch and read the whole table for a few rooms).
    {"read_rooms",
     "SELECT r.id, r.status, r.data, r.version, r.start_at_ms, s.lines, s.told, s.first "
     "FROM unnest($1::text[], $2::bigint[], $3::bigint[]) AS h(id, version, story) "
     "CROSS JOIN LATERAL (SELECT id, status, data, version, start_at_ms FROM rooms "
     "WHERE rooms.id = h.id AND rooms.version > h.version OFFSET 0) AS r "
     "CROSS JOIN LATERAL (SELECT json_agg(line ORDER BY seq) AS lines, max(seq) AS told, min(seq) AS first "
     "FROM (SELECT seq, line FROM story WHERE room_id = r.id AND seq >= h.story ORDER BY seq DESC LIMIT 200) "
     "AS newest) AS s"},
    {"read_accounts",
     "SELECT a.id, a.name, a.gold, a.created_ms, a.daily_ms, a.room_id, a.version "
     "FROM unnest($1::text[], $2::bigint[]) AS h(id, version) CROSS JOIN LATERAL (SELECT * FROM accounts "
     "WHERE accounts.id = h.id AND accounts.version > h.version OFFSET 0) AS a"},
    {"read_sessions",
     "SELECT token_hash, account_id, created_ms, last_used_ms FROM sessions WHERE token_hash = "
     "ANY($1::text[])"},
    {"room_versions", "SELECT id, version FROM rooms WHERE id = ANY($1::text[])"},
    {"account_versions", "SELECT id, version FROM accounts WHERE id = ANY($1::text[])"},
    {"lock_room", "SELECT " VELMORA_ROOM_COLUMNS " FROM rooms WHERE id = $1 FOR UPDATE"},
    {"claim_room", "SELECT " VELMORA_ROOM_COLUMNS " FROM rooms WHERE id = $1 FOR UPDATE SKIP LOCKED"},
    // The same, with the version the instance holds: when it is the stored one, only the
    // version, and neither the room's text nor its story is read or sent.
    {"lock_known_room",
     "SELECT id, version, " VELMORA_ROOM_COLUMNS_UNLESS_KNOWN " FROM rooms WHERE id = $1 FOR UPDATE"},
    {"claim_known_room", "SELECT id, version, " VELMORA_ROOM_COLUMNS_UNLESS_KNOWN
                         " FROM rooms WHERE id = $1 FOR UPDATE SKIP LOCKED"},
    {"put_lines",
     "INSERT INTO story(room_id, seq, line) SELECT $1, $2 + lines.n, lines.line "
     "FROM json_array_elements_text($3::json) WITH ORDINALITY AS lines(line, n) "
     "ON CONFLICT(room_id, seq) DO UPDATE SET line = excluded.line"},
    {"due_rooms", "SELECT id FROM rooms WHERE due_ms > 0 AND due_ms <= $1 ORDER BY due_ms LIMIT $2"},
    {"read_session",
     "SELECT token_hash, account_id, created_ms, last_used_ms FROM sessions WHERE token_hash = $1"},
    {"notify", "SELECT pg_notify('velmora', $1)"},
    // Kept answers and the limits' events. The transaction-scoped advisory lock makes the
    // instances take turns per key (the first number tells the two uses apart); it goes
    // with the transaction.
    {"lock_kept", "SELECT pg_advisory_xact_lock(7510018, hashtext($1 || ' ' || $2))"},
    {"find_kept",
     "SELECT request_hash, memo, at_ms FROM kept_answers WHERE scope = $1 AND key_hash = $2 AND at_ms >= $3"},
    {"count_kept", "SELECT count(*) FROM kept_answers WHERE scope = $1 AND at_ms >= $2"},
    {"drop_stale_kept", "DELETE FROM kept_answers WHERE scope = $1 AND key_hash = $2 AND at_ms < $3"},
    {"put_kept",
     "INSERT INTO kept_answers(scope, key_hash, request_hash, memo, at_ms) VALUES($1, $2, $3, $4, $5)"},
    {"lock_events", "SELECT pg_advisory_xact_lock(7510019, hashtext($1 || ' ' || $2))"},
    {"count_events",
     "SELECT count(*), coalesce(min(at_ms), 0) FROM limit_events WHERE kind = $1 AND key = $2 AND at_ms >= "
     "$3"},
    {"add_event", "INSERT INTO limit_events(kind, key, at_ms) VALUES($1, $2, $3)"},
    {"purge_kept",
     "DELETE FROM kept_answers WHERE (scope, key_hash) IN (SELECT scope, key_hash FROM kept_answers "
     "WHERE at_ms < $1 LIMIT $2)"},
    {"purge_events",
     "DELETE FROM limit_events WHERE ctid IN (SELECT ctid FROM limit_events WHERE at_ms < $1 LIMIT $2)"},
};

int64_t Int(const PGresult* r, int row, int column) {
    return std::strtoll(PQgetvalue(r, row, column), nullptr, 10);
}

std::string Text(const PGresult* r, int row, int column) {
    return std::string(PQgetvalue(r, row, column), static_cast<size_t>(PQgetlength(r, row, column)));
}

// A text[] literal of `items`, each quoted: `{"a","b\\"c"}`.
std::string TextArray(const std::vector<std::string>& items) {
    std::string out = "{";
    for (const std::string& item : items) {
        if (out.size() > 1) out += ',';
        out += '"';
        for (char c : item) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// A bigint[] literal of `items`: `{1,2}`.
std::string IntArray(const std::vector<int64_t>& items) {
    std::string out = "{";
    for (int64_t item : items) {
        if (out.size() > 1) out += ',';
        out += std::to_string(item);
    }
    return out + "}";
}

// Ids in one statement at most: a longer batch is read in several.
constexpr size_t kBatchIds = 1000;

Account AccountAt(const PGresult* r, int row) {
    Account a;
    a.id = Text(r, row, 0);
    a.name = Text(r, row, 1);
    a.gold = Int(r, row, 2);
    a.createdMs = Int(r, row, 3);
    a.dailyMs = Int(r, row, 4);
    a.roomId = Text(r, row, 5);
    a.version = Int(r, row, 6);
    return a;
}

RoomRow RoomAt(const PGresult* r, int row) {
    RoomRow room{Text(r, row, 0), Text(r, row, 1), Text(r, row, 2), Int(r, row, 3), Int(r, row, 4)};
    if (!PQgetisnull(r, row, 5)) {
        nlohmann::json lines = nlohmann::json::parse(Text(r, row, 5), nullptr, false);
        if (lines.is_array())
            for (const nlohmann::json& line : lines)
                if (line.is_string()) room.story.push_back(line.get<std::string>());
    }
    room.told = Int(r, row, 6);
    return room;
}

// A room read under lock at the version the reader holds: its id and version only.
RoomRow KnownRoom(std::string id, int64_t version) {
    RoomRow room{std::move(id), {}, {}, version};
    room.known = true;
    return room;
}

SessionRow SessionAt(const PGresult* r, int row) {
    return SessionRow{Text(r, row, 0), Text(r, row, 1), Int(r, row, 2), Int(r, row, 3)};
}

std::string N(int64_t v) {
    return std::to_string(v);
}

class PgFeed : public ChangeFeed {
  public:
    PgFeed(std::string uri, std::string instance, int timeoutMs)
        : conn_(std::move(uri), kStatements, timeoutMs), instance_(std::move(instance)) {}

    StoreResult<News> Wait(int timeoutMs) override {
        News news;
        if (!conn_.Connected() || !listening_) {
            listening_ = false;
            if (StoreStatus ready = Ready(); !ready) return ready.Error();
            if (auto listen = conn_.Exec("LISTEN velmora"); !listen) return listen.Error();
            listening_ = true;
            news.resync = true;
        }
        // Everything that has arrived, also what came while the last batch was read: one batch.
        if (!conn_.ConsumeInput()) return Lost();
        Drain(news.changes);
        if (!news.changes.empty() || news.resync) return news;
        pollfd fd{conn_.Socket(), POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) > 0) {
            if (!conn_.ConsumeInput()) return Lost();
            Drain(news.changes);
        }
        if (!conn_.Connected()) return Lost();
        return news;
    }

    StoreResult<std::optional<Account>> ReadAccount(const std::string& id) override {
        if (StoreStatus ready = Ready(); !ready) return ready.Error();
        auto r = conn_.Run("read_account", {id});
        if (!r) return r.Error();
        std::optional<Account> out;
        if (PQntuples(r.Value().get()) > 0) out = AccountAt(r.Value().get(), 0);
        return out;
    }

    StoreResult<std::optional<RoomRow>> ReadRoom(const std::string& id) override {
        if (StoreStatus ready = Ready(); !ready) return ready.Error();
        auto r = conn_.Run("read_room", {id});
        if (!r) return r.Error();
        std::optional<RoomRow> out;
        if (PQntuples(r.Value().get()) > 0) out = RoomAt(r.Value().get(), 0);
        return out;
    }

    StoreResult<std::optional<SessionRow>> ReadSession(const std::string& tokenHash) override {
        if (StoreStatus ready = Ready(); !ready) return ready.Error();
        auto r = conn_.Run("read_session", {tokenHash});
        if (!r) return r.Error();
        std::optional<SessionRow> out;
        if (PQntuples(r.Value().get()) > 0) out = SessionAt(r.Value().get(), 0);
        return out;
    }

    StoreResult<std::vector<RoomRow>> ReadRooms(const std::vector<HeldRoom>& held) override {
        if (StoreStatus ready = Ready(); !ready) return ready.Error();
        std::vector<RoomRow> out;
        std::vector<std::string> whole;  // read again in full: the line held is not the one stored
        for (size_t at = 0; at < held.size(); at += kBatchIds) {
            std::vector<std::string> ids;
            std::vector<int64_t> versions, froms;
            std::map<std::string, const HeldRoom*> asked;
            for (size_t i = at; i < std::min(held.size(), at + kBatchIds); ++i) {
                ids.push_back(held[i].id);
                versions.push_back(held[i].version);
                froms.push_back(held[i].storyFrom);
                asked[held[i].id] = &held[i];
            }
            auto r = conn_.Run("read_rooms", {TextArray(ids), IntArray(versions), IntArray(froms)});
            if (!r) return r.Error();
            const PGresult* rows = r.Value().get();
            for (int i = 0; i < PQntuples(rows); ++i) {
                RoomRow room = RoomAt(rows, i);
                const HeldRoom& h = *asked.at(room.id);
                if (h.storyFrom > 0) {
                    const int64_t first = Int(rows, i, 7);
                    if (first == h.storyFrom && !room.story.empty() && room.story.front() == h.anchor) {
                        // The line held is the stored one: the reader's lines go up to it.
                        room.story.erase(room.story.begin());
                        room.storyAfter = h.storyFrom;
                    } else if (first <= h.storyFrom || room.story.size() < rules::kLogLines) {
                        // Another line under that number, or lines missing before the newest.
                        whole.push_back(room.id);
                        continue;
                    }
                    // Else the newest lines are all past the one held, and all there is to read.
                }
                out.push_back(std::move(room));
            }
        }
        for (const std::string& id : whole) {
            StoreResult<std::optional<RoomRow>> room = ReadRoom(id);
            if (!room) return room.Error();
            if (room.Value()) out.push_back(std::move(*room.Value()));
        }
        return out;
    }

    StoreResult<std::vector<Account>> ReadAccounts(const std::vector<Changed>& held) override {
        if (StoreStatus ready = Ready(); !ready) return ready.Error();
        std::vector<Account> out;
        for (size_t at = 0; at < held.size(); at += kBatchIds) {
            std::vector<std::string> ids;
            std::vector<int64_t> versions;
            for (size_t i = at; i < std::min(held.size(), at + kBatchIds); ++i) {
                ids.push_back(held[i].id);
                versions.push_back(held[i].version);
            }
            auto r = conn_.Run("read_accounts", {TextArray(ids), IntArray(versions)});
            if (!r) return r.Error();
            for (int i = 0; i < PQntuples(r.Value().get()); ++i) out.push_back(AccountAt(r.Value().get(), i));
        }
        return out;
    }

    StoreResult<std::vector<SessionRow>> ReadSessions(const std::vector<std::string>& tokenHashes) override {
        if (StoreStatus ready = Ready(); !ready) return ready.Error();
        std::vector<SessionRow> out;
        for (size_t at = 0; at < tokenHashes.size(); at += kBatchIds) {
            std::vector<std::string> ids(tokenHashes.begin() + static_cast<std::ptrdiff_t>(at),
                                         tokenHashes.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                   tokenHashes.size(), at + kBatchIds)));
            auto r = conn_.Run("read_sessions", {TextArray(ids)});
            if (!r) return r.Error();
            for (int i = 0; i < PQntuples(r.Value().get()); ++i) out.push_back(SessionAt(r.Value().get(), i));
        }
        return out;
    }

    StoreResult<std::vector<Changed>> Versions(const std::vector<Changed>& records) override {
        std::vector<std::string> rooms, accounts;
        for (const Changed& c : records) {
            if (c.kind == Changed::Kind::Room) rooms.push_back(c.id);
            if (c.kind == Changed::Kind::Account) accounts.push_back(c.id);
        }
        std::vector<Changed> out;
        for (auto [kind, ids, statement] :
             {std::tuple{Changed::Kind::Room, &rooms, "room_versions"},
              std::tuple{Changed::Kind::Account, &accounts, "account_versions"}}) {
            if (ids->empty()) continue;
            auto r = conn_.Run(statement, {TextArray(*ids)});
            if (!r) return r.Error();
            const PGresult* rows = r.Value().get();
            for (int i = 0; i < PQntuples(rows); ++i)
                out.push_back(Changed{kind, Text(rows, i, 0), Int(rows, i, 1)});
        }
        return out;
    }

    StoreStatus ReadAll(const std::function<void(Account)>& account, const std::function<void(RoomRow)>& room,
                        int64_t endedSinceMs) override {
        if (StoreStatus ready = Ready(); !ready) return ready;
        auto accounts = conn_.Run("load_accounts", {});
        if (!accounts) return accounts.Error();
        for (int i = 0; i < PQntuples(accounts.Value().get()); ++i)
            account(AccountAt(accounts.Value().get(), i));
        auto rooms = conn_.Run("load_rooms", {N(endedSinceMs)});
        if (!rooms) return rooms.Error();
        for (int i = 0; i < PQntuples(rooms.Value().get()); ++i) room(RoomAt(rooms.Value().get(), i));
        return Done{};
    }

  private:
    // Connected, connecting again when the connection was lost (which also ends listening).
    StoreStatus Ready() {
        if (conn_.Connected()) return Done{};
        listening_ = false;
        return conn_.Connect();
    }

    StoreError Lost() const {
        return StoreError{StoreError::Kind::Unavailable,
                          "the connection that hears the other instances was lost: " + conn_.ErrorText()};
    }

    void Drain(std::vector<Changed>& out) {
        conn_.TakeNotifications(kChannel,
                                [&](const std::string& payload) { ReadNews(payload, instance_, out); });
    }

    PgConnection conn_;
    std::string instance_;
    bool listening_ = false;
};

}  // namespace

PgStore::PgStore(std::string uri, std::string instance, int timeoutMs, std::shared_ptr<PgNotifier> notifier)
    : uri_(std::move(uri)),
      address_(PgAddress(uri_)),
      instance_(std::move(instance)),
      timeoutMs_(timeoutMs),
      conn_(uri_, kStatements, timeoutMs),
      notifier_(notifier ? std::move(notifier) : std::make_shared<PgNotifier>(uri_, instance_, timeoutMs)) {}

StoreResult<std::unique_ptr<PgStore>> PgStore::Open(const std::string& uri, int timeoutMs) {
    std::unique_ptr<PgStore> store(new PgStore(uri, NewToken().substr(0, 16), timeoutMs, nullptr));
    PgConnection& c = store->conn_;
    if (StoreStatus connected = c.Connect(false); !connected) return connected.Error();
    // The schema: several instances may start at once, so one at a time takes the steps.
    auto fail = [&](const char* what, StoreError e) {
        e.message = std::string(what) + " " + store->address_ + ": " + e.message;
        // The step's error is the one told; a failed rollback ends with the connection.
        [[maybe_unused]] auto undone = c.Exec("ROLLBACK");
        return e;
    };
    if (auto locked = c.Exec("BEGIN; SELECT pg_advisory_xact_lock(7510017);"); !locked)
        return fail("cannot prepare the schema of", locked.Error());
    if (auto made = c.Exec("CREATE TABLE IF NOT EXISTS velmora_schema(version INTEGER NOT NULL)"); !made)
        return fail("cannot prepare the schema of", made.Error());
    auto read = c.Exec("SELECT version FROM velmora_schema");
    if (!read) return fail("cannot read the schema version of", read.Error());
    const PGresult* r = read.Value().get();
    const bool numbered = PQntuples(r) > 0;
    int have = numbered ? std::atoi(PQgetvalue(r, 0, 0)) : 0;
    auto steps = StepsAfter(kSteps, have, store->address_);
    if (!steps) {
        [[maybe_unused]] auto undone = c.Exec("ROLLBACK");
        return steps.Error();
    }
    for (const SchemaStep& step : steps.Value()) {
        if (auto taken = c.Exec(step.sql); !taken) {
            StoreError e = taken.Error();
            e.message +=
                " (the step to schema version " + std::to_string(step.version) + ": " + step.why + ")";
            return fail("cannot migrate the schema of", e);
        }
    }
    const std::string latest = std::to_string(Latest(kSteps));
    std::string setVersion = numbered ? "UPDATE velmora_schema SET version = " + latest
                                      : "INSERT INTO velmora_schema(version) VALUES(" + latest + ")";
    if (auto kept = c.Exec(setVersion.c_str()); !kept)
        return fail("cannot write the schema version of", kept.Error());
    if (auto committed = c.Exec("COMMIT"); !committed)
        return fail("cannot write the schema version of", committed.Error());
    if (StoreStatus prepared = c.Prepare(); !prepared)
        return fail("cannot prepare the statements on", prepared.Error());
    return store;
}

StoreResult<std::unique_ptr<PgStore>> PgStore::Another() const {
    std::unique_ptr<PgStore> store(new PgStore(uri_, instance_, timeoutMs_, notifier_));
    if (StoreStatus connected = store->conn_.Connect(); !connected) return connected.Error();
    return store;
}

StoreStatus PgStore::Reconnected() {
    if (conn_.Connected()) return Done{};
    return conn_.Connect();
}

StoreStatus PgStore::Begin() {
    // A connection the database closed since the last transaction (a restart, an operator's
    // pg_terminate_backend) is made again now, before anything goes out on it: a transaction
    // that is nothing but its commit cannot be sent again once it went out.
    conn_.DropIfClosed();
    if (StoreStatus ready = Reconnected(); !ready) return ready;
    // The BEGIN goes with the transaction's first statement: a round trip less.
    inTransaction_ = true;
    begun_ = false;
    waiting_.assign(1, PgCall{"begin", {}});
    unchecked_.clear();
    taken_.clear();
    return Done{};
}

void PgStore::SendChecks() {
    for (Unchecked& u : unchecked_) waiting_.push_back(PgCall{"check_room", {std::move(u.id), N(u.version)}});
    unchecked_.clear();
}

StoreResult<PgConnection::ResultPtr> PgStore::Send(const std::vector<PgCall>& calls, bool decisive) {
    size_t failedAt = calls.size();
    auto r = RunPipeline(conn_, calls, decisive, &failedAt);
    if (r || r.Error().kind != StoreError::Kind::Conflict) return r;
    // A room taken at a version no longer stored is locked first, and read if it changed,
    // when the change is made again; after another conflict (a deadlock, a key taken) every
    // room the transaction took on trust is.
    if (lockFirst_.size() + taken_.size() > kMaxLockFirst) lockFirst_.clear();
    const PgCall* failed = failedAt < calls.size() ? &calls[failedAt] : nullptr;
    if (failed && !failed->params.empty() &&
        (std::strcmp(failed->name, "put_room") == 0 || std::strcmp(failed->name, "check_room") == 0))
        lockFirst_.insert(failed->params.front());
    else
        lockFirst_.insert(taken_.begin(), taken_.end());
    return r;
}

StoreResult<PgConnection::ResultPtr> PgStore::Ask(const char* name, std::vector<std::string> params,
                                                  bool decisive) {
    if (!inTransaction_) return RunPipeline(conn_, {PgCall{name, std::move(params)}}, decisive);
    // The rooms taken unlocked are locked before anything else is: in the order taken.
    SendChecks();
    waiting_.push_back(PgCall{name, std::move(params)});
    auto r = Send(waiting_, decisive);
    // A connection lost since the last transaction is found only now, with the BEGIN: as
    // nothing has been done, once more on a new one, unless the round trip carried the
    // COMMIT too. Not after a timeout: the database that did not answer would most likely
    // keep the new connection as long.
    if (!r && !begun_ && !decisive && !conn_.Connected() && !conn_.TimedOut())
        if (StoreStatus again = conn_.Connect(); again) r = Send(waiting_, decisive);
    waiting_.clear();
    begun_ = true;
    return r;
}

StoreStatus PgStore::Tell(const char* name, std::vector<std::string> params) {
    if (inTransaction_) {
        waiting_.push_back(PgCall{name, std::move(params)});
        return Done{};
    }
    auto r = Ask(name, std::move(params));
    if (!r) return r.Error();
    return Done{};
}

StoreStatus PgStore::Commit() {
    if (!inTransaction_) return StoreError{StoreError::Kind::Failed, "COMMIT without a transaction"};
    SendChecks();
    // No answer once the COMMIT went out leaves its outcome unknown (OutcomeUnknown): the
    // connection is closed, and the database keeps or drops the transaction when it runs.
    // A failure leaves the transaction open here, for Rollback to end.
    if (!begun_ && waiting_.size() <= 2) {
        // Nothing to write, or one statement: a transaction of its own without BEGIN and
        // COMMIT (a game's move), kept once it is answered.
        if (waiting_.size() == 2) {
            waiting_.erase(waiting_.begin());
            auto r = Send(waiting_, true);
            waiting_.clear();
            if (!r) {
                inTransaction_ = false;  // the database ended it
                news_.clear();
                return r.Error();
            }
        }
        waiting_.clear();
        inTransaction_ = false;
        return TellNews();
    }
    // Else the BEGIN (unless it went out with a read), the writes and the COMMIT in one
    // round trip.
    auto r = Ask("commit", {}, true);
    if (!r) return r.Error();
    inTransaction_ = begun_ = false;
    // COMMIT of a transaction that failed on the way answers ROLLBACK.
    if (std::strcmp(PQcmdStatus(r.Value().get()), "COMMIT") != 0) {
        news_.clear();
        return StoreError{StoreError::Kind::Failed, "the transaction was rolled back"};
    }
    // A transaction that notifies holds one lock of the whole database from its commit
    // until that commit is on disk: inside the change's own transaction it would make
    // every change of every instance commit one after another. The instance's notifier
    // tells them in transactions of its own, which write nothing that must wait for the
    // disk, with the news of other connections' commits. The change is kept already: a
    // failure there, or an instance that stops before it, only delays the news until the
    // other followers next ask the database (Follower::CatchUp, every two seconds) or
    // connect again, and is not the change's. Waits until they are out.
    return TellNews();
}

StoreStatus PgStore::TellNews() {
    notifier_->Tell(news_);
    news_.clear();
    return Done{};
}

StoreStatus PgStore::Rollback() {
    bool sent = begun_;
    inTransaction_ = begun_ = false;
    waiting_.clear();
    unchecked_.clear();
    taken_.clear();
    news_.clear();
    // Nothing sent yet, or a connection that is gone and took its transaction with it.
    if (!sent || !conn_.Connected()) return Done{};
    if (auto r = conn_.Run("rollback", {}); !r) return r.Error();
    return Done{};
}

StoreStatus PgStore::EndUnchanged() {
    if (unchecked_.empty()) return Rollback();
    // The checks and the ROLLBACK in one round trip (with the BEGIN, unless it went out).
    SendChecks();
    waiting_.push_back(PgCall{"rollback", {}});
    auto r = Send(waiting_, false);
    inTransaction_ = begun_ = false;
    waiting_.clear();
    news_.clear();
    taken_.clear();
    if (r) return Done{};
    // A failed check skipped the ROLLBACK and left the transaction open, aborted.
    if (conn_.Connected())
        if (auto undone = conn_.Run("rollback", {}); !undone) return undone.Error();
    return r.Error();
}

StoreStatus PgStore::PutAccount(const Account& a, bool fresh) {
    if (fresh)
        return Tell("insert_account",
                    {a.id, a.name, N(a.gold), N(a.createdMs), N(a.dailyMs), a.roomId, N(a.version)});
    return Tell("update_account", {a.id, a.name, N(a.gold), N(a.dailyMs), a.roomId, N(a.version)});
}

StoreStatus PgStore::PutSession(const Session& s, int64_t lastUsedMs) {
    return Tell("put_session", {s.tokenHash, s.accountId, N(s.createdMs), N(lastUsedMs)});
}

StoreStatus PgStore::DropSession(const std::string& tokenHash, int64_t unusedSinceMs) {
    return Tell("drop_session", {tokenHash, N(unusedSinceMs)});
}

StoreStatus PgStore::AddLedger(const std::string& accountId, const LedgerEntry& e) {
    return Tell("add_ledger", {accountId, e.reason, N(e.amount), N(e.atMs)});
}

StoreStatus PgStore::PutRoom(const RoomRow& row, int64_t updatedMs, int64_t dueMs, bool fresh) {
    // The new lines as a JSON array of texts.
    std::string lines;
    if (!row.story.empty())
        lines = nlohmann::json(row.story).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const int64_t before = row.told - static_cast<int64_t>(row.story.size());
    if (!fresh) {
        // The write checks the version it replaces: a room taken unlocked needs no check
        // of its own.
        std::erase_if(unchecked_, [&](const Unchecked& u) { return u.id == row.id; });
        return Tell("put_room", {row.id, row.status, N(updatedMs), N(dueMs), N(row.startAtMs), N(row.version),
                                 row.data, N(row.forgetThrough), N(before), std::move(lines)});
    }
    StoreStatus put = Tell("insert_room", {row.id, row.status, N(updatedMs), N(dueMs), N(row.startAtMs),
                                           N(row.version), row.data});
    if (!put || lines.empty()) return put;
    return Tell("put_lines", {row.id, N(before), std::move(lines)});
}

StoreStatus PgStore::LoadAccounts(const std::function<void(Account)>& each) {
    auto r = Ask("load_accounts", {});
    if (!r) return r.Error();
    for (int i = 0; i < PQntuples(r.Value().get()); ++i) each(AccountAt(r.Value().get(), i));
    return Done{};
}

StoreStatus PgStore::LoadSessions(
    const std::function<void(const std::string&, const std::string&, int64_t, int64_t)>& each) {
    auto r = Ask("load_sessions", {});
    if (!r) return r.Error();
    for (int i = 0; i < PQntuples(r.Value().get()); ++i) {
        SessionRow s = SessionAt(r.Value().get(), i);
        each(s.tokenHash, s.accountId, s.createdMs, s.lastUsedMs);
    }
    return Done{};
}

StoreStatus PgStore::LoadRooms(int64_t endedSinceMs, const std::function<void(RoomRow)>& each) {
    auto r = Ask("load_rooms", {N(endedSinceMs)});
    if (!r) return r.Error();
    for (int i = 0; i < PQntuples(r.Value().get()); ++i) each(RoomAt(r.Value().get(), i));
    return Done{};
}

StoreResult<std::vector<LedgerEntry>> PgStore::Ledger(const std::string& accountId, int limit) {
    std::vector<LedgerEntry> out;
    if (StoreStatus ready = Reconnected(); !ready) return ready.Error();
    auto r = Ask("ledger", {accountId, N(limit)});
    if (!r) return r.Error();
    const PGresult* rows = r.Value().get();
    for (int i = 0; i < PQntuples(rows); ++i)
        out.push_back(LedgerEntry{Text(rows, i, 0), Int(rows, i, 1), Int(rows, i, 2)});
    return out;
}

StoreResult<bool> PgStore::RoomExists(const std::string& id) {
    auto r = Ask("room_exists", {id});
    if (!r) return r.Error();
    return PQntuples(r.Value().get()) > 0;
}

StoreResult<int> PgStore::DeleteEndedRooms(int64_t beforeMs, int limit) {
    if (StoreStatus ready = Reconnected(); !ready) return ready.Error();
    auto r = Ask("delete_ended", {N(beforeMs), N(limit)});
    if (!r) return r.Error();
    return std::atoi(PQcmdTuples(r.Value().get()));
}

StoreResult<std::optional<Account>> PgStore::LockAccount(const std::string& id) {
    auto r = Ask("lock_account", {id});
    if (!r) return r.Error();
    std::optional<Account> out;
    if (PQntuples(r.Value().get()) > 0) out = AccountAt(r.Value().get(), 0);
    return out;
}

StoreResult<std::optional<RoomRow>> PgStore::LockRoom(const std::string& id, bool skipLocked,
                                                      int64_t knownVersion, bool mayTrust) {
    // The room at the version held is taken as it is, and locked later: with its write,
    // which checks the version, or before the transaction's next read or its commit. The
    // change is made on the room as it was then either way; one whose room moved on in
    // between is a conflict, and is made again with the room locked first.
    if (knownVersion > 0 && mayTrust && !skipLocked && inTransaction_ && !lockFirst_.erase(id)) {
        unchecked_.push_back(Unchecked{id, knownVersion});
        taken_.push_back(id);
        return std::optional<RoomRow>(KnownRoom(id, knownVersion));
    }
    if (knownVersion <= 0) {
        auto r = Ask(skipLocked ? "claim_room" : "lock_room", {id});
        if (!r) return r.Error();
        std::optional<RoomRow> out;
        if (PQntuples(r.Value().get()) > 0) out = RoomAt(r.Value().get(), 0);
        return out;
    }
    auto r = Ask(skipLocked ? "claim_known_room" : "lock_known_room", {id, N(knownVersion)});
    if (!r) return r.Error();
    const PGresult* rows = r.Value().get();
    std::optional<RoomRow> out;
    if (PQntuples(rows) == 0) return out;
    if (Int(rows, 0, 1) == knownVersion) {
        out = KnownRoom(Text(rows, 0, 0), knownVersion);
        return out;
    }
    // Read whole: the id and version, then the status, data, start, story and its newest line.
    RoomRow room{Text(rows, 0, 0), Text(rows, 0, 2), Text(rows, 0, 3), Int(rows, 0, 1), Int(rows, 0, 4)};
    if (!PQgetisnull(rows, 0, 5)) {
        nlohmann::json lines = nlohmann::json::parse(Text(rows, 0, 5), nullptr, false);
        if (lines.is_array())
            for (const nlohmann::json& line : lines)
                if (line.is_string()) room.story.push_back(line.get<std::string>());
    }
    room.told = Int(rows, 0, 6);
    out = std::move(room);
    return out;
}

StoreResult<std::vector<std::string>> PgStore::DueRooms(int64_t nowMs, int limit) {
    if (StoreStatus ready = Reconnected(); !ready) return ready.Error();
    auto r = Ask("due_rooms", {N(nowMs), N(limit)});
    if (!r) return r.Error();
    std::vector<std::string> out;
    for (int i = 0; i < PQntuples(r.Value().get()); ++i) out.push_back(Text(r.Value().get(), i, 0));
    return out;
}

StoreStatus PgStore::Notify(const std::vector<Changed>& changes) {
    // In a transaction, told once it has committed.
    if (inTransaction_) {
        news_.insert(news_.end(), changes.begin(), changes.end());
        return Done{};
    }
    for (std::string& payload : NewsPayloads(instance_, changes))
        if (StoreStatus sent = Tell("notify", {std::move(payload)}); !sent) return sent;
    return Done{};
}

std::unique_ptr<ChangeFeed> PgStore::Follow() {
    return std::make_unique<PgFeed>(uri_, instance_, timeoutMs_);
}

// ---------------------------------------------------------------------------------------
// Kept answers and the limits' events, read and written in the change's transaction.

StoreResult<std::optional<KeptAnswer>> PgStore::FindKept(const std::string& scope, const std::string& keyHash,
                                                         int64_t sinceMs) {
    // Held until the transaction ends: a second instance with the same key waits here for
    // the first one's answer, and then finds it.
    // The lock goes in the same round trip as the read, just before it.
    if (StoreStatus locked = Tell("lock_kept", {scope, keyHash}); !locked) return locked.Error();
    auto r = Ask("find_kept", {scope, keyHash, N(sinceMs)});
    if (!r) return r.Error();
    std::optional<KeptAnswer> out;
    if (const PGresult* rows = r.Value().get(); PQntuples(rows) > 0)
        out = KeptAnswer{scope, keyHash, Text(rows, 0, 0), Text(rows, 0, 1), Int(rows, 0, 2)};
    return out;
}

StoreResult<int> PgStore::CountKept(const std::string& scope, int64_t sinceMs) {
    auto r = Ask("count_kept", {scope, N(sinceMs)});
    if (!r) return r.Error();
    return static_cast<int>(Int(r.Value().get(), 0, 0));
}

StoreStatus PgStore::PutKept(const KeptAnswer& a, int64_t sinceMs) {
    // Both go with the COMMIT. A fresh one under the key is a unique violation: a conflict,
    // and the change is made again, to find it.
    if (StoreStatus dropped = Tell("drop_stale_kept", {a.scope, a.keyHash, N(sinceMs)}); !dropped)
        return dropped;
    return Tell("put_kept", {a.scope, a.keyHash, a.requestHash, a.memo, N(a.atMs)});
}

StoreResult<Tally> PgStore::CountEvents(const std::string& kind, const std::string& key, int64_t sinceMs) {
    if (StoreStatus locked = Tell("lock_events", {kind, key}); !locked) return locked.Error();
    auto r = Ask("count_events", {kind, key, N(sinceMs)});
    if (!r) return r.Error();
    return Tally{static_cast<int>(Int(r.Value().get(), 0, 0)), Int(r.Value().get(), 0, 1)};
}

StoreStatus PgStore::AddEvent(const std::string& kind, const std::string& key, int64_t atMs) {
    return Tell("add_event", {kind, key, N(atMs)});
}

StoreResult<int> PgStore::PurgeKept(int64_t keptBeforeMs, int64_t eventsBeforeMs, int limit) {
    if (StoreStatus ready = Reconnected(); !ready) return ready.Error();
    auto kept = Ask("purge_kept", {N(keptBeforeMs), N(limit)});
    if (!kept) return kept.Error();
    auto events = Ask("purge_events", {N(eventsBeforeMs), N(limit)});
    if (!events) return events.Error();
    return std::atoi(PQcmdTuples(kept.Value().get())) + std::atoi(PQcmdTuples(events.Value().get()));
}

}  // namespace server
