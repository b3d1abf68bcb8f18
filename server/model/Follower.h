#pragma once
// Keeps the in-memory model of one instance up to date with what the other instances
// sharing its database commit: it hears their news, reads the changed records on a
// connection of its own, and publishes them. It also fetches what the model misses (a
// session or a room made elsewhere a moment ago), on a second connection.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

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

    std::shared_ptr<Session> LoadSession(const std::string& tokenHash) override;
    std::shared_ptr<const Room> LoadRoom(const std::string& id) override;

  private:
    void Loop();
    // Reads and publishes the records named in `news`; false when the connection failed.
    bool PublishNews(const std::vector<Changed>& news);
    bool Resync();

    State& state_;
    int64_t keepEndedMs_;
    std::unique_ptr<ChangeFeed> feed_;
    std::unique_ptr<ChangeFeed> misses_;
    std::mutex missMutex_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace server
