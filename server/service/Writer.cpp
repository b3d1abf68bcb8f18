#include "server/service/Writer.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <optional>

#include "server/core/Clock.h"
#include "server/service/Refusals.h"

namespace server {
namespace {

// Changes in one transaction at most: every change of a batch is answered only after its
// commit, so a backlog is worked off in batches of this size, the first answered first.
constexpr size_t kMaxBatch = 64;
// Keys a lane takes at once at most: their changes are committed together.
constexpr size_t kMaxKeys = 16;
// How long a room's changes wait at most for news of it that are being read.
constexpr int64_t kNewsWaitMs = 20;
// Waiting entries a lane looks at, at most, for what it may take.
constexpr size_t kMaxLooked = 256;

}  // namespace

Writer::Writer(State& state, Store& store, std::vector<Store*> lanes) : state_(state), store_(store) {
    for (Store* lane : lanes) lanes_.push_back(std::make_unique<Lane>(*lane));
}

void Writer::Start(Tick tick) {
    {
        MutexLock lock(queueMutex_);
        if (running_) return;
        running_ = true;
        stopping_ = false;
    }
    {
        MutexLock lock(laneMutex_);
        lanesStopping_ = false;
    }
    for (auto& lane : lanes_) lane->thread = std::thread([this, &lane = *lane] { LaneLoop(lane); });
    thread_ = std::thread([this, tick = std::move(tick)] { Loop(tick); });
}

void Writer::Stop() {
    {
        MutexLock lock(queueMutex_);
        stopping_ = true;
    }
    // The lanes first: what they make may be due in time, which the writer then lets pass
    // until it stops too. They make what is queued before they end.
    {
        MutexLock lock(laneMutex_);
        lanesStopping_ = true;
    }
    laneWake_.notify_all();
    for (auto& lane : lanes_)
        if (lane->thread.joinable()) lane->thread.join();
    queueWake_.notify_all();
    if (thread_.joinable()) thread_.join();
    MutexLock lock(queueMutex_);
    running_ = false;
}

bool Writer::Queue(const std::string& key, Job& job, bool barrier) {
    if (!lanes_.empty()) {
        {
            // Checked under the writer's lock, then queued under the lanes': Stop sets
            // stopping_ before it drains the lanes, so nothing comes in after their drain.
            MutexLock lock(queueMutex_);
            if (stopping_ || !running_) return false;
        }
        {
            MutexLock lock(laneMutex_);
            if (lanesStopping_) return false;
            const uint64_t number = nextNumber_++;
            if (key.empty() || barrier) {
                ready_.emplace(number, Ready{{}, std::move(job), barrier, false, SteadyMs()});
                if (barrier) barriers_.insert(number);
            } else {
                KeyJobs& jobs = keys_[key];
                // The key's first job is ready at once; later ones when the lane on it is done.
                if (jobs.jobs.empty() && !jobs.taken)
                    ready_.emplace(number, Ready{key, std::nullopt, false, false, SteadyMs()});
                jobs.jobs.emplace_back(number, std::move(job));
            }
            waiting_.fetch_add(1, std::memory_order_relaxed);
        }
        laneWake_.notify_one();
        return true;
    }
    {
        MutexLock lock(queueMutex_);
        if (stopping_ || !running_) return false;
        jobs_.push_back(std::move(job));
        waiting_.fetch_add(1, std::memory_order_relaxed);
    }
    queueWake_.notify_one();
    return true;
}

void Writer::Submit(const std::string& key, std::function<Status(Change&)> work, Finished done) {
    Job job{std::move(work), {}, std::move(done)};
    if (!Queue(key, job)) job.done(Status(Fail(Refusal::Stopping)));
}

void Writer::Write(const std::string& key, std::function<void(Store&)> run, Finished done) {
    Job job{{}, std::move(run), std::move(done)};
    // Without a key, with lanes: a barrier, run on one lane once every job queued before it
    // is done, while the others wait, as the one writer of a private store would.
    if (!Queue(key, job, key.empty())) job.done(Status(Fail(Refusal::Stopping)));
}

void Writer::WriteMetrics(MetricsText& page) const {
    page.Family("velmora_writer_queue_length", "gauge", "Changes and jobs waiting for the writer thread.")
        .Sample("velmora_writer_queue_length", static_cast<double>(Waiting()));
    page.Family("velmora_writer_batch_size", "histogram", "Changes committed in one transaction.")
        .Buckets("velmora_writer_batch_size", {}, batchSizes_);
    page.Family("velmora_writer_commit_duration_seconds", "histogram",
                "A batch's commit, from its start to the store's answer.")
        .Buckets("velmora_writer_commit_duration_seconds", {}, commitSeconds_);
}

void Writer::RunBatch(std::vector<Job*>& jobs) {
    if (jobs.empty()) return;
    // A shared store without lanes: each change alone. Its transaction holds row locks that
    // other instances wait for, and one that runs into another instance's is made again
    // from the start (the lanes batch, and make a batch again after a conflict).
    if (store_.Shared()) return EachAlone(jobs, store_);
    // 1. Each change on top of the batch: a refused one leaves nothing in it.
    Change batch(state_, store_, NowMs());
    std::vector<std::optional<Status>> results;
    std::vector<bool> threw;
    MakeOnTop(batch, jobs, results, threw);
    // 2. One transaction for all; only then is any of them answered.
    auto commitStart = std::chrono::steady_clock::now();
    StoreStatus committed = batch.Commit();
    commitSeconds_.Observe(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - commitStart).count());
    batchSizes_.Observe(static_cast<double>(jobs.size()));
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (*results[i] && !committed)
            jobs[i]->done(Applied(committed.Error()));
        else
            jobs[i]->done(Applied(std::move(*results[i])));
    }
    jobs.clear();
}

Writer::Applied Writer::RunAlone(const std::function<Status(Change&)>& work, Store& store) {
    constexpr int kTries = 5;
    for (int attempt = 1;; ++attempt) {
        Change change(state_, store, NowMs());
        Status result = work(change);
        // A refusal writes nothing but the events a limit counts even so, unless storage
        // failed under it. It stands once what it was decided on is found still stored.
        if (!result && !change.Broken() && !change.KeepOnlyRefusalEvents()) {
            StoreStatus ended = change.EndUnchanged();
            if (ended) return result;
            if (ended.Error().kind != StoreError::Kind::Conflict || attempt == kTries) return ended.Error();
            continue;
        }
        auto commitStart = std::chrono::steady_clock::now();
        StoreStatus saved = change.Commit();
        commitSeconds_.Observe(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - commitStart).count());
        batchSizes_.Observe(1);
        if (saved) return result;
        if (saved.Error().kind != StoreError::Kind::Conflict || attempt == kTries) return saved.Error();
    }
}

void Writer::Loop(const Tick& tick) {
    pthread_setname_np(pthread_self(), "writer");
    int64_t nextTick = 0;
    for (;;) {
        // 1. Wait for work: jobs, or the next moment something is due in a game.
        std::deque<Job> batch;
        {
            MutexLock lock(queueMutex_);
            int64_t waitMs = std::clamp<int64_t>(nextTick - NowMs(), 0, 1000);
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
            while (!stopping_ && !eventsDue_ && jobs_.empty())
                if (!lock.WaitUntil(queueWake_, until)) break;
            eventsDue_ = false;
            if (stopping_ && jobs_.empty()) return;
            if (jobs_.size() <= kMaxBatch) {
                batch.swap(jobs_);
            } else {
                auto end = jobs_.begin() + kMaxBatch;
                batch.assign(std::make_move_iterator(jobs_.begin()), std::make_move_iterator(end));
                jobs_.erase(jobs_.begin(), end);
            }
            waiting_.fetch_sub(batch.size(), std::memory_order_relaxed);
            if (!batch.empty()) lastTakenMs_.store(SteadyMs(), std::memory_order_relaxed);
        }
        // 2. The changes in batches, one transaction each; a plain job runs once the
        //    changes queued before it have committed.
        std::vector<Job*> changes;
        for (Job& job : batch) {
            if (job.work) {
                changes.push_back(&job);
                continue;
            }
            RunBatch(changes);
            RunPlain(job, store_);
        }
        RunBatch(changes);
        // No transaction is open here: the store may do what must come between them (SQLite
        // starts a long write-ahead log over).
        store_.BetweenBatches();
        // 3. Time: when the earliest event of any game has come.
        nextTick = std::min(nextTick, state_.TakeEarliestEvent());
        if (NowMs() >= nextTick) nextTick = tick ? tick() : NowMs() + 1000;
        nextTick_.store(nextTick);
        // A lane may have published an earlier event between the take and the store.
        nextTick = std::min(nextTick, state_.EarliestEvent());
    }
}

void Writer::WakeForEvents() {
    if (state_.EarliestEvent() >= nextTick_.load()) return;
    {
        MutexLock lock(queueMutex_);
        eventsDue_ = true;
    }
    queueWake_.notify_one();
}

void Writer::RunInLane(std::deque<Job>& batch, Store& store) {
    std::vector<Job*> changes;
    for (Job& job : batch) {
        if (job.work) {
            changes.push_back(&job);
            continue;
        }
        RunTogether(changes, store);
        RunPlain(job, store);
    }
    RunTogether(changes, store);
    batch.clear();
}

void Writer::RunPlain(Job& job, Store& store) {
    Status ran = Success();
    try {
        job.run(store);
    } catch (...) {
        ran = Fail(Refusal::ServerError);
    }
    job.done(std::move(ran));
}

void Writer::EachAlone(std::vector<Job*>& jobs, Store& store) {
    for (Job* job : jobs) {
        std::optional<Applied> applied;
        try {
            applied = RunAlone(job->work, store);
        } catch (...) {
            applied = Applied(Status(Fail(Refusal::ServerError)));
        }
        job->done(std::move(*applied));
    }
    jobs.clear();
}

void Writer::MakeOnTop(Change& batch, const std::vector<Job*>& jobs,
                       std::vector<std::optional<Status>>& results, std::vector<bool>& threw) {
    results.assign(jobs.size(), std::nullopt);
    threw.assign(jobs.size(), false);
    for (size_t i = 0; i < jobs.size(); ++i) {
        try {
            Change change(batch, NowMs());
            Status result = jobs[i]->work(change);
            // On top of a batch a commit only hands the change to it, and cannot fail. A
            // refusal hands over only the events a limit counts even so.
            if (result || change.KeepOnlyRefusalEvents()) {
                [[maybe_unused]] StoreStatus merged = change.Commit();
            }
            results[i] = std::move(result);
        } catch (...) {
            // Leaves nothing either, and is answered as the server's fault.
            results[i] = Status(Fail(Refusal::ServerError));
            threw[i] = true;
        }
    }
}

void Writer::RunTogether(std::vector<Job*>& jobs, Store& store) {
    if (jobs.size() <= 1) return EachAlone(jobs, store);
    // A conflict (a room that had moved on, a row lock another change held) takes every
    // change of the batch with it: they are made again together, the store now locking
    // the room that failed first, and after a few such tries each alone, where one waits
    // only for what it needs itself.
    constexpr int kTries = 3;
    std::vector<std::optional<Status>> results;
    std::vector<bool> threw;
    StoreStatus committed = Done{};
    for (int attempt = 1;; ++attempt) {
        // 1. Each change on top of the batch, as the writer's own batches are made.
        Change batch(state_, store, NowMs());
        MakeOnTop(batch, jobs, results, threw);
        // 2. One transaction for all, which also confirms what the refused ones were decided on.
        auto commitStart = std::chrono::steady_clock::now();
        committed = batch.Commit();
        commitSeconds_.Observe(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - commitStart).count());
        if (committed || committed.Error().kind != StoreError::Kind::Conflict) break;
        if (attempt == kTries) return EachAlone(jobs, store);
    }
    batchSizes_.Observe(static_cast<double>(jobs.size()));
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Another failure is every change's, the refusals' too: what they were decided on
        // was not confirmed.
        if (!committed && !threw[i])
            jobs[i]->done(Applied(committed.Error()));
        else
            jobs[i]->done(Applied(std::move(*results[i])));
    }
    jobs.clear();
}

bool Writer::TakeForLane(std::deque<Job>& batch, std::vector<std::string>& keys, bool& barrier) {
    // May wait as long as there is nothing this lane may take.
    MutexLock lock(laneMutex_);
    for (;;) {
        if (ready_.empty()) {
            if (lanesStopping_) return false;
            lock.Wait(laneWake_);
            continue;
        }
        auto first = ready_.begin();
        Ready& ready = first->second;
        if (ready.barrier) {
            // Nothing is taken past a barrier, which runs once no lane runs anything.
            if (ready.running || busyLanes_ > 0) {
                lock.Wait(laneWake_);
                continue;
            }
            ready.running = true;
            batch.push_back(std::move(*ready.job));
            ready.job.reset();
            barrier = true;
        } else {
            // The keys' jobs that came before the next barrier, a batch's worth at most: the
            // first waiting key's and the next ones', committed together. Under load the lanes
            // take larger batches rather than more transactions side by side, which cost the
            // database more than the changes in them. A job without a key that comes first is
            // taken alone. A room whose news from another instance are still being read waits
            // for them a moment (its change is answered only once they are here anyway), so
            // that the lane takes it as held instead of reading it again under its lock; one
            // whose news were left unread (served by another instance) is read under the lock.
            const uint64_t before = barriers_.empty() ? UINT64_MAX : *barriers_.begin();
            const int64_t now = SteadyMs();
            size_t looked = 0;  // bounds the look under the lock when many rooms wait for news
            for (auto it = first; it != ready_.end() && keys.size() < kMaxKeys && batch.size() < kMaxBatch &&
                                  looked++ < kMaxLooked;) {
                Ready& r = it->second;
                if (r.barrier) break;
                if (r.key.empty()) {
                    if (batch.empty()) {
                        batch.push_back(std::move(*r.job));
                        ready_.erase(it);
                        break;
                    }
                    ++it;
                    continue;
                }
                if (now - r.sinceMs < kNewsWaitMs && state_.RoomComing(r.key)) {
                    ++it;
                    continue;
                }
                std::string key = std::move(r.key);
                it = ready_.erase(it);
                KeyJobs& jobs = keys_[key];
                while (!jobs.jobs.empty() && jobs.jobs.front().first < before && batch.size() < kMaxBatch) {
                    batch.push_back(std::move(jobs.jobs.front().second));
                    jobs.jobs.pop_front();
                }
                jobs.taken = true;
                keys.push_back(std::move(key));
            }
            if (batch.empty()) {
                // Only rooms waiting for their news: looked at again shortly.
                lock.WaitUntil(laneWake_, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
                continue;
            }
        }
        ++busyLanes_;
        waiting_.fetch_sub(batch.size(), std::memory_order_relaxed);
        lastTakenMs_.store(SteadyMs(), std::memory_order_relaxed);
        return true;
    }
}

void Writer::DoneInLane(const std::vector<std::string>& keys, bool barrier) {
    bool wakeAll = false;
    {
        MutexLock lock(laneMutex_);
        --busyLanes_;
        if (barrier) {
            auto first = ready_.begin();
            assert(first != ready_.end() && first->second.barrier && first->second.running);
            barriers_.erase(first->first);
            ready_.erase(first);
            wakeAll = true;  // what waited behind it may be taken now
        } else {
            for (const std::string& key : keys) {
                auto it = keys_.find(key);
                assert(it != keys_.end() && it->second.taken);
                KeyJobs& jobs = it->second;
                jobs.taken = false;
                if (jobs.jobs.empty())
                    keys_.erase(it);
                else
                    ready_.emplace(jobs.jobs.front().first,
                                   Ready{key, std::nullopt, false, false, SteadyMs()});
            }
        }
        // A barrier first in the queue runs once the last busy lane is done.
        if (busyLanes_ == 0 && !ready_.empty() && ready_.begin()->second.barrier) wakeAll = true;
    }
    if (wakeAll) laneWake_.notify_all();
}

void Writer::LaneLoop(Lane& lane) {
    pthread_setname_np(pthread_self(), "writer-lane");
    for (;;) {
        std::deque<Job> batch;
        std::vector<std::string> keys;
        bool barrier = false;
        if (!TakeForLane(batch, keys, barrier)) return;
        RunInLane(batch, lane.store);
        DoneInLane(keys, barrier);
        WakeForEvents();
    }
}

}  // namespace server
