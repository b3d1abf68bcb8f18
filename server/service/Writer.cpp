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
                ready_.emplace(number, Ready{{}, std::move(job), barrier, false});
                if (barrier) barriers_.insert(number);
            } else {
                KeyJobs& jobs = keys_[key];
                // The key's first job is ready at once; later ones when the lane on it is done.
                if (jobs.jobs.empty() && !jobs.taken)
                    ready_.emplace(number, Ready{key, std::nullopt, false, false});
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
    // A shared store: each change alone. Its transaction holds row locks that other
    // instances wait for, and one that runs into another instance's is made again from
    // the start; in a batch, that would take every change of the batch with it.
    if (store_.Shared()) {
        for (Job* job : jobs) {
            std::optional<Applied> applied;
            try {
                applied = RunAlone(job->work, store_);
            } catch (...) {
                applied = Applied(Status(Fail(Refusal::ServerError)));
            }
            job->done(std::move(*applied));
        }
        jobs.clear();
        return;
    }
    // 1. Each change on top of the batch: a refused one leaves nothing in it.
    Change batch(state_, store_, NowMs());
    //    One that throws leaves nothing either, and is answered as the server's fault.
    std::vector<std::optional<Status>> results(jobs.size());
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
            results[i] = Status(Fail(Refusal::ServerError));
        }
    }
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
        // failed under it.
        if (!result && !change.Broken() && !change.KeepOnlyRefusalEvents()) return result;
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
            Status ran = Success();
            try {
                job.run(store_);
            } catch (...) {
                ran = Fail(Refusal::ServerError);
            }
            job.done(std::move(ran));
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

void Writer::RunEachAlone(std::deque<Job>& batch, Store& store) {
    for (Job& job : batch) {
        std::optional<Applied> applied;
        try {
            if (job.work) {
                applied = RunAlone(job.work, store);
            } else {
                job.run(store);
                applied = Applied(Status(Success()));
            }
        } catch (...) {
            applied = Applied(Status(Fail(Refusal::ServerError)));
        }
        job.done(std::move(*applied));
    }
    batch.clear();
}

bool Writer::TakeForLane(std::deque<Job>& batch, std::string& key, bool& barrier) {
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
        } else if (ready.key.empty()) {
            batch.push_back(std::move(*ready.job));
            ready_.erase(first);
        } else {
            // The key's jobs that came before the next barrier, a batch's worth at most.
            key = std::move(ready.key);
            ready_.erase(first);
            KeyJobs& jobs = keys_[key];
            const uint64_t before = barriers_.empty() ? UINT64_MAX : *barriers_.begin();
            while (!jobs.jobs.empty() && jobs.jobs.front().first < before && batch.size() < kMaxBatch) {
                batch.push_back(std::move(jobs.jobs.front().second));
                jobs.jobs.pop_front();
            }
            jobs.taken = true;
        }
        ++busyLanes_;
        waiting_.fetch_sub(batch.size(), std::memory_order_relaxed);
        lastTakenMs_.store(SteadyMs(), std::memory_order_relaxed);
        return true;
    }
}

void Writer::DoneInLane(const std::string& key, bool barrier) {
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
        } else if (!key.empty()) {
            auto it = keys_.find(key);
            assert(it != keys_.end() && it->second.taken);
            KeyJobs& jobs = it->second;
            jobs.taken = false;
            if (jobs.jobs.empty())
                keys_.erase(it);
            else
                ready_.emplace(jobs.jobs.front().first, Ready{key, std::nullopt, false, false});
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
        std::string key;
        bool barrier = false;
        if (!TakeForLane(batch, key, barrier)) return;
        RunEachAlone(batch, lane.store);
        DoneInLane(key, barrier);
        WakeForEvents();
    }
}

}  // namespace server
