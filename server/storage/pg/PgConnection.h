#pragma once
// One connection to PostgreSQL (libpq) with the store's statements prepared on it: it
// connects, runs a statement and hears notifications on its socket.
#include <libpq-fe.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

#include "server/storage/Store.h"

namespace server {

// A statement prepared on every connection under its name.
struct PgStatement {
    const char* name;
    const char* text;
};

class PgConnection {
  public:
    PgConnection(std::string uri, std::span<const PgStatement> statements)
        : uri_(std::move(uri)), statements_(statements) {}
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects (again, when the connection was lost) and prepares the statements, which
    // needs the schema to be there.
    [[nodiscard]] StoreStatus Connect(bool prepare = true);
    [[nodiscard]] StoreStatus Prepare();
    bool Connected() const;
    PGconn* Raw() const { return conn_; }
    // Runs a prepared statement.
    using ResultPtr = std::unique_ptr<PGresult, void (*)(PGresult*)>;
    [[nodiscard]] StoreResult<ResultPtr> Run(const char* name, std::initializer_list<std::string> params);
    // Runs plain SQL without parameters.
    [[nodiscard]] StoreResult<ResultPtr> Exec(const char* sql);

    // Notifications. The socket to poll for them; ConsumeInput reads what has arrived on it
    // (false when the connection broke), and TakeNotifications hands out the payload of each
    // one read on `channel`.
    int Socket() const { return PQsocket(conn_); }
    [[nodiscard]] bool ConsumeInput() { return PQconsumeInput(conn_) != 0; }
    void TakeNotifications(const char* channel, const std::function<void(const std::string& payload)>& each);
    // libpq's message about the connection's last failure, without its trailing newline.
    std::string ErrorText() const;
    // The error of `what`, its kind told by the connection's state and the SQLSTATE.
    StoreError Fail(const char* what, const PGresult* result) const;

  private:

    std::string uri_;
    std::span<const PgStatement> statements_;
    PGconn* conn_ = nullptr;
};

// The address for messages: the URI without its password.
std::string PgAddress(const std::string& uri);

// libpq's message without its trailing newline and spaces.
std::string PgTrimmed(const char* message);

}  // namespace server
