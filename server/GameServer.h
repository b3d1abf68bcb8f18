#pragma once
// The development game server: storage, the in-memory model, the services, the HTTP
// front and the ticker that lets time pass in running games.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Accounts.h"
#include "Options.h"
#include "Result.h"
#include "Rooms.h"
#include "State.h"
#include "Store.h"
#include "Wallet.h"

namespace server {

class Api;
class HttpFront;

class GameServer {
public:
    explicit GameServer(Options options);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // Opens and loads the database, binds the address and starts serving on background
    // threads. Answers the port bound (useful with port 0).
    Result<int> Start();
    // Stops serving and waits for the threads; the database is closed.
    void Stop();
    int Port() const { return port_; }
    const Options& Settings() const { return options_; }
    const std::string& DbPath() const { return dbPath_; }

    // For the HTTP layer.
    State& Model() { return state_; }
    Store& Db() { return *store_; }
    Accounts& AccountService() { return *accounts_; }
    Wallet& WalletService() { return wallet_; }
    Rooms& RoomService() { return *rooms_; }
    // Held by every change; one writer at a time.
    std::mutex& WriteLock() { return writeMutex_; }
    // A change was committed: the ticker looks at its rooms again.
    void Changed();

private:
    Status Load();
    void TickLoop();
    void CheckpointLoop();

    Options options_;
    std::string dbPath_;
    int port_ = 0;
    std::unique_ptr<Store> store_;
    State state_;
    std::unique_ptr<Accounts> accounts_;
    Wallet wallet_;
    std::unique_ptr<Rooms> rooms_;
    std::unique_ptr<HttpFront> http_;
    std::unique_ptr<Api> api_;
    std::mutex writeMutex_;
    std::thread listenThread_;
    std::thread tickThread_;
    std::unique_ptr<Checkpointer> checkpointer_;
    std::thread checkpointThread_;
    std::mutex tickMutex_;
    std::condition_variable tickWake_;
    std::condition_variable checkpointWake_;
    bool tickStop_ = false;
    bool tickPoke_ = false;
};

}  // namespace server
