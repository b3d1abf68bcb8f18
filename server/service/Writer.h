#pragma once
// The writer: the one thread that applies every change, in order with every other change and
// with the time passing in games (Ticker.h). The handlers reach it through this, never through
// the server that runs it (boot/GameServer.h).
//
// One thread applies every change: handing a lock from thread to thread costs a wake-up each
// time, and under load those wake-ups, not the changes, would set the pace. The writer takes
// every change queued, commits those that succeeded in one transaction, and only then answers
// them all: a failed commit fails them all and publishes none. With a shared store each change
// has its own transaction.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "server/core/Metrics.h"
#include "server/core/Result.h"
#include "server/model/State.h"
#include "server/storage/Store.h"

namespace server {

class Writer {
  public:
    // The outcome is the work's own answer (a 500 when it threw; a 503 when the server is
    // stopping), or the storage error that stopped it.
    using Applied = Result<Status, StoreError>;
    using Finished = std::function<void(Applied)>;
    // Lets time pass in the games, on the writer's thread between batches, once the earliest
    // event of any game has come; answers when it is next due (Ticker::Pass).
    using Tick = std::function<int64_t()>;

    // The state and the store (the writer's connection) outlive the writer.
    Writer(State& state, Store& store) : state_(state), store_(store) {}
    ~Writer() { Stop(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Starts the thread; work is refused (503) before this and after Stop.
    void Start(Tick tick);
    // Refuses new work, makes what is queued and answers it, and waits for the thread.
    void Stop();

    // Runs `work` on the writer thread in a change of its own, and calls `done` with its
    // outcome once the change is committed (or failed).
    //
    // `done` runs on the writer thread, or at once on this one when the writer is stopping:
    // it must only hand the outcome over, quickly, and must not throw. Whatever `work` and
    // `done` hold is released on the writer thread.
    void Submit(std::function<Status(Change&)> work, Finished done);
    // Runs `job` on the writer thread once every change queued before it has committed (a
    // read through the writer's connection), then calls `done` as Submit does: success once
    // it ran.
    void Write(std::function<void()> job, Finished done);
    // Jobs waiting for the writer.
    size_t Queued();
    // Jobs waiting, without the queue's lock (a moment late, at most); any thread.
    size_t Waiting() const { return waiting_.load(std::memory_order_relaxed); }
    // When the loop last took jobs off the queue (steady milliseconds; 0: never): with jobs
    // waiting, a time long past is a writer stuck in a commit. Any thread.
    int64_t LastTakenMs() const { return lastTakenMs_.load(std::memory_order_relaxed); }
    // The queue's length, the batches' sizes and the commits' durations.
    void WriteMetrics(MetricsText& page) const;

  private:
    // A change (`work`) or a plain job (`run`).
    struct Job {
        std::function<Status(Change&)> work;
        std::function<void()> run;
        Finished done;
    };
    void Loop(const Tick& tick);
    // Queues the job; false when the writer is not running.
    bool Queue(Job& job);
    // Applies the changes of `jobs`, commits them together and answers them.
    void RunBatch(std::vector<Job*>& jobs);
    // One change in a transaction of its own, made again after a conflict.
    Applied RunAlone(const std::function<Status(Change&)>& work);

    State& state_;
    Store& store_;
    std::thread thread_;
    std::mutex queueMutex_;  // guards the three below
    std::condition_variable queueWake_;
    std::deque<Job> jobs_;
    bool running_ = false;
    bool stopping_ = false;
    std::atomic<size_t> waiting_{0};          // jobs_.size(), written under queueMutex_
    std::atomic<int64_t> lastTakenMs_{0};
    // Written on the writer's thread only, read by the metrics page.
    Histogram<7> batchSizes_{{1, 2, 4, 8, 16, 32, 64}};
    Histogram<kSecondsBuckets.size()> commitSeconds_{kSecondsBuckets};
};

}  // namespace server
