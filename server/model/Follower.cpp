#include "server/model/Follower.h"

#include <pthread.h>

#include <chrono>
#include <map>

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

}  // namespace

Follower::Follower(State& state, Store& store, int64_t keepEndedMs)
    : state_(state), keepEndedMs_(keepEndedMs), feed_(store.Follow()), misses_(store.Follow()) {}

Follower::~Follower() {
    Stop();
}

bool Follower::Start() {
    std::vector<Changed> news;
    bool resync = false;
    if (!feed_->Wait(0, news, resync)) return false;
    stopping_ = false;
    state_.SetMissLoader(this);
    thread_ = std::thread([this] { Loop(); });
    return true;
}

std::string Follower::Error() const {
    return feed_->LastError();
}

void Follower::Stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    state_.SetMissLoader(nullptr);
}

void Follower::Loop() {
    pthread_setname_np(pthread_self(), "follower");
    while (!stopping_) {
        std::vector<Changed> news;
        bool resync = false;
        if (!feed_->Wait(100, news, resync)) {
            // Lost: wait a little, then connect again and read everything anew.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        // Connected again: what came meanwhile was not heard, so everything is read anew.
        if (resync && !Resync()) continue;
        if (!news.empty()) PublishNews(news);
    }
}

bool Follower::PublishNews(const std::vector<Changed>& news) {
    // 1. Polls of a changed room wait from now on until it is here.
    std::map<std::pair<int, std::string>, int64_t> latest;
    for (const Changed& c : news) {
        int64_t& v = latest[{static_cast<int>(c.kind), c.id}];
        v = std::max(v, c.version);
        if (c.kind == Changed::Kind::Room) state_.Heard(c.id, c.version);
    }
    // 2. The records as the database has them now.
    std::vector<std::shared_ptr<const Account>> accounts;
    std::vector<std::shared_ptr<const Room>> rooms;
    std::vector<std::shared_ptr<Session>> sessions;
    std::vector<std::string> dropped;
    for (const auto& [key, version] : latest) {
        const std::string& id = key.second;
        switch (static_cast<Changed::Kind>(key.first)) {
            case Changed::Kind::Account: {
                std::optional<Account> a;
                if (!feed_->ReadAccount(id, a)) return false;
                if (a) accounts.push_back(Published(std::move(*a)));
                break;
            }
            case Changed::Kind::Room: {
                std::optional<RoomRow> r;
                if (!feed_->ReadRoom(id, r)) return false;
                if (r)
                    if (auto room = Published(*r)) rooms.push_back(std::move(room));
                break;
            }
            case Changed::Kind::Session: {
                std::optional<SessionRow> s;
                if (!feed_->ReadSession(id, s)) return false;
                if (s)
                    sessions.push_back(Published(*s));
                else
                    dropped.push_back(id);
                break;
            }
        }
    }
    state_.Publish(std::move(accounts), std::move(rooms), std::move(sessions), dropped);
    return true;
}

bool Follower::Resync() {
    std::vector<std::shared_ptr<const Account>> accounts;
    std::vector<std::shared_ptr<const Room>> rooms;
    bool ok = feed_->ReadAll([&](Account a) { accounts.push_back(Published(std::move(a))); },
                             [&](RoomRow row) {
                                 if (auto room = Published(row)) rooms.push_back(std::move(room));
                             },
                             NowMs() - keepEndedMs_);
    if (!ok) return false;
    state_.Publish(std::move(accounts), std::move(rooms), {}, {});
    return true;
}

std::shared_ptr<Session> Follower::LoadSession(const std::string& tokenHash) {
    std::lock_guard lock(missMutex_);
    std::optional<SessionRow> row;
    if (!misses_->ReadSession(tokenHash, row) || !row) return nullptr;
    std::optional<Account> account;
    if (!misses_->ReadAccount(row->accountId, account) || !account) return nullptr;
    auto session = Published(*row);
    state_.Publish({Published(std::move(*account))}, {}, {session}, {});
    return session;
}

std::shared_ptr<const Room> Follower::LoadRoom(const std::string& id) {
    std::lock_guard lock(missMutex_);
    std::optional<RoomRow> row;
    if (!misses_->ReadRoom(id, row) || !row) return nullptr;
    auto room = Published(*row);
    // A room that ended long ago has left memory for good, as on every instance.
    if (!room || (!room->Active() && room->endedMs > 0 && NowMs() - room->endedMs > keepEndedMs_))
        return nullptr;
    state_.Publish({}, {room}, {}, {});
    return room;
}

}  // namespace server
