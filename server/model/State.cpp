/*
 * Holds the published records in memory and carries each change to them through the store. State
 * keeps shared pointers to const versions of accounts and rooms in maps under one mutex, so a
 * reader copies a pointer and goes on without the lock. A Change gathers edited copies, events and
 * ledger lines, writes them in one transaction, and hands them to State::Publish only once the
 * store has committed. With a shared store it also locks the rows it reads, and State tracks
 * versions heard of but not yet held, so that reads can wait for them.
 */
#include "server/model/State.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "server/core/Clock.h"
#include "server/model/RoomText.h"
#include "server/rules/Engine.h"
#include "server/storage/Codec.h"

namespace server {
namespace {

// Drops from `records` those that are not newer than the one `published` holds.
template <class Map, class Records>
void KeepNewer(const Map& published, Records& records) {
    std::erase_if(records, [&](const auto& record) {
        auto it = published.find(record->id);
        return it != published.end() && it->second->version > record->version;
    });
}

}  // namespace

// The pointer is copied under the lock and shares ownership: a later Publish may replace the map
// entry, while the caller goes on reading the version it got.
std::shared_ptr<const Account> State::FindAccount(const std::string& id) const {
    MutexLock lock(mutex_);
    auto it = accounts_.find(id);
    return it == accounts_.end() ? nullptr : it->second;
}

std::shared_ptr<const Room> State::FindRoom(const std::string& id) const {
    MutexLock lock(mutex_);
    auto it = rooms_.find(id);
    return it == rooms_.end() ? nullptr : it->second;
}

std::shared_ptr<Session> State::FindSession(const std::string& tokenHash) const {
    MutexLock lock(mutex_);
    auto it = sessions_.find(tokenHash);
    return it == sessions_.end() ? nullptr : it->second;
}

// Without a loader this is false and `done` is dropped uncalled, so the caller must answer by
// itself.
bool State::LoadSession(const std::string& tokenHash, std::function<void(bool read)> done) const {
    return loader_ && loader_->LoadSession(tokenHash, std::move(done));
}

// FindRoom has let go of mutex_ before the loader is asked, so a slow load does not hold up other
// readers. The room loaded is returned as it is; nothing here puts it in rooms_.
std::shared_ptr<const Room> State::FindOrLoadRoom(const std::string& id) const {
    if (auto room = FindRoom(id)) return room;
    return loader_ ? loader_->LoadRoom(id) : nullptr;
}

// The account is checked first because, with an empty `roomId`, it names the room to check, and an
// account that is behind may name the wrong one. A record nobody has announced a newer version of
// counts as current, even when it is not in memory. An account without a room needs no more than
// itself.
bool State::CurrentLocked(const std::string& accountId, const std::string& roomId) const {
    auto account = accounts_.find(accountId);
    if (auto heard = heardAccounts_.find(accountId); heard != heardAccounts_.end())
        if (account == accounts_.end() || account->second->version < heard->second) return false;
    const std::string& room = ShownRoomLocked(accountId, roomId);
    return room.empty() || RoomCurrentLocked(room);
}

// With version 7 heard of, holding 6 or nothing is not current; holding 7 or 8 is. The caller
// holds mutex_.
bool State::RoomCurrentLocked(const std::string& roomId) const {
    auto heard = heard_.find(roomId);
    if (heard == heard_.end()) return true;
    auto it = rooms_.find(roomId);
    return it != rooms_.end() && it->second->version >= heard->second;
}

bool State::RoomCurrent(const std::string& roomId) const {
    MutexLock lock(mutex_);
    return RoomCurrentLocked(roomId);
}

bool State::RoomComing(const std::string& roomId) const {
    MutexLock lock(mutex_);
    return !RoomCurrentLocked(roomId) && !skipped_.count(roomId);
}

// The result refers to the argument, to the account's record or to a static empty string. Use it
// only while mutex_ is held, since a Publish may let go of the account it points into.
const std::string& State::ShownRoomLocked(const std::string& accountId, const std::string& roomId) const {
    static const std::string kNone;
    if (!roomId.empty()) return roomId;
    auto account = accounts_.find(accountId);
    return account == accounts_.end() ? kNone : account->second->roomId;
}

// True means the room is marked as skipped and its newer version need not be read now. Only a held
// room in play qualifies, and not one served less than kServedMs ago; at exactly kServedMs the
// stamp is too old and is erased.
bool State::SkipUnlessServed(const std::string& roomId) {
    MutexLock lock(mutex_);
    auto room = rooms_.find(roomId);
    if (room == rooms_.end() || room->second->status != RoomStatus::Playing) return false;
    if (auto served = served_.find(roomId); served != served_.end()) {
        if (SteadyMs() - served->second < kServedMs) return false;
        served_.erase(served);
    }
    skipped_.insert(roomId);
    return true;
}

bool State::Skipped(const std::string& roomId) const {
    MutexLock lock(mutex_);
    return skipped_.count(roomId) > 0;
}

bool State::Current(const std::string& accountId, const std::string& roomId) const {
    MutexLock lock(mutex_);
    return CurrentLocked(accountId, roomId);
}

bool State::ServeRead(const std::string& accountId, const std::string& roomId) {
    MutexLock lock(mutex_);
    // Only rooms held: the table is as large as the rooms in memory at most.
    const std::string& shown = ShownRoomLocked(accountId, roomId);
    // The stamp is set even when the answer is not current: what counts is that somebody is asking
    // for the room, which keeps SkipUnlessServed from passing over it.
    if (!shown.empty() && rooms_.count(shown)) served_[shown] = SteadyMs();
    return CurrentLocked(accountId, roomId);
}

ParkedReads::Outcome State::AwaitCurrent(const std::string& accountId, const std::string& roomId, int waitMs,
                                         ParkedReads::Wake wake) {
    std::string read;
    {
        MutexLock lock(mutex_);
        // A room skipped stays not Current until it is read.
        const std::string& shown = ShownRoomLocked(accountId, roomId);
        if (skipped_.erase(shown)) read = shown;
    }
    // The lock is released before this call because the predicate goes through Current, which
    // takes mutex_ itself.
    ParkedReads::Outcome outcome =
        parked_.Park([this](const std::string& a, const std::string& r) { return Current(a, r); }, accountId,
                     roomId, waitMs, std::move(wake));
    // Read once the read is parked, so that its publishing wakes it.
    if (!read.empty() && loader_) loader_->RefreshRoom(read);
    return outcome;
}

// Takes no lock and returns a bare pointer, so it may be called only where no Publish can run at
// the same time. The pointer holds good until the account's entry is replaced.
const Account* State::FindAccountOnWriter(const std::string& id) const {
    auto it = accounts_.find(id);
    return it == accounts_.end() ? nullptr : it->second.get();
}

const Room* State::FindRoomOnWriter(const std::string& id) const {
    auto it = rooms_.find(id);
    return it == rooms_.end() ? nullptr : it->second.get();
}

std::vector<std::shared_ptr<const Room>> State::Rooms() const {
    MutexLock lock(mutex_);
    std::vector<std::shared_ptr<const Room>> out;
    out.reserve(rooms_.size());
    for (const auto& [id, room] : rooms_) out.push_back(room);
    return out;
}

// `maxRooms` bounds the rooms, not the entries: one room with two people and a bot gives up to
// three entries, the room and both accounts. The rooms are collected first and the lock let go, as
// FindAccount locks for each member.
std::vector<Changed> State::Following(size_t maxRooms) const {
    std::vector<std::shared_ptr<const Room>> rooms;
    {
        MutexLock lock(mutex_);
        for (const auto& [id, room] : rooms_) {
            if (rooms.size() >= maxRooms) break;
            if (room->Active()) rooms.push_back(room);
        }
    }
    std::vector<Changed> out;
    for (const auto& room : rooms) {
        out.push_back(Changed{Changed::Kind::Room, room->id, room->version});
        for (const Member& m : room->members)
            if (!m.bot)
                if (auto account = FindAccount(m.id))
                    out.push_back(Changed{Changed::Kind::Account, m.id, account->version});
    }
    return out;
}

std::vector<std::shared_ptr<Session>> State::Sessions() const {
    MutexLock lock(mutex_);
    std::vector<std::shared_ptr<Session>> out;
    out.reserve(sessions_.size());
    for (const auto& [hash, session] : sessions_) out.push_back(session);
    return out;
}

std::vector<std::string> State::OpenPublicLobbies(rules::Mode mode) const {
    MutexLock lock(indexMutex_);
    std::vector<std::string> out;
    for (const auto& [key, lobbyMode] : publicLobbies_)
        if (lobbyMode == mode) out.push_back(key.second);
    return out;
}

std::vector<std::string> State::Timed() const {
    MutexLock lock(indexMutex_);
    return std::vector<std::string>(timed_.begin(), timed_.end());
}

// Takes mutex_ and then indexMutex_ inside it; code that needs both must keep that order. Records
// dropped as older touch neither the maps nor the indexes.
void State::Publish(std::vector<std::shared_ptr<const Account>> accounts,
                    std::vector<std::shared_ptr<const Room>> rooms,
                    std::vector<std::shared_ptr<Session>> sessions,
                    const std::vector<std::string>& droppedSessions) {
    MutexLock lock(mutex_);
    // Only what is newer than the published record: the writer and a follower may bring
    // the same room, in either order.
    KeepNewer(accounts_, accounts);
    KeepNewer(rooms_, rooms);
    {
        // Writer-side indexes; readers never look at them.
        MutexLock indexLock(indexMutex_);
        for (const auto& room : rooms) {
            if (room->isPublic) {
                auto key = std::make_pair(room->createdMs, room->id);
                // A public room is listed while it is a lobby with a free seat: with three members
                // it is listed, and the version with the fourth takes it out.
                if (room->status == RoomStatus::Lobby && room->members.size() < 4)
                    publicLobbies_[key] = room->mode;
                else
                    publicLobbies_.erase(key);
            }
            if (room->status == RoomStatus::Playing ||
                (room->status == RoomStatus::Lobby && room->startAtMs > 0)) {
                timed_.insert(room->id);
                // The minimum only goes down here. A room whose event moves later does not raise
                // it, so a taker may find nothing due yet and has to look at the rooms themselves.
                earliestEvent_ = std::min(earliestEvent_, room->nextEventMs);
            } else {
                timed_.erase(room->id);
            }
        }
    }
    // The versions replaced are swapped out, and let go only once the readers may go on.
    for (auto& a : accounts) {
        // The mark goes only when the version heard of has arrived: with 9 heard, publishing 8
        // leaves it, so reads go on waiting, and publishing 9 clears it.
        if (auto heard = heardAccounts_.find(a->id);
            heard != heardAccounts_.end() && heard->second <= a->version)
            heardAccounts_.erase(heard);
        std::swap(accounts_[a->id], a);
    }
    for (auto& r : rooms) {
        if (auto heard = heard_.find(r->id); heard != heard_.end() && heard->second <= r->version) {
            heard_.erase(heard);
            skipped_.erase(r->id);
        }
        std::swap(rooms_[r->id], r);
    }
    for (auto& s : sessions) sessions_[s->tokenHash] = std::move(s);
    // Drops come after additions, so a session both added and dropped in one change ends up gone.
    for (const auto& hash : droppedSessions) sessions_.erase(hash);
    lock.Unlock();
    accounts.clear();
    rooms.clear();
    // Must follow the unlock, since the predicate locks mutex_ again for each read it tests. It
    // must also follow the swaps, or the reads waiting for these versions would still be found
    // behind.
    parked_.WakeCurrent([this](const std::string& a, const std::string& r) { return Current(a, r); });
}

// Announcements may come in any order, so the highest is kept: holding 5 and hearing 7, then 6,
// leaves 7. A version already held leaves no mark, as no later publish might come to clear it.
void State::Heard(const std::string& roomId, int64_t version) {
    MutexLock lock(mutex_);
    auto it = rooms_.find(roomId);
    if (it != rooms_.end() && it->second->version >= version) return;
    int64_t& heard = heard_[roomId];
    heard = std::max(heard, version);
}

void State::HeardAccount(const std::string& accountId, int64_t version) {
    MutexLock lock(mutex_);
    auto it = accounts_.find(accountId);
    if (it != accounts_.end() && it->second->version >= version) return;
    int64_t& heard = heardAccounts_[accountId];
    heard = std::max(heard, version);
}

// Reads and resets in one step under the lock, so an event published meanwhile is either in this
// answer or in the next. After events at 500 and 300 it gives 300, then INT64_MAX, which stands
// for none.
int64_t State::TakeEarliestEvent() {
    MutexLock lock(indexMutex_);
    int64_t earliest = earliestEvent_;
    earliestEvent_ = INT64_MAX;
    return earliest;
}

int64_t State::EarliestEvent() const {
    MutexLock lock(indexMutex_);
    return earliestEvent_;
}

// Readers that hold a room's pointer keep their version. A version heard of stays in heard_, so an
// evicted room that is behind still counts as not current.
void State::Evict(const std::vector<std::string>& roomIds) {
    MutexLock lock(mutex_);
    for (const auto& id : roomIds) {
        rooms_.erase(id);
        served_.erase(id);
        skipped_.erase(id);
    }
}

size_t State::RoomCount() const {
    MutexLock lock(mutex_);
    return rooms_.size();
}

void MakeTexts(Account& account) {
    account.profileText = ProfileText(account);
}

// Run on a version before it is published, while it can still be written. The text object is new
// and empty, to be filled by the first reader; nextEventMs has to be set here because Publish
// takes it for earliestEvent_.
void MakeTexts(Room& room) {
    room.text = std::make_shared<RoomText>();
    room.nextEventMs = NextEventMs(room);
}

namespace {

// The database keeps this many lines more than the story before it forgets the oldest of
// them, so that lines go a hundred at a time rather than one with every change.
constexpr int64_t kForgetEvery = 100;

}  // namespace

int64_t StoryInTable(const Room& room) {
    if (!room.game) return 0;
    const rules::Story& story = room.game->log;
    // Numbered anew (a story that does not go on from the stored one): the table starts over.
    int64_t stored = story.Told() < room.storyStored ? 0 : room.storyStored;
    int64_t whole = story.Told() - story.Told() % static_cast<int64_t>(rules::Story::kBlockLines);
    return std::max(stored, whole);
}

// Depends on storyStored as it was before this change, so Commit updates that field only after the
// rows are written.
RoomRow ToRow(const Room& room) {
    if (!room.game)
        return RoomRow{room.id, std::string(StatusName(room.status)), StoredRoom(room), room.version,
                       room.startAtMs};
    const rules::Story& story = room.game->log;
    int64_t told = story.Told();
    int64_t inTable = StoryInTable(room);
    // The lines past the table's ride in the row itself: a change that adds a line or two
    // rewrites its room's row and no story page.
    RoomRow row{room.id, std::string(StatusName(room.status)),
                StoredRoom(room, inTable < told ? inTable + 1 : 0), room.version, room.startAtMs};
    int64_t stored = room.storyStored;
    if (told < stored) {
        row.forgetThrough = stored;
        stored = 0;
    }
    row.told = inTable;
    // The lines that complete the table's blocks, as far as the game still holds them.
    int64_t first = std::max(stored + 1, told - static_cast<int64_t>(story.size()) + 1);
    if (first <= inTable) {
        auto line = story.Last(static_cast<size_t>(told - first + 1));
        for (int64_t n = first; n <= inTable; ++n, ++line) row.story.push_back(*line);
    }
    // Compares hundreds: going from 96 to 112 stored lines crosses one and forgets, going from 112
    // to 128 does not. The maximum keeps a larger forgetThrough set above for a new numbering.
    if (row.told > rules::kLogLines && row.told / kForgetEvery != stored / kForgetEvery)
        row.forgetThrough = std::max(row.forgetThrough, row.told - rules::kLogLines);
    return row;
}

void ReadStory(const RoomRow& row, const StoryTail& tail, Room& room) {
    if (!room.game) return;
    rules::Story& story = room.game->log;
    // With no lines in the table and none in the tail, the story that came with the game itself is
    // kept; clearing it would lose it.
    if (row.told == 0 && tail.lines.empty() && !story.empty()) return;
    story.Clear();
    for (const std::string& line : row.story) story.Append(line);
    int64_t told = std::max(row.told, static_cast<int64_t>(story.size()));
    // The row's own lines follow the table's.
    int64_t number = tail.told - static_cast<int64_t>(tail.lines.size());
    for (const std::string& line : tail.lines)
        if (++number > told) story.Append(line);
    story.KeepLast(rules::kLogLines);
    // Set after the trimming, so that numbering goes on from all lines told and not from the few
    // still held.
    story.SetTold(std::max({told, tail.told, static_cast<int64_t>(story.size())}));
    room.storyStored = told;
}

std::optional<Room> FromRow(const RoomRow& row, bool& gameLost) {
    StoryTail tail;
    std::optional<Room> room = LoadRoom(row.data, gameLost, &tail);
    if (!room) return std::nullopt;
    room->version = row.version;
    room->startAtMs = row.startAtMs;
    ReadStory(row, tail, *room);
    return room;
}

// A lobby without a set start gives its startAtMs of 0, the same as a room with nothing to come.
int64_t NextEventMs(const Room& room) {
    if (room.status == RoomStatus::Playing && room.game) return rules::NextEventMs(*room.game);
    if (room.status == RoomStatus::Lobby) return room.startAtMs;
    return 0;
}

Change::~Change() {
    Abandon();
}

// Begins the transaction at the first read that needs a lock, and later reads join it. After a
// failure it stays false, so the change cannot go on in a second transaction without its earlier
// locks.
bool Change::Open() const {
    if (failed_) return false;
    if (open_) return true;
    if (StoreStatus begun = store_.Begin(); !begun) {
        Broke(begun.Error());
        return false;
    }
    open_ = true;
    return true;
}

StoreStatus Change::EndUnchanged() {
    if (batch_ || !open_) return Done{};
    open_ = false;
    return store_.EndUnchanged();
}

// The first error is the one kept, and Commit answers with it even when the caller took a null
// record for a missing one.
void Change::Broke(StoreError error) const {
    if (!failed_) failed_ = std::move(error);
}

void Change::Abandon() const {
    if (!open_) return;
    open_ = false;
    // What the change answers is decided already (a refusal, a failure told before, or
    // nothing written). A rollback fails only with its connection, which the next Begin
    // makes again: there is no one else to tell.
    [[maybe_unused]] StoreStatus undone = store_.Rollback();
}

const Account* Change::BaseAccount(const std::string& id) const {
    if (!store_.Shared()) {
        return state_.FindAccountOnWriter(id);
    }
    if (auto it = lockedAccounts_.find(id); it != lockedAccounts_.end()) return it->second.get();
    if (!Open()) return nullptr;
    StoreResult<std::optional<Account>> row = store_.LockAccount(id);
    if (!row) {
        Broke(row.Error());
        return nullptr;
    }
    std::shared_ptr<const Account> record;
    if (row.Value()) record = std::make_shared<const Account>(std::move(*row.Value()));
    // Absence is remembered too: a null entry answers the next lookup without asking the store
    // again.
    lockedAccounts_[id] = record;
    return record.get();
}

const Room* Change::BaseRoom(const std::string& id, bool skipLocked) const {
    if (!store_.Shared()) {
        return state_.FindRoomOnWriter(id);
    }
    if (auto it = lockedRooms_.find(id); it != lockedRooms_.end()) return it->second.get();
    if (!Open()) return nullptr;
    // The published version, when it is still the stored one, is taken as it is: the
    // database sends only its version, and the room is not read again from its text.
    std::shared_ptr<const Room> published = state_.FindRoom(id);
    // Taken on trust only while no newer version has been heard of.
    const bool current = published && state_.RoomCurrent(id);
    StoreResult<std::optional<RoomRow>> locked =
        store_.LockRoom(id, skipLocked, published ? published->version : 0, current);
    if (!locked) {
        Broke(locked.Error());
        return nullptr;
    }
    const std::optional<RoomRow>& row = locked.Value();
    if (!row && skipLocked) return nullptr;  // held elsewhere, or gone: nothing is remembered
    std::shared_ptr<const Room> record;
    bool gameLost = false;
    // `known` means the store found the published version to be the stored one and sent no text.
    // Otherwise the room is built from the row; a row that cannot be loaded leaves a null record,
    // which callers see as no room.
    if (row && row->known) {
        record = std::move(published);
    } else if (row) {
        if (std::optional<Room> room = FromRow(*row, gameLost)) {
            room->nextEventMs = NextEventMs(*room);
            record = std::make_shared<const Room>(std::move(*room));
        }
    }
    lockedRooms_[id] = record;
    return record.get();
}

// Looks in this change's copies first, then in the batch it belongs to, then in the base, so that
// a change sees what earlier ones in its batch did before anything is committed.
const Account* Change::SeenAccount(const std::string& id) const {
    if (auto it = accounts_.find(id); it != accounts_.end()) return it->second.get();
    return batch_ ? batch_->SeenAccount(id) : BaseAccount(id);
}

const Room* Change::SeenRoom(const std::string& id) const {
    if (auto it = rooms_.find(id); it != rooms_.end()) return it->second.get();
    return batch_ ? batch_->SeenRoom(id) : BaseRoom(id);
}

const Account* Change::FindAccount(const std::string& id) const {
    return SeenAccount(id);
}

// Copies on the first edit and returns the same copy afterwards, so published versions are never
// written to. The pointer is good until the change is committed or cleared.
Account* Change::EditAccount(const std::string& id) {
    if (auto it = accounts_.find(id); it != accounts_.end()) return it->second.get();
    const Account* base = SeenAccount(id);
    if (!base) return nullptr;
    auto copy = std::make_shared<Account>(*base);
    Account* raw = copy.get();
    accounts_[id] = std::move(copy);
    return raw;
}

Account& Change::AddAccount(Account account) {
    auto copy = std::make_shared<Account>(std::move(account));
    Account& ref = *copy;
    addedAccounts_.insert(ref.id);
    accounts_[ref.id] = std::move(copy);
    return ref;
}

const Room* Change::FindRoom(const std::string& id) const {
    return SeenRoom(id);
}

Room* Change::EditRoom(const std::string& id) {
    if (auto it = rooms_.find(id); it != rooms_.end()) return it->second.get();
    const Room* base = SeenRoom(id);
    if (!base) return nullptr;
    auto copy = std::make_shared<Room>(*base);
    copy->text.reset();  // the published version's, not this one's
    Room* raw = copy.get();
    rooms_[id] = std::move(copy);
    return raw;
}

Room& Change::AddRoom(Room room) {
    auto copy = std::make_shared<Room>(std::move(room));
    Room& ref = *copy;
    addedRooms_.insert(ref.id);
    rooms_[ref.id] = std::move(copy);
    return ref;
}

// A room edited both here and in the batch is given once, in this change's version, which will
// replace the batch's when merged.
std::vector<const Room*> Change::PendingRooms() const {
    std::vector<const Room*> out;
    if (batch_)
        for (const Room* r : batch_->PendingRooms())
            if (!rooms_.count(r->id)) out.push_back(r);
    for (const auto& [id, r] : rooms_) out.push_back(r.get());
    return out;
}

// False means another holder has the row locked or the room does not exist. A room already locked
// by this change is answered from memory, and without a shared store there is nobody to contend
// with.
bool Change::ClaimRoom(const std::string& id) {
    if (batch_) return batch_->ClaimRoom(id);
    if (!store_.Shared() || rooms_.count(id)) return true;
    if (auto it = lockedRooms_.find(id); it != lockedRooms_.end()) return it->second != nullptr;
    return BaseRoom(id, true) != nullptr;
}

void Change::AddSession(std::shared_ptr<Session> session) {
    newSessions_.push_back(std::move(session));
}

void Change::TouchSession(const std::shared_ptr<Session>& session, int64_t lastUsedMs) {
    touched_.emplace_back(session, lastUsedMs);
}

void Change::DropSession(const std::string& tokenHash, int64_t unusedSinceMs) {
    droppedSessions_.emplace_back(tokenHash, unusedSinceMs);
}

// Balance and ledger line change together, so the ledger accounts for the gold. `account` must
// come from EditAccount or AddAccount of this change, or the new balance would not be written with
// the line.
void Change::MoveGold(Account& account, int64_t amount, const std::string& reason) {
    account.gold += amount;
    ledger_.emplace_back(account.id, LedgerEntry{reason, amount, nowMs_});
}

StoreResult<std::optional<KeptAnswer>> Change::FindKept(const std::string& scope, const std::string& keyHash,
                                                        int64_t sinceMs) {
    for (const KeptAnswer& k : kept_)
        if (k.scope == scope && k.keyHash == keyHash) return std::optional<KeptAnswer>(k);
    if (batch_) return batch_->FindKept(scope, keyHash, sinceMs);
    // A shared store is read inside the change's transaction, so an error there fails the whole
    // change. Without one the error only goes back to the caller.
    if (store_.Shared() && !Open()) return *failed_;
    auto found = store_.FindKept(scope, keyHash, sinceMs);
    if (!found && store_.Shared()) Broke(found.Error());
    return found;
}

StoreResult<int> Change::CountKept(const std::string& scope, int64_t sinceMs) {
    int pending = static_cast<int>(
        std::count_if(kept_.begin(), kept_.end(), [&](const KeptAnswer& k) { return k.scope == scope; }));
    StoreResult<int> stored = 0;
    if (batch_) {
        stored = batch_->CountKept(scope, sinceMs);
    } else if (store_.Shared() && !Open()) {
        return *failed_;
    } else {
        stored = store_.CountKept(scope, sinceMs);
        if (!stored && store_.Shared()) Broke(stored.Error());
    }
    if (!stored) return stored;
    // The batch's count already includes the store's: 3 stored, 1 in the batch and 1 here make 4 +
    // 1 = 5.
    return stored.Value() + pending;
}

void Change::Keep(KeptAnswer answer) {
    kept_.push_back(std::move(answer));
}

StoreResult<Tally> Change::CountEvents(const std::string& kind, const std::string& key, int64_t sinceMs) {
    StoreResult<Tally> tally = Tally{};
    if (batch_) {
        tally = batch_->CountEvents(kind, key, sinceMs);
    } else if (store_.Shared() && !Open()) {
        return *failed_;
    } else {
        tally = store_.CountEvents(kind, key, sinceMs);
        if (!tally && store_.Shared()) Broke(tally.Error());
    }
    if (!tally) return tally;
    for (const Event& e : events_) {
        if (e.kind != kind || e.key != key || e.atMs < sinceMs) continue;
        Tally& t = tally.Value();
        // With 2 stored events, the oldest at 500, and one pending at 900, the tally becomes 3 and
        // stays at 500. A count of 0 has no oldest yet, so the first event sets it.
        if (t.count == 0 || e.atMs < t.oldestMs) t.oldestMs = e.atMs;
        ++t.count;
    }
    return tally;
}

void Change::AddEvent(const std::string& kind, const std::string& key, bool evenIfRefused) {
    events_.push_back(Event{kind, key, nowMs_, evenIfRefused});
}

// For a refused change: edits and ledger lines go, and the marked events stay to be committed.
// True tells the caller that there is something left to write.
bool Change::KeepOnlyRefusalEvents() {
    std::vector<Event> kept;
    for (Event& e : events_)
        if (e.evenIfRefused) kept.push_back(std::move(e));
    // The locks read under stay held until the end: what was counted was counted under them.
    auto lockedAccounts = std::move(lockedAccounts_);
    auto lockedRooms = std::move(lockedRooms_);
    Clear();
    lockedAccounts_ = std::move(lockedAccounts);
    lockedRooms_ = std::move(lockedRooms);
    events_ = std::move(kept);
    return !events_.empty();
}

bool Change::Empty() const {
    return accounts_.empty() && rooms_.empty() && newSessions_.empty() && touched_.empty() &&
           droppedSessions_.empty() && ledger_.empty() && kept_.empty() && events_.empty();
}

// Moves the records, so this change's copies replace the batch's of the same id; pointers into the
// batch's earlier copies are dead afterwards.
void Change::MergeInto(Change& batch) {
    for (auto& [id, a] : accounts_) batch.accounts_[id] = std::move(a);
    for (auto& [id, r] : rooms_) batch.rooms_[id] = std::move(r);
    batch.addedAccounts_.insert(addedAccounts_.begin(), addedAccounts_.end());
    batch.addedRooms_.insert(addedRooms_.begin(), addedRooms_.end());
    for (auto& s : newSessions_) batch.newSessions_.push_back(std::move(s));
    for (auto& t : touched_) batch.touched_.push_back(std::move(t));
    for (auto& dropped : droppedSessions_) batch.droppedSessions_.push_back(std::move(dropped));
    for (auto& line : ledger_) batch.ledger_.push_back(std::move(line));
    for (auto& k : kept_) batch.kept_.push_back(std::move(k));
    for (auto& e : events_) batch.events_.push_back(std::move(e));
    Clear();
}

// Leaves open_ and failed_ as they are: the transaction is ended separately, and an error outlives
// the records.
void Change::Clear() {
    accounts_.clear();
    rooms_.clear();
    addedAccounts_.clear();
    addedRooms_.clear();
    newSessions_.clear();
    touched_.clear();
    droppedSessions_.clear();
    ledger_.clear();
    kept_.clear();
    events_.clear();
    lockedAccounts_.clear();
    lockedRooms_.clear();
}

StoreStatus Change::Commit() {
    auto rollback = [&](StoreError error) -> StoreStatus {
        Abandon();
        Clear();
        return error;
    };
    // Done here means merged, not stored: the batch's own Commit decides. Read errors need no
    // check, as a batched change reads through the batch, which records them.
    if (batch_) {
        MergeInto(*batch_);
        return Done{};
    }
    if (failed_) return rollback(*failed_);
    if (Empty()) {
        // Nothing to write; a shared store's locks are let go.
        StoreStatus ended = EndUnchanged();
        Clear();
        return ended;
    }
    bool shared = store_.Shared();
    // 1. The new versions, and with a shared store what the other instances are to hear of.
    std::vector<Changed> news;
    for (auto& [id, a] : accounts_) {
        // Raised on the private copy, 7 to 8 say. If the commit fails the copy is cleared, and the
        // published record still has 7.
        ++a->version;
        if (shared) news.push_back(Changed{Changed::Kind::Account, id, a->version});
    }
    for (auto& [id, r] : rooms_) {
        ++r->version;
        if (shared) news.push_back(Changed{Changed::Kind::Room, id, r->version});
    }
    if (shared) {
        for (auto& s : newSessions_) news.push_back(Changed{Changed::Kind::Session, s->tokenHash, 0});
        for (auto& [hash, since] : droppedSessions_) news.push_back(Changed{Changed::Kind::Session, hash, 0});
    }
    // 2. Every record in one transaction.
    StoreStatus ok = Done{};
    // Without a shared store the transaction begins only now. With one, Open goes on in the
    // transaction that holds the row locks, so nothing read under them can have changed before it
    // is written.
    if (!shared) {
        ok = store_.Begin();
        open_ = ok.Ok();
    } else if (!Open()) {
        ok = *failed_;
    }
    for (auto& [id, a] : accounts_)
        if (ok) ok = store_.PutAccount(*a, addedAccounts_.count(id) > 0);
    for (auto& s : newSessions_)
        if (ok) ok = store_.PutSession(*s, s->storedLastUsedMs);
    for (auto& [s, at] : touched_)
        if (ok) ok = store_.PutSession(*s, at);
    for (auto& [hash, since] : droppedSessions_)
        if (ok) ok = store_.DropSession(hash, since);
    for (auto& [accountId, entry] : ledger_)
        if (ok) ok = store_.AddLedger(accountId, entry);
    for (auto& [id, r] : rooms_)
        if (ok) ok = store_.PutRoom(ToRow(*r), nowMs_, NextEventMs(*r), addedRooms_.count(id) > 0);
    for (const KeptAnswer& k : kept_)
        if (ok) ok = store_.PutKept(k, k.atMs - kKeptAnswerMs);
    for (const Event& e : events_)
        if (ok) ok = store_.AddEvent(e.kind, e.key, e.atMs);
    // Part of the same transaction, before its commit: if the news cannot be sent, the records are
    // rolled back as well.
    if (ok && shared) ok = store_.Notify(news);
    if (ok) ok = store_.Commit();
    if (!ok) {
        // The commit may or may not have taken effect, so the accounts and rooms are handed over
        // to be read again rather than assumed unchanged. The caller still gets the error.
        if (shared && ok.Error().kind == StoreError::Kind::OutcomeUnknown) {
            std::vector<Changed> records;
            for (const Changed& c : news)
                if (c.kind != Changed::Kind::Session) records.push_back(c);
            state_.Reread(records);
        }
        return rollback(ok.Error());
    }
    // Cleared first, so that a later Abandon, from the destructor too, does not roll back a
    // transaction that has ended.
    open_ = false;
    // 3. Committed: make the texts the readers serve, then publish.
    std::vector<std::shared_ptr<const Account>> accounts;
    for (auto& [id, a] : accounts_) {
        MakeTexts(*a);
        accounts.push_back(std::move(a));
    }
    std::vector<std::shared_ptr<const Room>> rooms;
    for (auto& [id, r] : rooms_) {
        // Only now are the lines known to be in the table. Set before the commit, it would make
        // ToRow leave them out.
        r->storyStored = StoryInTable(*r);
        MakeTexts(*r);
        rooms.push_back(std::move(r));
    }
    // The session object is shared with readers, so its stored time moves only after the write has
    // succeeded.
    for (auto& [s, at] : touched_) s->storedLastUsedMs = at;
    std::vector<std::string> dropped;
    for (auto& [hash, since] : droppedSessions_) dropped.push_back(hash);
    state_.Publish(std::move(accounts), std::move(rooms), std::move(newSessions_), dropped);
    // The maps now hold moved-from null pointers; clearing them keeps a later lookup from taking
    // one for a record.
    Clear();
    return Done{};
}

}  // namespace server
