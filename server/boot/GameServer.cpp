#include "server/boot/GameServer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>

#include "server/api/Api.h"
#include "server/boot/OpenStore.h"
#include "server/core/Clock.h"
#include "server/storage/Codec.h"
#include "server/http/HttpFront.h"
#include "server/http/StaticFiles.h"
#include "server/storage/sqlite/SqliteStore.h"

namespace server {
namespace {

const char* kStopping = "سرور در حال توقف است؛ کمی بعد دوباره امتحان کنید.";
const char* kThrew = "خطای سرور؛ دوباره امتحان کنید.";
// Changes in one transaction at most: every change of a batch is answered only after its
// commit, so a backlog is worked off in batches of this size, the first answered first.
constexpr size_t kMaxBatch = 64;

bool IsApiPath(std::string_view path) {
    return path == "/api" || path.starts_with("/api/");
}

// Whether the query names the build's version ("v=..." among its parameters).
bool Versioned(std::string_view query) {
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        if (item.substr(0, item.find('=')) == "v") return true;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return false;
}

// The web client's file for the request; a 404 when there is none, which the API answers.
Response ServeWeb(StaticFiles& files, const Request& req) {
    StaticReply r = files.Serve(
        {req.path, Versioned(req.query), req.Header("Accept-Encoding"), req.Header("If-None-Match")});
    Response res;
    res.status = r.status;
    if (r.status == 404) return res;
    res.contentType = r.contentType;
    res.contentEncoding = r.contentEncoding;
    res.headers.emplace_back("Cache-Control", r.cacheControl);
    res.headers.emplace_back("ETag", r.etag);
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (r.varies) res.headers.emplace_back("Vary", "Accept-Encoding");
    // The cached bytes go out as they are, without a copy.
    if (r.status == 200) res.body = r.body;
    return res;
}

}  // namespace

GameServer::GameServer(Options options) : options_(std::move(options)) {}

GameServer::~GameServer() {
    Stop();
}

Result<int, StartError> GameServer::Start() {
    // 1. The database: a SQLite file, created with its folder on first start, or
    //    PostgreSQL shared with other instances, whose news are followed from before the
    //    load on, so that nothing committed meanwhile is missed.
    auto store = OpenStore(options_.db.empty() ? DefaultDbPath() : options_.db);
    if (!store) return StartError{store.Error().message};
    store_ = std::move(store.Value());
    dbPath_ = store_->Address();
    accounts_ = std::make_unique<Accounts>(
        state_, Accounts::Config{options_.signupsPerHour, options_.sessionIdleDays});
    rooms_ = std::make_unique<Rooms>(state_, *store_,
                                     Rooms::Config{options_.game, options_.matchWaitSeconds, options_.quickTurns,
                                                   options_.classicTurns, options_.roomsPerMinute});
    if (store_->Shared()) {
        follower_ = std::make_unique<Follower>(state_, *store_, Rooms::kKeepEndedMs);
        if (!follower_->Start()) return StartError{"cannot follow " + dbPath_ + ": " + follower_->Error()};
    }
    if (auto loaded = Load(); !loaded) return loaded.Error();

    // 2. The HTTP front: the web client at every path outside /api, when there is one,
    //    and the API.
    std::string webFolder = options_.web.empty() ? DefaultWebFolder() : options_.web;
    if (options_.serveWeb && !webFolder.empty()) {
        auto files = StaticFiles::Open(webFolder);
        if (!files) return StartError{files.Error().message};
        web_ = std::move(files.Value());
    }
    api_ = std::make_unique<Api>(Api::Services{*this, state_, *store_, *accounts_, wallet_, *rooms_},
                                 Api::Config{options_.trustedProxies, options_.quiet});
    HttpFront::Settings front;
    front.workers = options_.threads;
    front.keepAliveMs = options_.keepAliveSeconds * 1000;
    front.headerTimeoutMs = front.bodyTimeoutMs = options_.requestSeconds * 1000;
    front.limits.maxBodyBytes = kMaxBodyBytes;
    HttpFront::Handlers handlers;
    handlers.serve = [this](const Request& req, HttpFront::Deferral& deferral) -> std::optional<Response> {
        if (web_ && (req.method == "GET" || req.method == "HEAD") && !IsApiPath(req.path)) {
            Response file = ServeWeb(*web_, req);
            if (file.status != 404) return file;
        }
        return api_->Serve(req, deferral);
    };
    handlers.refuse = &Api::Refusal;
    handlers.mayDefer = [this](const Request& req) { return api_->MayWait(req); };
    http_ = std::make_unique<HttpFront>(front, std::move(handlers));
    Result<int> listening = options_.listenFd >= 0 ? http_->Adopt(options_.listenFd)
                                                   : http_->Listen(options_.host, options_.port);
    if (!listening) return StartError{listening.Error().message};
    port_ = listening.Value();

    // 3. The threads: the front's, one that applies every change and lets time pass,
    //    one that copies the WAL back into the database.
    stopping_ = false;
    if (!store_->Shared()) {
        checkpointer_ = Checkpointer::Open(dbPath_);
        if (!checkpointer_) {
            Stop();
            return StartError{"cannot open " + dbPath_ + " to copy its write-ahead log back"};
        }
    }
    writerThread_ = std::thread([this] { WriterLoop(); });
    if (checkpointer_) checkpointThread_ = std::thread([this] { CheckpointLoop(); });
    // Connections made before this waited in the listener's backlog.
    http_->Start();
    return port_;
}

void GameServer::Stop() {
    // 1. No more requests: the front stops, and the answers still due go out while the
    //    writer still serves them. The changes queued are made all the same; the handlers
    //    stay until then.
    if (http_) http_->Stop();
    http_.reset();
    web_.reset();
    // 2. Then the writer and the checkpointer.
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueWake_.notify_all();
    checkpointWake_.notify_all();
    if (writerThread_.joinable()) writerThread_.join();
    api_.reset();
    if (checkpointThread_.joinable()) checkpointThread_.join();
    checkpointer_.reset();
    if (follower_) follower_->Stop();
    follower_.reset();
    std::lock_guard lock(writeMutex_);
    rooms_.reset();
    accounts_.reset();
    if (store_ && store_->Lost()) lost_ = true;
    store_.reset();
}

std::string GameServer::WebFolder() const {
    return web_ ? web_->Root() : std::string();
}

bool GameServer::Queue(Job& job) {
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_ || !writerThread_.joinable()) return false;
        jobs_.push_back(std::move(job));
    }
    queueWake_.notify_one();
    return true;
}

void GameServer::Apply(std::function<Status(Change&)> work, Finished done) {
    Job job{std::move(work), {}, std::move(done)};
    if (!Queue(job)) job.done(Status(Fail(503, kStopping)));
}

void GameServer::Write(std::function<void()> run, Finished done) {
    Job job{{}, std::move(run), std::move(done)};
    if (!Queue(job)) job.done(Status(Fail(503, kStopping)));
}

GameServer::Applied GameServer::Apply(std::function<Status(Change&)> work) {
    auto outcome = std::make_shared<std::promise<Applied>>();
    std::future<Applied> done = outcome->get_future();
    Apply(std::move(work), [outcome](Applied applied) { outcome->set_value(std::move(applied)); });
    return done.get();
}

size_t GameServer::Queued() {
    std::lock_guard lock(queueMutex_);
    return jobs_.size();
}

void GameServer::RunBatch(std::vector<Job*>& jobs) {
    if (jobs.empty()) return;
    // A shared store: each change alone. Its transaction holds row locks that other
    // instances wait for, and one that runs into another instance's is made again from
    // the start; in a batch, that would take every change of the batch with it.
    if (store_->Shared()) {
        for (Job* job : jobs) {
            std::optional<Applied> applied;
            try {
                applied = RunAlone(job->work);
            } catch (...) {
                applied = Applied(Status(Fail(500, kThrew)));
            }
            job->done(std::move(*applied));
        }
        jobs.clear();
        return;
    }
    // 1. Each change on top of the batch: a refused one leaves nothing in it.
    Change batch(state_, *store_, NowMs());
    //    One that throws leaves nothing either, and is answered as the server's fault.
    std::vector<std::optional<Status>> results(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        try {
            Change change(batch, NowMs());
            Status result = jobs[i]->work(change);
            if (result) change.Commit();
            results[i] = std::move(result);
        } catch (...) {
            results[i] = Status(Fail(500, kThrew));
        }
    }
    // 2. One transaction for all; only then is any of them answered.
    StoreStatus committed = batch.Commit();
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (*results[i] && !committed)
            jobs[i]->done(Applied(committed.Error()));
        else
            jobs[i]->done(Applied(std::move(*results[i])));
    }
    jobs.clear();
}

GameServer::Applied GameServer::RunAlone(const std::function<Status(Change&)>& work) {
    constexpr int kTries = 5;
    for (int attempt = 1;; ++attempt) {
        Change change(state_, *store_, NowMs());
        Status result = work(change);
        // A refusal writes nothing, unless storage failed under it.
        if (!result && !change.Broken()) return result;
        StoreStatus saved = change.Commit();
        if (saved) return result;
        if (saved.Error().kind != StoreError::Kind::Conflict || attempt == kTries) return saved.Error();
    }
}

Result<Done, StartError> GameServer::Load() {
    int64_t now = NowMs();
    // 1. Accounts and the sessions that have not expired.
    std::vector<std::shared_ptr<const Account>> accounts;
    bool ok = store_->LoadAccounts([&](Account a) {
        MakeTexts(a);
        accounts.push_back(std::make_shared<const Account>(std::move(a)));
    });
    std::vector<std::shared_ptr<Session>> sessions;
    std::vector<std::string> expired;
    ok = ok && store_->LoadSessions([&](const std::string& hash, const std::string& accountId,
                                        int64_t created, int64_t lastUsed) {
        if (now - lastUsed > accounts_->IdleLimitMs()) {
            expired.push_back(hash);
            return;
        }
        auto s = std::make_shared<Session>();
        s->tokenHash = hash;
        s->accountId = accountId;
        s->createdMs = created;
        s->lastUsedMs = lastUsed;
        s->storedLastUsedMs = lastUsed;
        sessions.push_back(std::move(s));
    });
    // 2. Rooms still running, and the ended ones their players may still look at.
    std::vector<std::shared_ptr<const Room>> rooms;
    std::vector<std::string> lost;
    ok = ok && store_->LoadRooms(now - Rooms::kKeepEndedMs, [&](RoomRow row) {
        bool gameLost = false;
        StoryTail tail;
        std::optional<Room> room = LoadRoom(row.data, gameLost, &tail);
        if (!room) return;
        ReadStory(row, tail, *room);
        if (gameLost) lost.push_back(room->id);
        MakeTexts(*room);
        rooms.push_back(std::make_shared<const Room>(std::move(*room)));
    });
    if (!ok) return StartError{"cannot read " + dbPath_ + ": " + store_->LastError().message};
    state_.Publish(std::move(accounts), std::move(rooms), std::move(sessions), {});
    // 3. Games go on with fresh deadlines; the expired sessions go.
    Change change(state_, *store_, now);
    for (const auto& hash : expired) change.DropSession(hash, now - accounts_->IdleLimitMs());
    rooms_->Restore(change, lost);
    if (StoreStatus saved = change.Commit(); !saved)
        return StartError{"cannot write " + dbPath_ + ": " + saved.Error().message};
    return Done{};
}

void GameServer::CheckpointLoop() {
    pthread_setname_np(pthread_self(), "checkpointer");
    std::unique_lock lock(queueMutex_);
    std::string reported;
    while (!stopping_) {
        lock.unlock();
        bool ok = checkpointer_->Run();
        // A failure is told once, and again only when it changes.
        if (!ok && checkpointer_->LastError() != reported && !options_.quiet)
            std::fprintf(stderr, "velmora-server: the write-ahead log was not copied back: %s\n",
                         checkpointer_->LastError().c_str());
        reported = ok ? std::string() : checkpointer_->LastError();
        // Sooner while the log is long: the writer then waits less at the full copy.
        auto pause =
            std::chrono::milliseconds(checkpointer_->LogFrames() > checkpointer_->CutFrames() / 4 ? 20 : 250);
        lock.lock();
        checkpointWake_.wait_for(lock, pause, [&] { return stopping_; });
    }
}

void GameServer::WriterLoop() {
    pthread_setname_np(pthread_self(), "writer");
    int64_t nextTick = 0;
    for (;;) {
        // 1. Wait for work: jobs, or the next moment something is due in a game.
        std::deque<Job> batch;
        {
            std::unique_lock lock(queueMutex_);
            int64_t waitMs = std::clamp<int64_t>(nextTick - NowMs(), 0, 1000);
            queueWake_.wait_for(lock, std::chrono::milliseconds(waitMs),
                                [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_ && jobs_.empty()) return;
            if (jobs_.size() <= kMaxBatch) {
                batch.swap(jobs_);
            } else {
                auto end = jobs_.begin() + kMaxBatch;
                batch.assign(std::make_move_iterator(jobs_.begin()), std::make_move_iterator(end));
                jobs_.erase(jobs_.begin(), end);
            }
        }
        // 2. The changes in batches, one transaction each; a plain job runs once the
        //    changes queued before it have committed.
        std::lock_guard lock(writeMutex_);
        std::vector<Job*> changes;
        for (Job& job : batch) {
            if (job.work) {
                changes.push_back(&job);
                continue;
            }
            RunBatch(changes);
            Status ran = Success();
            try {
                job.run();
            } catch (...) {
                ran = Fail(500, kThrew);
            }
            job.done(std::move(ran));
        }
        RunBatch(changes);
        // A log grown long under steady writes is started over here, between transactions,
        // just after the checkpointer has copied it: the changes wait only for the frames
        // written since.
        if (checkpointer_ && checkpointer_->ReadyToCut())
            checkpointer_->CutBetweenPasses([this] { return store_->CutLog(); });
        // 3. Time: when the earliest event of any game has come.
        nextTick = std::min(nextTick, state_.TakeEarliestEvent());
        if (NowMs() >= nextTick) nextTick = TickPass();
    }
}

int64_t GameServer::TickPass() {
    int64_t now = NowMs();
    if (store_->Shared()) return SharedTickPass(now);
    Change change(state_, *store_, now);
    int64_t next = rooms_->Tick(change);
    // Now and then: last-use times, expired sessions, old rooms, the guard's counts.
    if (now >= nextChoreMs_) {
        accounts_->Housekeep(change);
        rooms_->EvictOld(now);
        rooms_->PruneGuard(now);
        nextChoreMs_ = now + 60 * 1000;
    }
    PurgeEnded(now);
    // A failed write is tried again shortly; the model stays as it was.
    if (!change.Commit()) return now + 100;
    return std::min(next, state_.TakeEarliestEvent());
}

}  // namespace server

namespace server {

int64_t GameServer::SharedTickPass(int64_t now) {
    // Every instance looks for rooms whose time has come; the row lock gives each to one
    // of them, and that one looks at the room again under the lock, so no move is made
    // twice and a room goes on as long as one instance is alive.
    constexpr int64_t kLookEveryMs = 200;
    int64_t next = now + kLookEveryMs;
    std::vector<std::string> due;
    if (!store_->DueRooms(now, 100, due)) return now + 500;
    for (const std::string& id : due) {
        Change change(state_, *store_, now);
        if (!change.ClaimRoom(id)) continue;
        int64_t after = rooms_->TickRoom(change, id);
        if (change.Commit()) next = std::min(next, after);
    }
    if (now >= nextChoreMs_) {
        Change change(state_, *store_, now);
        accounts_->Housekeep(change);
        if (change.Commit()) nextChoreMs_ = now + 60 * 1000;
        rooms_->EvictOld(now);
        rooms_->PruneGuard(now);
    }
    PurgeEnded(now);
    return std::min(next, state_.TakeEarliestEvent());
}

void GameServer::PurgeEnded(int64_t now) {
    // Old ended rooms leave the database a few at a time, so that the writer never
    // stops for long; while there are more, soon again.
    if (now < nextPurgeMs_) return;
    constexpr int kPurgeBatch = 500;
    int deleted = store_->DeleteEndedRooms(now - Rooms::kKeepEndedStoredMs, kPurgeBatch);
    nextPurgeMs_ = now + (deleted == kPurgeBatch ? 100 : 60 * 1000);
}

}  // namespace server
