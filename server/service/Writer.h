#pragma once
// The writer: the one thread that applies every change, in order with every other change and
// with the time passing in games (Ticker.h). The handlers reach it through this, never through
// the server that runs it (boot/GameServer.h).
//
// One thread applies every change: handing a lock from thread to thread costs a wake-up each
// time, and under load those wake-ups, not the changes, would set the pace. The writer takes
// every change queued, commits those that succeeded in one transaction, and only then answers
// them all: a failed commit fails them all and publishes none.
//
// With a shared store each change has its own transaction, and most of a change's time is
// spent waiting for the database. There the changes run in lanes, each a thread with a
// connection of its own (`lanes`), side by side: a change goes to whichever lane is free, but
// the changes of one key (the room it is about, else the account) are made by one lane at a
// time, in the order they came, so that two busy rooms never wait for each other while a lane
// idles. When more keys wait than lanes are free, a lane takes several and commits their
// changes together, in one transaction: one round trip and one flush of the log for all,
// where the database's work per commit would otherwise set the pace. Changes in different
// lanes that touch the same record wait for each other on its row lock, as changes of other
// instances do, and every record is published only over an older version of itself. The writer's own thread
// then only lets time pass, on the store it was given.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/core/Metrics.h"
#include "server/core/Result.h"
#include "server/core/ThreadSafety.h"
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

    // The state and the stores outlive the writer. `store` is the writer's connection;
    // `lanes`, for a shared store only, more connections to the same database, one lane each.
    Writer(State& state, Store& store, std::vector<Store*> lanes = {});
    ~Writer() { Stop(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Starts the thread; work is refused (503) before this and after Stop.
    void Start(Tick tick) EXCLUDES(queueMutex_);
    // Refuses new work, makes what is queued and answers it, and waits for the thread.
    void Stop() EXCLUDES(queueMutex_);

    // Runs `work` on the writer thread in a change of its own, and calls `done` with its
    // outcome once the change is committed (or failed). `key` names what the change is about
    // (a room id, else an account id; empty: nothing in particular): changes with the same
    // key are made in the order they were submitted.
    //
    // `done` runs on the writer's thread (or a lane's), or at once on this one when the
    // writer is stopping: it must only hand the outcome over, quickly, and must not throw.
    // Whatever `work` and `done` hold is released on that thread.
    void Submit(const std::string& key, std::function<Status(Change&)> work, Finished done)
        EXCLUDES(queueMutex_);
    void Submit(std::function<Status(Change&)> work, Finished done) EXCLUDES(queueMutex_) {
        Submit({}, std::move(work), std::move(done));
    }
    // Runs `job` on the writer thread once every change queued before it with the same key
    // has committed (a read through the connection it is given), then calls `done` as
    // Submit does: success once it ran. Without a key, once every change queued before it
    // has committed, and no change is made while it runs.
    void Write(const std::string& key, std::function<void(Store&)> job, Finished done) EXCLUDES(queueMutex_);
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
        std::function<void(Store&)> run;
        Finished done;
    };
    // A thread with a connection of its own, making the changes it takes from the lanes' queue.
    struct Lane {
        explicit Lane(Store& s) : store(s) {}
        Store& store;
        std::thread thread;
    };
    // What a free lane may take next, numbered in the order it came (`ready_`): the oldest job
    // of a key that no lane is on, a job without a key, or a barrier (Write without a key),
    // which runs once no lane runs anything and holds every lane while it does.
    struct Ready {
        std::string key;         // a key's jobs (KeyJobs); empty: `job` itself
        std::optional<Job> job;  // without a key, and the barrier's, until a lane takes it
        bool barrier = false;
        bool running = false;  // a barrier being run: it stays first until it is done
        int64_t sinceMs = 0;   // when it became ready (steady milliseconds)
    };
    // The jobs of one key, each with its number; at most one lane on them at a time.
    struct KeyJobs {
        std::deque<std::pair<uint64_t, Job>> jobs;
        bool taken = false;
    };
    void Loop(const Tick& tick) EXCLUDES(queueMutex_);
    void LaneLoop(Lane& lane) EXCLUDES(queueMutex_, laneMutex_);
    // Takes what the lane runs next into `batch` (the jobs of one or more keys, a job without
    // one, or a barrier), waiting as long as there is nothing it may take; false once the
    // lanes stop and nothing is left. `keys` are the keys taken, `barrier` whether a barrier was.
    bool TakeForLane(std::deque<Job>& batch, std::vector<std::string>& keys, bool& barrier)
        EXCLUDES(laneMutex_);
    // After the lane ran what it took: the keys' later jobs become ready, or the barrier ends.
    void DoneInLane(const std::vector<std::string>& keys, bool barrier) EXCLUDES(laneMutex_);
    // Queues the job for the lanes (for the writer's thread when there are none): under `key`,
    // else on its own, or as a barrier; false when the writer is not running.
    bool Queue(const std::string& key, Job& job, bool barrier = false) EXCLUDES(queueMutex_, laneMutex_);
    // Applies the changes of `jobs`, commits them together and answers them.
    void RunBatch(std::vector<Job*>& jobs);
    // One change in a transaction of its own on `store`, made again after a conflict.
    Applied RunAlone(const std::function<Status(Change&)>& work, Store& store);
    // Answers the changes and jobs of `batch` in order on a lane's `store`: the changes
    // between two plain jobs together (RunTogether), each plain job once those before it
    // have committed.
    void RunInLane(std::deque<Job>& batch, Store& store);
    // The changes in one transaction on `store`, answered once it has committed; after
    // conflicts (a row lock taken by another change, a room that had moved on), each alone.
    void RunTogether(std::vector<Job*>& jobs, Store& store);
    // Runs a plain job (Write) on `store` and answers it.
    static void RunPlain(Job& job, Store& store);
    // Answers each change, made alone on `store` (RunAlone).
    void EachAlone(std::vector<Job*>& jobs, Store& store);
    // Makes each change on top of `batch`: each one's answer, and whether it threw.
    void MakeOnTop(Change& batch, const std::vector<Job*>& jobs, std::vector<std::optional<Status>>& results,
                   std::vector<bool>& threw);
    // From a lane: a change it published may be due before the writer means to look again.
    void WakeForEvents() EXCLUDES(queueMutex_);

    State& state_;
    Store& store_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    // The lanes' queue, shared by all of them; taken after queueMutex_ when both are held.
    Mutex laneMutex_ ACQUIRED_AFTER(queueMutex_);
    std::condition_variable laneWake_;  // with laneMutex_: something may be taken, or Stop
    std::map<uint64_t, Ready> ready_ GUARDED_BY(laneMutex_);
    std::unordered_map<std::string, KeyJobs> keys_ GUARDED_BY(laneMutex_);  // keys with jobs or a lane
    std::set<uint64_t> barriers_ GUARDED_BY(laneMutex_);  // the numbers of the barriers queued
    uint64_t nextNumber_ GUARDED_BY(laneMutex_) = 0;
    size_t busyLanes_ GUARDED_BY(laneMutex_) = 0;
    bool lanesStopping_ GUARDED_BY(laneMutex_) = false;
    // When the writer next lets time pass: a lane that publishes an earlier event wakes it.
    std::atomic<int64_t> nextTick_{0};
    std::thread thread_;
    // Guards the writer's own queue, and running_ and stopping_ for the lanes too; taken
    // before laneMutex_.
    Mutex queueMutex_;
    std::condition_variable queueWake_;  // with queueMutex_: a job came, an event is due, or Stop
    std::deque<Job> jobs_ GUARDED_BY(queueMutex_);
    bool running_ GUARDED_BY(queueMutex_) = false;
    bool stopping_ GUARDED_BY(queueMutex_) = false;
    std::atomic<size_t> waiting_{0};  // the jobs in jobs_ and in the lanes' queues
    std::atomic<int64_t> lastTakenMs_{0};
    // Written on the writer's thread and the lanes' (atomic counts), read by the metrics page.
    Histogram<7> batchSizes_{{1, 2, 4, 8, 16, 32, 64}};
    Histogram<kSecondsBuckets.size()> commitSeconds_{kSecondsBuckets};
    bool eventsDue_ GUARDED_BY(queueMutex_) = false;  // a lane published an event earlier than nextTick_
};

}  // namespace server
