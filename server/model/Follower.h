#pragma once
// Keeps the in-memory model of one instance up to date with what the other instances
// sharing its database commit: it hears their news, reads the changed records on a
// connection of its own, and publishes them. It also fetches what the model misses (a
// session or a room made elsewhere a moment ago), on a second connection.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "server/core/Metrics.h"
#include "server/core/ThreadSafety.h"
#include "server/model/State.h"
#include "server/storage/Store.h"

namespace server {

class Follower : public MissLoader {
  public:
    Follower(State& state, Store& store, int64_t keepEndedMs);
    ~Follower() override;
    // Connects and listens, then follows on a thread of its own.
    [[nodiscard]] StoreStatus Start();
    void Stop();

    bool LoadSession(const std::string& tokenHash, std::function<void(bool read)> done) override;
    std::shared_ptr<const Room> LoadRoom(const std::string& id) override;
    void RefreshRoom(const std::string& id) override;
    void Reread(const std::vector<Changed>& records) override;

    // How far behind the other instances this one may be: 0 while it hears every wait out and
    // publishes what it heard, else the time since it last did (its connection lost, a read
    // failed). Any thread.
    int64_t LagMs(int64_t steadyNowMs) const;
    void WriteMetrics(MetricsText& page) const;

  private:
    void Loop();
    // Reads the sessions and rooms asked for, one at a time, on a thread of its own.
    void LoadMisses();
    // Reads and publishes the session and its account; nothing when either is missing.
    // False when they could not be read.
    bool ReadSession(const std::string& tokenHash);
    // What to read of the records: all of them, or only the running games this instance
    // serves (State::SkipUnlessServed) and everything else.
    enum class Reading { All, Served };
    // Reads and publishes the records named in `news`, which reads of them wait for from
    // now on; false when the connection failed.
    bool PublishNews(const std::vector<Changed>& news, Reading reading);
    // Reads and publishes the records; false when the connection failed.
    bool ReadAndPublish(const std::vector<Changed>& records, Reading reading = Reading::All);
    bool Resync();
    // Asks the database for the versions of what this instance follows (State::Following)
    // and reads what is newer there: a change whose news were lost with the instance that
    // made it. False when the connection failed.
    bool CatchUp();

    State& state_;
    int64_t keepEndedMs_;
    std::unique_ptr<ChangeFeed> feed_;
    Mutex missMutex_;  // one miss read at a time: the session thread's and callers of LoadRoom
    std::unique_ptr<ChangeFeed> misses_ GUARDED_BY(missMutex_);
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // Steady milliseconds when the model last was as new as the news heard (Loop).
    std::atomic<int64_t> caughtUpMs_{0};
    std::atomic<uint64_t> missedNews_{0};   // records CatchUp found newer than the news told
    std::atomic<uint64_t> skippedNews_{0};  // news of rooms left unread (not served here)
    Mutex rereadMutex_;
    std::vector<Changed> reread_ GUARDED_BY(rereadMutex_);  // read again by the loop until it can
    // Records of a change whose outcome was unknown: its commit may land after the reread, and
    // no news of it comes, so they are read again at each catch-up for a while.
    struct Doubtful {
        Changed record;
        int64_t untilMs;
    };
    std::vector<Doubtful> doubtful_ GUARDED_BY(rereadMutex_);
    // The sessions and rooms asked for and not read yet: a session's token hash and what to
    // call once it is read, or a room's id.
    struct Miss {
        std::string tokenHash;
        std::function<void(bool read)> done;
        std::string roomId;
    };
    // Queues a miss unless too many wait; false then.
    bool Queue(Miss miss);
    std::mutex queueMutex_;  // guards queued_ and missesStopping_
    std::condition_variable queueWake_;
    std::deque<Miss> queued_;
    bool missesStopping_ = false;
    std::thread missThread_;
};

}  // namespace server
