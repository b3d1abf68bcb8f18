#pragma once
// The game server as wiring: it builds the parts (the store, the published state, the
// services, the writer and its ticker, the API and the HTTP front), starts them in order and
// stops them in the reverse order. It does none of their work itself.
#include <memory>
#include <string>

#include "server/boot/Options.h"
#include "server/core/Result.h"
#include "server/model/State.h"
#include "server/service/Wallet.h"

namespace server {

class AccessLog;
class Accounts;
class Api;
class Follower;
class HttpFront;
class Readiness;
class Rooms;
class StaticFiles;
class StoreLanes;
class Store;
class Ticker;
class Writer;

// Why the server did not start, for its operator.
struct StartError {
    std::string message;
};

// What a started server serves, for its operator.
struct Serving {
    int port = 0;           // the port bound (useful with port 0)
    std::string database;   // a file path, or a PostgreSQL URI without its password
    std::string webFolder;  // the web client's folder served at /; empty when none is
    int metricsPort = 0;    // the metrics address's port; 0 when there is none
};

// Every part of a server, in the order they are built. GameServer owns one; a test builds its
// own with the same two calls and so reaches the parts without any hook in them.
struct ServerParts {
    explicit ServerParts(Options o);
    ~ServerParts();
    ServerParts(const ServerParts&) = delete;
    ServerParts& operator=(const ServerParts&) = delete;

    const Options options;
    std::unique_ptr<Store> store;
    std::unique_ptr<StoreLanes> lanes;  // a shared store's further connections, for the writer
    State state;
    std::unique_ptr<Accounts> accounts;
    Wallet wallet;
    std::unique_ptr<Rooms> rooms;
    std::unique_ptr<Follower> follower;  // a shared store's news from the other instances
    std::unique_ptr<Writer> writer;
    std::unique_ptr<Ticker> ticker;
    std::unique_ptr<StaticFiles> web;  // outlives the front that serves it
    std::unique_ptr<Api> api;
    std::unique_ptr<Readiness> readiness;
    std::shared_ptr<AccessLog> accessLog;  // shared with the front that writes it
    std::unique_ptr<HttpFront> front;
    std::unique_ptr<HttpFront> metricsFront;  // the metrics address, when there is one
    Serving serving;
    bool storeLost = false;  // the store found its data gone from under it while serving
};

// Opens and loads the database, binds the address and starts serving on background threads.
Result<Serving, StartError> StartParts(ServerParts& parts);
// Stops serving: no new requests, the answers due sent, the changes queued made; then the
// threads end and the database is closed. Again, it does nothing.
void StopParts(ServerParts& parts);

class GameServer final {
  public:
    explicit GameServer(Options options);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    Result<Serving, StartError> Start();
    // How the server ended: a store that lost its data calls for a failing exit.
    enum class Ended { Clean, StoreLost };
    Ended Stop();
    // Opens the access log's file anew (SIGUSR1, after a rotation moved it); false with the
    // reason in `why` when it cannot. Nothing to do without one.
    bool ReopenAccessLog(std::string& why);

  private:
    std::unique_ptr<ServerParts> parts_;
};

}  // namespace server
