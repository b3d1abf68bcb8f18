#pragma once
// The development game server: storage, the in-memory model, the services, the HTTP
// front, and the writer thread that applies every change and lets time pass in games.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "server/service/Accounts.h"
#include "server/model/Follower.h"
#include "server/boot/Options.h"
#include "server/core/Result.h"
#include "server/service/Rooms.h"
#include "server/model/State.h"
#include "server/storage/Store.h"
#include "server/service/Wallet.h"
#include "server/service/Writer.h"

namespace server {

class Api;
class Checkpointer;
class HttpFront;
class StaticFiles;

// Why the server did not start, for its operator.
struct StartError {
    std::string message;
};

class GameServer final : public Writer {
  public:
    explicit GameServer(Options options);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // Opens and loads the database, binds the address and starts serving on background
    // threads. Answers the port bound (useful with port 0).
    Result<int, StartError> Start();
    // Stops serving and waits for the threads; the database is closed.
    void Stop();
    // Whether the store found its data gone from under it while serving (asked after Stop).
    bool StoreLost() const { return lost_; }
    int Port() const { return port_; }
    const Options& Settings() const { return options_; }
    // The database: a file path, or a PostgreSQL URI without its password.
    const std::string& DbPath() const { return dbPath_; }
    // The folder of the web client served at /, or empty when none is.
    std::string WebFolder() const;

    // For the HTTP layer.
    HttpFront& Front() { return *http_; }
    State& Model() { return state_; }
    Store& Db() { return *store_; }
    Accounts& AccountService() { return *accounts_; }
    Wallet& WalletService() { return wallet_; }
    Rooms& RoomService() { return *rooms_; }
    // One thread applies every change (Writer.h): handing a lock from thread to thread costs
    // a wake-up each time, and under load those wake-ups, not the changes, would set the pace.
    // The writer takes every change queued, commits those that succeeded in one transaction,
    // and only then answers them all: a failed commit fails them all and publishes none. With
    // a shared store each change has its own transaction.
    void Apply(std::function<Status(Change&)> work, Finished done) override;
    // The same, waiting for the outcome.
    Applied Apply(std::function<Status(Change&)> work);
    void Write(std::function<void()> job, Finished done) override;
    // Jobs waiting for the writer.
    size_t Queued();
    // Held by the writer thread while it runs; tests take it to change the model directly.
    std::mutex& WriteLock() { return writeMutex_; }

  private:
    Result<Done, StartError> Load();
    void WriterLoop();
    // One pass of time: games and public lobbies with something due, and chores.
    int64_t TickPass();
    // The same with a shared store: each due room in a transaction of its own, taken only
    // when no other instance holds it.
    int64_t SharedTickPass(int64_t now);
    void PurgeEnded(int64_t now);
    void CheckpointLoop();

    Options options_;
    std::string dbPath_;
    int port_ = 0;
    bool lost_ = false;
    std::unique_ptr<Store> store_;
    State state_;
    std::unique_ptr<Accounts> accounts_;
    Wallet wallet_;
    std::unique_ptr<Rooms> rooms_;
    std::unique_ptr<StaticFiles> web_;  // outlives the front that serves it
    std::unique_ptr<HttpFront> http_;
    std::unique_ptr<Api> api_;
    std::mutex writeMutex_;
    std::thread writerThread_;
    std::unique_ptr<Checkpointer> checkpointer_;
    std::unique_ptr<Follower> follower_;
    std::thread checkpointThread_;
    // The writer's queue, and the stop flag of the writer and the checkpointer. A job
    // is a change (`work`) or a plain job (`run`).
    struct Job {
        std::function<Status(Change&)> work;
        std::function<void()> run;
        Finished done;
    };
    // Queues the job; false when the server is stopping.
    bool Queue(Job& job);
    // Applies the changes of `jobs`, commits them together and answers them.
    void RunBatch(std::vector<Job*>& jobs);
    // One change in a transaction of its own, made again after a conflict.
    Applied RunAlone(const std::function<Status(Change&)>& work);
    std::mutex queueMutex_;
    std::condition_variable queueWake_;
    std::condition_variable checkpointWake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    int64_t nextChoreMs_ = 0;
    int64_t nextPurgeMs_ = 0;
};

}  // namespace server
