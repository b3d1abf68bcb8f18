#include "server/model/Follower.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "server/core/Clock.h"

namespace server {

namespace {

std::shared_ptr<const Room> Published(const RoomRow& row) {
    bool gameLost = false;
    std::optional<Room> room = FromRow(row, gameLost);
    if (!room) return nullptr;
    MakeTexts(*room);
    return std::make_shared<const Room>(std::move(*room));
}

std::shared_ptr<Session> Published(const SessionRow& row) {
    auto s = std::make_shared<Session>();
    s->tokenHash = row.tokenHash;
    s->accountId = row.accountId;
    s->createdMs = row.createdMs;
    s->lastUsedMs = row.lastUsedMs;
    s->storedLastUsedMs = row.lastUsedMs;
    return s;
}

std::shared_ptr<const Account> Published(Account account) {
    MakeTexts(account);
    return std::make_shared<const Account>(std::move(account));
}

// A room to read again, with what this instance holds of it: its version, and the newest
// line it holds of those in the story table, so that only the lines past it are read.
HeldRoom Held(const std::string& id, const Room* have) {
    HeldRoom h;
    h.id = id;
    if (!have) return h;
    h.version = have->version;
    if (!have->game || have->storyStored <= 0) return h;
    const rules::Story& story = have->game->log;
    const int64_t oldest = story.Told() - static_cast<int64_t>(story.size()) + 1;
    if (have->storyStored < oldest || have->storyStored > story.Told()) return h;
    h.storyFrom = have->storyStored;
    h.anchor = *story.Last(static_cast<size_t>(story.Told() - have->storyStored + 1));
    return h;
}

// A room read past the story lines held (RoomRow::storyAfter): the held lines up to there go
// first, as many as the story keeps.
void WithHeldStory(const Room& have, RoomRow& row) {
    if (!have.game) return;
    const rules::Story& story = have.game->log;
    const int64_t newest = story.Told();
    const int64_t oldest = newest - static_cast<int64_t>(story.size()) + 1;
    const int64_t room = static_cast<int64_t>(rules::kLogLines) - static_cast<int64_t>(row.story.size());
    const int64_t from = std::max(oldest, row.storyAfter - room + 1);
    if (room <= 0 || row.storyAfter > newest || from > row.storyAfter) return;
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(row.storyAfter - from + 1) + row.story.size());
    auto line = story.Last(static_cast<size_t>(newest - from + 1));
    for (int64_t n = from; n <= row.storyAfter; ++n, ++line) lines.push_back(*line);
    lines.insert(lines.end(), std::make_move_iterator(row.story.begin()),
                 std::make_move_iterator(row.story.end()));
    row.story = std::move(lines);
}

}  // namespace

Follower::Follower(State& state, Store& store, int64_t keepEndedMs)
    : state_(state), keepEndedMs_(keepEndedMs), feed_(store.Follow()), misses_(store.Follow()) {}

Follower::~Follower() {
    Stop();
}

StoreStatus Follower::Start() {
    // The first wait connects and listens; what it heard is read with the load that follows.
    if (StoreResult<News> first = feed_->Wait(0); !first) return first.Error();
    stopping_ = false;
    {
        std::lock_guard lock(queueMutex_);
        missesStopping_ = false;
    }
    missThread_ = std::thread([this] { LoadMisses(); });
    state_.SetMissLoader(this);
    thread_ = std::thread([this] { Loop(); });
    return Done{};
}

void Follower::Stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    {
        // The requests still waiting for a session are left to the front, which closes them.
        std::lock_guard lock(queueMutex_);
        missesStopping_ = true;
        queued_.clear();
    }
    queueWake_.notify_all();
    if (missThread_.joinable()) missThread_.join();
    state_.SetMissLoader(nullptr);
}

int64_t Follower::LagMs(int64_t steadyNowMs) const {
    // A wait lasts 100 ms and the news it brought are read right after: a model that caught up
    // within twice that is as new as it gets.
    constexpr int64_t kSteadyMs = 200;
    int64_t since = steadyNowMs - caughtUpMs_.load(std::memory_order_relaxed);
    return since <= kSteadyMs ? 0 : since;
}

void Follower::WriteMetrics(MetricsText& page) const {
    page.Family("velmora_follower_lag_seconds", "gauge",
                "Time since this instance last had every change the other instances told it of; 0 while it "
                "keeps up.")
        .Sample("velmora_follower_lag_seconds", static_cast<double>(LagMs(SteadyMs())) / 1000.0);
    page.Family("velmora_follower_missed_news_total", "counter",
                "Records found newer in the database than any news told of them (an instance stopped "
                "between a commit and its news).")
        .Sample("velmora_follower_missed_news_total",
                static_cast<double>(missedNews_.load(std::memory_order_relaxed)));
    page.Family("velmora_follower_skipped_news_total", "counter",
                "News of running games that another instance serves, heard and not read (read when asked "
                "for, or at the next catch-up).")
        .Sample("velmora_follower_skipped_news_total",
                static_cast<double>(skippedNews_.load(std::memory_order_relaxed)));
}

void Follower::Loop() {
    pthread_setname_np(pthread_self(), "follower");
    caughtUpMs_ = SteadyMs();
    // News are sent just after their change's commit: an instance that stops in between
    // leaves the others to find the change by asking, this often.
    constexpr int64_t kCatchUpMs = 2000;
    int64_t nextCatchUpMs = SteadyMs() + kCatchUpMs;
    while (!stopping_) {
        StoreResult<News> heard = feed_->Wait(100);
        if (!heard) {
            // Lost: wait a little, then connect again and read everything anew.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        // Connected again: what came meanwhile was not heard, so everything is read anew.
        if (heard.Value().resync && !Resync()) continue;
        // A read that fails leaves the model as it was; a lost connection is found by the
        // next wait, which connects again and reads everything anew.
        if (!heard.Value().changes.empty() && !PublishNews(heard.Value().changes, Reading::Served)) continue;
        caughtUpMs_.store(SteadyMs(), std::memory_order_relaxed);
        std::vector<Changed> again;
        {
            MutexLock lock(rereadMutex_);
            again.swap(reread_);
        }
        if (!again.empty() && !ReadAndPublish(again)) Reread(again);
        if (int64_t now = SteadyMs(); now >= nextCatchUpMs) {
            nextCatchUpMs = now + kCatchUpMs;
            [[maybe_unused]] bool caught = CatchUp();  // a failure: the next wait finds the connection lost
            std::vector<Changed> doubtful;
            {
                MutexLock lock(rereadMutex_);
                std::erase_if(doubtful_, [now](const Doubtful& d) { return d.untilMs <= now; });
                for (const Doubtful& d : doubtful_) doubtful.push_back(d.record);
            }
            // Only what is newer than the model is published; a failed read is tried at the next.
            if (!doubtful.empty()) [[maybe_unused]]
                bool read = ReadAndPublish(doubtful);
        }
    }
}

bool Follower::CatchUp() {
    // Bounded: a room beyond these waits for its next change's news.
    constexpr size_t kMaxRooms = 4096;
    std::vector<Changed> held = state_.Following(kMaxRooms);
    if (held.empty()) return true;
    StoreResult<std::vector<Changed>> stored = feed_->Versions(held);
    if (!stored) return false;
    std::map<std::pair<int, std::string>, int64_t> have;
    for (const Changed& c : held) have[{static_cast<int>(c.kind), c.id}] = c.version;
    std::vector<Changed> newer;
    uint64_t missed = 0;
    for (const Changed& c : stored.Value()) {
        if (c.version <= have[{static_cast<int>(c.kind), c.id}]) continue;
        newer.push_back(c);
        // A room whose news were left unread is read here on purpose.
        if (c.kind != Changed::Kind::Room || !state_.Skipped(c.id)) ++missed;
    }
    if (newer.empty()) return true;
    missedNews_.fetch_add(missed, std::memory_order_relaxed);
    return PublishNews(newer, Reading::All);
}

void Follower::Reread(const std::vector<Changed>& records) {
    // Bounded: past this, the records wait for their next change or the next resync.
    constexpr size_t kMaxReread = 1024;
    MutexLock lock(rereadMutex_);
    // Long enough for a commit the database was still making when the server gave up on it.
    constexpr int64_t kDoubtfulMs = 30000;
    const int64_t until = SteadyMs() + kDoubtfulMs;
    for (const Changed& c : records) {
        if (reread_.size() < kMaxReread) reread_.push_back(c);
        if (doubtful_.size() < kMaxReread) doubtful_.push_back(Doubtful{c, until});
    }
}

bool Follower::PublishNews(const std::vector<Changed>& news, Reading reading) {
    // 1. Reads of a changed room or account wait from now on until it is here.
    for (const Changed& c : news) {
        if (c.kind == Changed::Kind::Room) state_.Heard(c.id, c.version);
        if (c.kind == Changed::Kind::Account) state_.HeardAccount(c.id, c.version);
    }
    return ReadAndPublish(news, reading);
}

bool Follower::ReadAndPublish(const std::vector<Changed>& news, Reading reading) {
    // 1. The newest version told of each record, each once; what is here at that version or
    //    a newer one already (this instance's own change, an earlier batch) is not read.
    std::map<std::pair<int, std::string>, int64_t> latest;
    for (const Changed& c : news) {
        int64_t& v = latest[{static_cast<int>(c.kind), c.id}];
        v = std::max(v, c.version);
    }
    std::vector<HeldRoom> rooms;
    std::map<std::string, std::shared_ptr<const Room>> held;
    std::vector<Changed> accounts;
    std::vector<std::string> sessions;
    for (const auto& [key, version] : latest) {
        const std::string& id = key.second;
        switch (static_cast<Changed::Kind>(key.first)) {
            case Changed::Kind::Account: {
                std::shared_ptr<const Account> have = state_.FindAccount(id);
                if (have && have->version >= version) break;
                accounts.push_back(Changed{Changed::Kind::Account, id, have ? have->version : 0});
                break;
            }
            case Changed::Kind::Room: {
                std::shared_ptr<const Room> have = state_.FindRoom(id);
                if (have && have->version >= version) break;
                if (reading == Reading::Served && state_.SkipUnlessServed(id)) {
                    skippedNews_.fetch_add(1, std::memory_order_relaxed);
                    break;
                }
                rooms.push_back(Held(id, have.get()));
                if (have) held.emplace(id, std::move(have));
                break;
            }
            case Changed::Kind::Session:
                sessions.push_back(id);
                break;
        }
    }
    // 2. The records as the database has them now, one statement for each kind.
    std::vector<std::shared_ptr<const Account>> readAccounts;
    std::vector<std::shared_ptr<const Room>> readRooms;
    std::vector<std::shared_ptr<Session>> readSessions;
    std::vector<std::string> dropped;
    if (!accounts.empty()) {
        StoreResult<std::vector<Account>> read = feed_->ReadAccounts(accounts);
        if (!read) return false;
        for (Account& a : read.Value()) readAccounts.push_back(Published(std::move(a)));
    }
    if (!rooms.empty()) {
        StoreResult<std::vector<RoomRow>> read = feed_->ReadRooms(rooms);
        if (!read) return false;
        for (RoomRow& row : read.Value()) {
            if (row.storyAfter > 0)
                if (auto have = held.find(row.id); have != held.end()) WithHeldStory(*have->second, row);
            if (auto room = Published(row)) readRooms.push_back(std::move(room));
        }
    }
    if (!sessions.empty()) {
        StoreResult<std::vector<SessionRow>> read = feed_->ReadSessions(sessions);
        if (!read) return false;
        std::set<std::string> found;
        for (const SessionRow& row : read.Value()) {
            found.insert(row.tokenHash);
            readSessions.push_back(Published(row));
        }
        for (const std::string& hash : sessions)
            if (!found.count(hash)) dropped.push_back(hash);
    }
    // 3. Each published unless a newer version is here by now (State::Publish).
    state_.Publish(std::move(readAccounts), std::move(readRooms), std::move(readSessions), dropped);
    return true;
}

bool Follower::Resync() {
    std::vector<std::shared_ptr<const Account>> accounts;
    std::vector<std::shared_ptr<const Room>> rooms;
    StoreStatus read = feed_->ReadAll([&](Account a) { accounts.push_back(Published(std::move(a))); },
                                      [&](RoomRow row) {
                                          if (auto room = Published(row)) rooms.push_back(std::move(room));
                                      },
                                      NowMs() - keepEndedMs_);
    if (!read) return false;
    state_.Publish(std::move(accounts), std::move(rooms), {}, {});
    return true;
}

bool Follower::LoadSession(const std::string& tokenHash, std::function<void(bool read)> done) {
    return Queue(Miss{tokenHash, std::move(done), {}});
}

void Follower::RefreshRoom(const std::string& id) {
    // Dropped when full: the read that asked waits its time out (503), and the next catch-up
    // reads the room.
    [[maybe_unused]] bool queued = Queue(Miss{{}, nullptr, id});
}

bool Follower::Queue(Miss miss) {
    // Misses are rare (a player whose session another instance made a moment ago, a game
    // another instance serves), and each takes a read: a flood of made-up tokens waits here,
    // bounded, not on the I/O workers.
    constexpr size_t kMaxWaiting = 1024;
    {
        std::lock_guard lock(queueMutex_);
        if (missesStopping_ || queued_.size() >= kMaxWaiting) return false;
        queued_.push_back(std::move(miss));
    }
    queueWake_.notify_one();
    return true;
}

void Follower::LoadMisses() {
    pthread_setname_np(pthread_self(), "misses");
    for (;;) {
        Miss miss;
        {
            std::unique_lock lock(queueMutex_);
            queueWake_.wait(lock, [&] { return missesStopping_ || !queued_.empty(); });
            if (missesStopping_) return;
            miss = std::move(queued_.front());
            queued_.pop_front();
        }
        if (!miss.roomId.empty()) {
            // Not read: the next catch-up reads it.
            [[maybe_unused]] auto room = LoadRoom(miss.roomId);
            continue;
        }
        const bool read = ReadSession(miss.tokenHash);
        miss.done(read);
    }
}

bool Follower::ReadSession(const std::string& tokenHash) {
    MutexLock lock(missMutex_);
    // Not read is not "no such session": the player is told to try again, not to sign in.
    StoreResult<std::optional<SessionRow>> row = misses_->ReadSession(tokenHash);
    if (!row) return false;
    if (!row.Value()) return true;
    StoreResult<std::optional<Account>> account = misses_->ReadAccount(row.Value()->accountId);
    if (!account) return false;
    if (!account.Value()) return true;
    state_.Publish({Published(std::move(*account.Value()))}, {}, {Published(*row.Value())}, {});
    return true;
}

std::shared_ptr<const Room> Follower::LoadRoom(const std::string& id) {
    MutexLock lock(missMutex_);
    StoreResult<std::optional<RoomRow>> row = misses_->ReadRoom(id);
    if (!row || !row.Value()) return nullptr;
    auto room = Published(*row.Value());
    // A room that ended long ago has left memory for good, as on every instance.
    if (!room || (!room->Active() && room->endedMs > 0 && NowMs() - room->endedMs > keepEndedMs_))
        return nullptr;
    state_.Publish({}, {room}, {}, {});
    return room;
}

}  // namespace server
