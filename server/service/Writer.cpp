#include "server/service/Writer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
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
    for (auto& lane : lanes_) {
        {
            MutexLock lock(lane->mutex);
            lane->stopping = false;
        }
        lane->thread = std::thread([this, &lane = *lane] { LaneLoop(lane); });
    }
    thread_ = std::thread([this, tick = std::move(tick)] { Loop(tick); });
}

void Writer::Stop() {
    {
        MutexLock lock(queueMutex_);
        stopping_ = true;
    }
    // The lanes first: what they make may be due in time, which the writer then lets pass
    // until it stops too.
    for (auto& lane : lanes_) {
        {
            MutexLock lock(lane->mutex);
            lane->stopping = true;
        }
        lane->wake.notify_all();
        if (lane->thread.joinable()) lane->thread.join();
    }
    queueWake_.notify_all();
    if (thread_.joinable()) thread_.join();
    MutexLock lock(queueMutex_);
    running_ = false;
}

bool Writer::Queue(const std::string& key, Job& job) {
    if (!lanes_.empty()) {
        {
            // Checked under the writer's lock, then queued under the lane's: Stop sets
            // stopping_ before it drains a lane, so nothing comes in after its drain.
            MutexLock lock(queueMutex_);
            if (stopping_ || !running_) return false;
        }
        size_t at =
            key.empty() ? nextLane_.fetch_add(1, std::memory_order_relaxed) : std::hash<std::string>{}(key);
        Lane& lane = *lanes_[at % lanes_.size()];
        {
            MutexLock lock(lane.mutex);
            if (lane.stopping) return false;
            lane.jobs.push_back(std::move(job));
            waiting_.fetch_add(1, std::memory_order_relaxed);
        }
        lane.wake.notify_one();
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
    if (!key.empty() || lanes_.empty()) {
        if (!Queue(key, job)) job.done(Status(Fail(Refusal::Stopping)));
        return;
    }
    // Without a key, after everything queued before it: a part of the job in every lane,
    // and the last lane to come to its part runs the job while the others wait, as the one
    // writer of a private store would.
    struct Meeting {
        Mutex mutex;
        std::condition_variable met;  // with mutex: the job ran
        size_t arrived GUARDED_BY(mutex) = 0;
        bool ran GUARDED_BY(mutex) = false;
        Job job;  // set before the parts are queued; run by the last to arrive, under mutex
    };
    auto meeting = std::make_shared<Meeting>();
    meeting->job = std::move(job);
    const size_t lanes = lanes_.size();
    MutexLock lock(queueMutex_);
    // Under the writer's lock: Stop cannot begin between the lanes, so every part is queued
    // or none is.
    if (stopping_ || !running_) {
        meeting->job.done(Status(Fail(Refusal::Stopping)));
        return;
    }
    for (auto& lane : lanes_) {
        Job part{{},
                 [meeting, lanes](Store& store) {
                     // The lanes but the last wait here, each until the job has run.
                     MutexLock wait(meeting->mutex);
                     if (++meeting->arrived < lanes) {
                         while (!meeting->ran) wait.Wait(meeting->met);
                         return;
                     }
                     Status ran = Success();
                     try {
                         meeting->job.run(store);
                     } catch (...) {
                         ran = Fail(Refusal::ServerError);
                     }
                     meeting->ran = true;
                     meeting->met.notify_all();
                     meeting->job.done(std::move(ran));
                 },
                 [](Applied) {}};
        {
            MutexLock laneLock(lane->mutex);
            lane->jobs.push_back(std::move(part));
            waiting_.fetch_add(1, std::memory_order_relaxed);
        }
        lane->wake.notify_one();
    }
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

void Writer::LaneLoop(Lane& lane) {
    pthread_setname_np(pthread_self(), "writer-lane");
    for (;;) {
        std::deque<Job> batch;
        {
            // May wait as long as the lane has nothing to do.
            MutexLock lock(lane.mutex);
            while (!lane.stopping && lane.jobs.empty()) lock.Wait(lane.wake);
            if (lane.stopping && lane.jobs.empty()) return;
            batch.swap(lane.jobs);
            waiting_.fetch_sub(batch.size(), std::memory_order_relaxed);
            lastTakenMs_.store(SteadyMs(), std::memory_order_relaxed);
        }
        RunEachAlone(batch, lane.store);
        WakeForEvents();
    }
}

}  // namespace server
