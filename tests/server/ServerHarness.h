#pragma once
// An in-process server on an ephemeral port of 127.0.0.1 with a database of its own (a
// SQLite file in a fresh temporary folder, or a fresh PostgreSQL database: TestDatabase.h),
// and a small HTTP client for it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "TestDatabase.h"
#include "server/boot/GameServer.h"
#include "server/http/HttpFront.h"
#include "server/service/Accounts.h"
#include "server/service/Rooms.h"
#include "server/service/Writer.h"
#include "server/storage/Store.h"
#include "tests/support/TempFolder.h"

namespace servertest {

using json = nlohmann::ordered_json;

struct Reply {
    int status = 0;    // 0 when no answer came
    std::string text;  // the body as sent
    json body;         // the body parsed; null when it is not JSON
    std::string Error() const {
        return body.is_object() && body["error"].is_string() ? body["error"].get<std::string>() : "";
    }
};

// Holds the writer inside a job of its own from its making until Release (or its end): the
// changes queued meanwhile wait, as they would behind a slow one. Bounded: the job lets go by
// itself after 30 s.
class WriterHold {
  public:
    explicit WriterHold(server::Writer& writer);
    ~WriterHold() { Release(); }
    WriterHold(const WriterHold&) = delete;
    WriterHold& operator=(const WriterHold&) = delete;
    void Release();

  private:
    std::shared_ptr<std::promise<void>> release_ = std::make_shared<std::promise<void>>();
    bool released_ = false;
};

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Options for the next start; tests change them before StartServer or Restart.
    server::Options options;
    void StartServer();
    void StopServer();
    void Restart() {
        StopServer();
        StartServer();
    }
    // The running server's parts (boot/GameServer.h), built as the server builds them.
    server::ServerParts& Parts() { return *parts_; }
    int Port() const { return port_; }
    // Runs `work` on the writer in a change of its own and waits for its outcome.
    server::Writer::Applied Submit(std::function<server::Status(server::Change&)> work);
    // The test's database, for statements run while the server is stopped.
    const TestDatabase& Db() const { return *db_; }

    Reply Send(const std::string& method, const std::string& path, const std::string& body,
               const std::string& token, const httplib::Headers& extra = {});
    Reply Get(const std::string& path, const std::string& token) { return Send("GET", path, "", token); }
    Reply Post(const std::string& path, const json& body, const std::string& token) {
        return Send("POST", path, body.dump(), token);
    }

    // Signs a guest up and answers the token.
    std::string SignUp(const std::string& name);
    json Me(const std::string& token) { return Get("/api/me", token).body; }
    std::string Id(const std::string& token) { return Me(token)["profile"]["id"].get<std::string>(); }
    int64_t Gold(const std::string& token) { return Me(token)["profile"]["gold"].get<int64_t>(); }
    // A private room created by `host` with the others joined; answers the room record.
    json PrivateRoom(const std::string& host, const std::vector<std::string>& guests, int fee,
                     const std::string& mode = "quick");
    // Polls the room until `pred` holds for its record or the time runs out.
    json WaitForRoom(const std::string& token, const std::string& roomId,
                     const std::function<bool(const json&)>& pred, int timeoutMs = 8000);

    // Every player of the room counts as having had a turn of its game.
    void EveryoneHasPlayed(const std::string& roomId);

    // Every row of every table, as text: what a refused request must leave unchanged.
    std::string DumpDatabase() { return db_->Dump(); }

  private:
    support::TempFolder folder_{"velmora-server-test"};
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<server::ServerParts> parts_;
    int port_ = 0;
};

}  // namespace servertest
