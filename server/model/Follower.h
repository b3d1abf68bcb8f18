#pragma once
// Keeps the in-memory model of one instance up to date with what the other instances
// sharing its database commit: it hears their news, reads the changed records on a
// connection of its own, and publishes them. It also fetches what the model misses (a
// session or a room made elsewhere a moment ago), on a second connection.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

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

    // Read the database, one request's miss at a time: they wait for each other.
    std::shared_ptr<Session> LoadSession(const std::string& tokenHash) override EXCLUDES(missMutex_);
    std::shared_ptr<const Room> LoadRoom(const std::string& id) override EXCLUDES(missMutex_);

    // How far behind the other instances this one may be: 0 while it hears every wait out and
    // publishes what it heard, else the time since it last did (its connection lost, a read
    // failed). Any thread.
    int64_t LagMs(int64_t steadyNowMs) const;
    void WriteMetrics(MetricsText& page) const;

  private:
    void Loop();
    // Reads and publishes the records named in `news`; false when the connection failed.
    bool PublishNews(const std::vector<Changed>& news);
    bool Resync();

    State& state_;
    int64_t keepEndedMs_;
    std::unique_ptr<ChangeFeed> feed_;  // the follower's thread's
    Mutex missMutex_;                   // one miss read at a time, on the second connection
    std::unique_ptr<ChangeFeed> misses_ GUARDED_BY(missMutex_);
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // Steady milliseconds when the model last was as new as the news heard (Loop).
    std::atomic<int64_t> caughtUpMs_{0};
};

}  // namespace server
