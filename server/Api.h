#pragma once
// The HTTP handlers: parse, authenticate, call a service, answer. Every answer is JSON;
// every refusal has a status of 400 or more and an `error` sentence.
#include <functional>
#include <string>

#include "server/Compression.h"
#include "server/Documents.h"
#include "server/HttpMessage.h"
#include "server/Result.h"
#include "server/State.h"

namespace server {

class GameServer;

inline constexpr size_t kMaxBodyBytes = 64 * 1024;

class Api {
  public:
    explicit Api(GameServer& server) : server_(server) {}
    // Answers any request of the API (paths under /api).
    Response Serve(const Request& req);
    // Whether serving it waits on the writer thread.
    bool MayWait(const Request& req) const;
    // The Persian error document for a refusal made by the HTTP front itself.
    static Response Refusal(int status);

  private:
    struct Answer {
        int status = 200;
        std::string body;                  // with a room: the state document's head only
        std::shared_ptr<const Room> room;  // the room of a state document, sent after the head
    };
    enum class Kind { None, SignUp, Me, Daily, Wallet, Enter, Room, RoomVerb };
    struct Route {
        Kind kind = Kind::None;
        bool wantGet = false;
        std::string roomId, verb;
    };
    static Route Find(std::string_view path);
    Answer Handle(const Request& req);
    Answer Refuse(const Failure& failure) const;
    // The source address the per-address limits count (server/Limits.h).
    std::string Source(const Request& req) const;
    // What a player is told when storage fails under a request; the error goes to the log.
    Failure StorageRefusal(const StoreError& error) const;
    // Runs `work` through the writer (GameServer::Apply); a storage error becomes a refusal.
    Status Apply(const std::function<Status(Change&)>& work);

    Answer SignUp(const json& body, const std::string& address);
    Answer Me(const std::string& accountId);
    Answer Daily(const std::string& accountId);
    Answer WalletAnswer(const std::string& accountId);
    Answer Enter(const std::string& accountId, const std::string& verb, const json& body,
                 const std::string& address);
    Answer ReadRoom(const std::string& accountId, const std::string& roomId);
    Answer InRoom(const std::string& accountId, const std::string& roomId, const std::string& verb,
                  const json& body);

    // The document for the account as published: its room is `roomId` when given and
    // readable, else its current room while that is running.
    Answer Document(const std::string& accountId, const std::string& roomId);
    static Answer DocumentOf(const Account& account, std::shared_ptr<const Room> room);
    // The answer's body in the coding the client takes; `coding` becomes identity when the
    // answer is too short to gain from it.
    std::string Body(const Answer& answer, Coding& coding);

    GameServer& server_;
};

}  // namespace server
