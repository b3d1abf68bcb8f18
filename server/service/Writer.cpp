#include "server/service/Writer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "server/core/Clock.h"
#include "server/service/Refusals.h"

namespace server {
namespace {

int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Changes in one transaction at most: every change of a batch is answered only after its
// commit, so a backlog is worked off in batches of this size, the first answered first.
constexpr size_t kMaxBatch = 64;

}  // namespace

void Writer::Start(Tick tick) {
    {
        std::lock_guard lock(queueMutex_);
        if (running_) return;
        running_ = true;
        stopping_ = false;
    }
    thread_ = std::thread([this, tick = std::move(tick)] { Loop(tick); });
}

void Writer::Stop() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueWake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(queueMutex_);
    running_ = false;
}

bool Writer::Queue(Job& job) {
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_ || !running_) return false;
        jobs_.push_back(std::move(job));
        waiting_.store(jobs_.size(), std::memory_order_relaxed);
    }
    queueWake_.notify_one();
    return true;
}

void Writer::Submit(std::function<Status(Change&)> work, Finished done) {
    Job job{std::move(work), {}, std::move(done)};
    if (!Queue(job)) job.done(Status(Fail(Refusal::Stopping)));
}

void Writer::Write(std::function<void()> run, Finished done) {
    Job job{{}, std::move(run), std::move(done)};
    if (!Queue(job)) job.done(Status(Fail(Refusal::Stopping)));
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

size_t Writer::Queued() {
    std::lock_guard lock(queueMutex_);
    return jobs_.size();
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
                applied = RunAlone(job->work);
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
            // On top of a batch a commit only hands the change to it, and cannot fail.
            if (result) {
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
    commitSeconds_.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - commitStart).count());
    batchSizes_.Observe(static_cast<double>(jobs.size()));
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (*results[i] && !committed)
            jobs[i]->done(Applied(committed.Error()));
        else
            jobs[i]->done(Applied(std::move(*results[i])));
    }
    jobs.clear();
}

Writer::Applied Writer::RunAlone(const std::function<Status(Change&)>& work) {
    constexpr int kTries = 5;
    for (int attempt = 1;; ++attempt) {
        Change change(state_, store_, NowMs());
        Status result = work(change);
        // A refusal writes nothing, unless storage failed under it.
        if (!result && !change.Broken()) return result;
        auto commitStart = std::chrono::steady_clock::now();
        StoreStatus saved = change.Commit();
        commitSeconds_.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - commitStart).count());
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
            waiting_.store(jobs_.size(), std::memory_order_relaxed);
            if (!batch.empty()) lastTakenMs_.store(SteadyNowMs(), std::memory_order_relaxed);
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
                job.run();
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
    }
}

}  // namespace server
