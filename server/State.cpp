/*
 * Keeps the published records in memory and carries each change from private copies, through one
 * database transaction, to the readers. A Change looks a record up in its own copies, then in its
 * batch, then in State, and copies it before the first edit. Commit either hands everything to the
 * batch or writes it, makes the derived texts and calls State::Publish. Publish updates the
 * writer's indexes without the lock and swaps the pointers under it, so a reader holding an old
 * record keeps it unchanged.
 */
#include "server/State.h"

#include <algorithm>
#include <mutex>

#include "server/Codec.h"
#include "server/Documents.h"
#include "server/rules/Engine.h"

namespace server {

std::shared_ptr<const Account> State::FindAccount(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = accounts_.find(id);
    return it == accounts_.end() ? nullptr : it->second;
}

std::shared_ptr<const Room> State::FindRoom(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = rooms_.find(id);
    return it == rooms_.end() ? nullptr : it->second;
}

std::shared_ptr<Session> State::FindSession(const std::string& tokenHash) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(tokenHash);
    return it == sessions_.end() ? nullptr : it->second;
}

// The map is ordered by creation time, then id, so the result comes out oldest first. No lock is
// taken: only the writer touches this index.
std::vector<std::string> State::OpenPublicLobbies(const std::string& mode) const {
    std::vector<std::string> out;
    for (const auto& [key, lobbyMode] : publicLobbies_)
        if (lobbyMode == mode) out.push_back(key.second);
    return out;
}

void State::Publish(std::vector<std::shared_ptr<const Account>> accounts,
                    std::vector<std::shared_ptr<const Room>> rooms,
                    std::vector<std::shared_ptr<Session>> sessions,
                    const std::vector<std::string>& droppedSessions) {
    // Writer-side indexes first; readers never look at them.
    for (const auto& room : rooms) {
        // The key finds the room's earlier entry only if `createdMs` and `id` never change between
        // versions of a room.
        auto key = std::make_pair(room->createdMs, room->id);
        // A lobby leaves the index with its fourth member and returns if a later version has a
        // free seat again.
        if (room->isPublic && room->status == "lobby" && room->members.size() < 4)
            publicLobbies_[key] = room->mode;
        else
            publicLobbies_.erase(key);
        if (room->status == "playing" || (room->status == "lobby" && room->startAtMs > 0)) {
            timed_.insert(room->id);
            // The minimum only ever falls here, even if a room's event moves later;
            // TakeEarliestEvent resets it. `nextEventMs` must be set by MakeTexts beforehand.
            earliestEvent_ =
                std::min(earliestEvent_, room->status == "playing" ? room->nextEventMs : room->startAtMs);
        } else {
            timed_.erase(room->id);
        }
    }
    std::lock_guard lock(mutex_);
    // `std::move` is only a cast here; the pointer is emptied by the assignment, after `a->id` has
    // been read.
    for (auto& a : accounts) accounts_[a->id] = std::move(a);
    for (auto& r : rooms) rooms_[r->id] = std::move(r);
    for (auto& s : sessions) sessions_[s->tokenHash] = std::move(s);
    // Drops come last, so a session both added and dropped in one commit ends up gone, as in the
    // database.
    for (const auto& hash : droppedSessions) sessions_.erase(hash);
}

int64_t State::TakeEarliestEvent() {
    int64_t earliest = earliestEvent_;
    // Reading also resets, so the caller must keep the answer: a second call with no Publish
    // between gives INT64_MAX.
    earliestEvent_ = INT64_MAX;
    return earliest;
}

// Only `rooms_` is cleared. The writer's indexes keep their entries, so the ids must be of rooms
// that Publish has already taken out of them.
void State::Evict(const std::vector<std::string>& roomIds) {
    std::lock_guard lock(mutex_);
    for (const auto& id : roomIds) rooms_.erase(id);
}

size_t State::RoomCount() const {
    std::lock_guard lock(mutex_);
    return rooms_.size();
}

void MakeTexts(Account& account) {
    account.profileText = ProfileText(account);
}

void MakeTexts(Room& room) {
    room.text = std::make_shared<RoomText>();
    // Without a running game the time is 0, which Publish does not read as an event: it uses
    // `startAtMs` for lobbies.
    room.nextEventMs = room.game && room.status == "playing" ? rules::NextEventMs(*room.game) : 0;
}

// Reads the published map without the lock, which only the writer thread may do. The raw pointer
// is borrowed from whichever map holds the record, so don't keep it past a Commit.
const Account* Change::SeenAccount(const std::string& id) const {
    if (auto it = accounts_.find(id); it != accounts_.end()) return it->second.get();
    if (batch_) return batch_->SeenAccount(id);
    auto it = state_.accounts_.find(id);
    return it == state_.accounts_.end() ? nullptr : it->second.get();
}

const Room* Change::SeenRoom(const std::string& id) const {
    if (auto it = rooms_.find(id); it != rooms_.end()) return it->second.get();
    if (batch_) return batch_->SeenRoom(id);
    auto it = state_.rooms_.find(id);
    return it == state_.rooms_.end() ? nullptr : it->second.get();
}

const Account* Change::FindAccount(const std::string& id) const {
    return SeenAccount(id);
}

// A second edit returns the same copy, so earlier edits add up. A pointer taken from FindAccount
// before the first edit still shows the old record. Null when the id is unknown.
Account* Change::EditAccount(const std::string& id) {
    if (auto it = accounts_.find(id); it != accounts_.end()) return it->second.get();
    const Account* seen = SeenAccount(id);
    if (!seen) return nullptr;
    auto copy = std::make_shared<Account>(*seen);
    Account* raw = copy.get();
    accounts_[id] = std::move(copy);
    return raw;
}

Account& Change::AddAccount(Account account) {
    auto copy = std::make_shared<Account>(std::move(account));
    // The reference is taken before the pointer moves into the map; the account itself stays where
    // it is on the heap. A pending account with the same id is replaced.
    Account& ref = *copy;
    accounts_[ref.id] = std::move(copy);
    return ref;
}

const Room* Change::FindRoom(const std::string& id) const {
    return SeenRoom(id);
}

Room* Change::EditRoom(const std::string& id) {
    if (auto it = rooms_.find(id); it != rooms_.end()) return it->second.get();
    const Room* seen = SeenRoom(id);
    if (!seen) return nullptr;
    auto copy = std::make_shared<Room>(*seen);
    copy->text.reset();  // the published version's, not this one's
    Room* raw = copy.get();
    rooms_[id] = std::move(copy);
    return raw;
}

Room& Change::AddRoom(Room room) {
    auto copy = std::make_shared<Room>(std::move(room));
    Room& ref = *copy;
    rooms_[ref.id] = std::move(copy);
    return ref;
}

// Each room appears once, in its newest version: with A and B in the batch and B and C here, the
// result is the batch's A, then this change's B and C.
std::vector<const Room*> Change::PendingRooms() const {
    std::vector<const Room*> out;
    if (batch_)
        for (const Room* r : batch_->PendingRooms())
            if (!rooms_.count(r->id)) out.push_back(r);
    for (const auto& [id, r] : rooms_) out.push_back(r.get());
    return out;
}

void Change::AddSession(std::shared_ptr<Session> session) {
    newSessions_.push_back(std::move(session));
}

// The new time is kept beside the session, not written into it, so a failed commit leaves the
// session as it was.
void Change::TouchSession(const std::shared_ptr<Session>& session, int64_t lastUsedMs) {
    touched_.emplace_back(session, lastUsedMs);
}

void Change::DropSession(const std::string& tokenHash) {
    droppedSessions_.push_back(tokenHash);
}

// `account` must be this change's own copy, from EditAccount or AddAccount, so that balance and
// ledger line are written together. The balance is not checked against `amount` here.
void Change::MoveGold(Account& account, int64_t amount, const std::string& reason) {
    account.gold += amount;
    ledger_.emplace_back(account.id, LedgerEntry{reason, amount, nowMs_});
}

bool Change::Empty() const {
    return accounts_.empty() && rooms_.empty() && newSessions_.empty() && touched_.empty() &&
           droppedSessions_.empty() && ledger_.empty();
}

void Change::MergeInto(Change& batch) {
    // Whole records replace the batch's. That loses nothing as long as the batch's record was not
    // edited after this change copied it.
    for (auto& [id, a] : accounts_) batch.accounts_[id] = std::move(a);
    for (auto& [id, r] : rooms_) batch.rooms_[id] = std::move(r);
    for (auto& s : newSessions_) batch.newSessions_.push_back(std::move(s));
    for (auto& t : touched_) batch.touched_.push_back(std::move(t));
    for (auto& hash : droppedSessions_) batch.droppedSessions_.push_back(std::move(hash));
    for (auto& line : ledger_) batch.ledger_.push_back(std::move(line));
    // The maps still hold emptied pointers after the moves; clearing removes them, so that lookups
    // and Empty stay right.
    Clear();
}

void Change::Clear() {
    accounts_.clear();
    rooms_.clear();
    newSessions_.clear();
    touched_.clear();
    droppedSessions_.clear();
    ledger_.clear();
}

Status Change::Commit() {
    if (batch_) {
        MergeInto(*batch_);
        return Success();
    }
    if (Empty()) return Success();
    // 1. Write every record in one transaction.
    bool ok = store_.Begin();
    // After the first failure `ok` stays false and the remaining writes are skipped.
    for (auto& [id, a] : accounts_)
        if (ok) ok = store_.PutAccount(*a);
    for (auto& s : newSessions_)
        if (ok) ok = store_.PutSession(*s, s->storedLastUsedMs);
    for (auto& [s, at] : touched_)
        if (ok) ok = store_.PutSession(*s, at);
    for (auto& hash : droppedSessions_)
        if (ok) ok = store_.DropSession(hash);
    for (auto& [accountId, entry] : ledger_)
        if (ok) ok = store_.AddLedger(accountId, entry);
    for (auto& [id, r] : rooms_)
        if (ok) ok = store_.PutRoom(id, r->status, nowMs_, StoredRoom(*r));
    if (ok) ok = store_.Commit();
    if (!ok) {
        store_.Rollback();
        // A failed batch loses the records of every change merged into it, though their own Commit
        // reported success. Only the outer result tells whether they were stored.
        Clear();
        return Fail(500, "خطای سرور؛ دوباره امتحان کنید.");
    }
    // 2. Committed: make the texts the readers serve, then publish.
    std::vector<std::shared_ptr<const Account>> accounts;
    for (auto& [id, a] : accounts_) {
        // The texts are made while the record is still private; once published it is const and
        // shared with readers.
        MakeTexts(*a);
        accounts.push_back(std::move(a));
    }
    std::vector<std::shared_ptr<const Room>> rooms;
    for (auto& [id, r] : rooms_) {
        MakeTexts(*r);
        rooms.push_back(std::move(r));
    }
    // Set only now, so that it matches what the database holds.
    for (auto& [s, at] : touched_) s->storedLastUsedMs = at;
    state_.Publish(std::move(accounts), std::move(rooms), std::move(newSessions_), droppedSessions_);
    Clear();
    return Success();
}

}  // namespace server
