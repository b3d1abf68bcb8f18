#pragma once
// One connection to PostgreSQL (libpq) with the store's statements prepared on it: it
// connects, runs a statement and hears notifications on its socket.
//
// Nothing here waits on the database for longer than the connection's timeout: the socket is
// non-blocking, every exchange (the connection's making, each statement) polls it against a
// deadline of its own, and an exchange that misses it has its statement cancelled and the
// connection closed, so that the database rolls back what was open on it when it next runs.
#include <libpq-fe.h>

#include <cstdint>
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

// How long an exchange with the database may take unless told otherwise (--db-timeout).
inline constexpr int kDefaultPgTimeoutMs = 5000;

class PgConnection {
  public:
    PgConnection(std::string uri, std::span<const PgStatement> statements,
                 int timeoutMs = kDefaultPgTimeoutMs)
        : uri_(std::move(uri)), statements_(statements), timeoutMs_(timeoutMs) {}
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects (again, when the connection was lost) and prepares the statements, which
    // needs the schema to be there. Shortly after a failure to connect or a timeout it fails
    // at once.
    [[nodiscard]] StoreStatus Connect(bool prepare = true);
    [[nodiscard]] StoreStatus Prepare();
    bool Connected() const;
    // Between exchanges, on a connection that hears no notifications: when anything came in
    // on the socket (the database closing the connection), it is closed here too, and
    // Connected() answers false. Does not wait.
    void DropIfClosed();
    PGconn* Raw() const { return conn_; }
    using ResultPtr = std::unique_ptr<PGresult, void (*)(PGresult*)>;
    // Runs a prepared statement.
    [[nodiscard]] StoreResult<ResultPtr> Run(const char* name, std::initializer_list<std::string> params);
    // Runs a prepared statement whose effect stays once the database has it (COMMIT): when it
    // went out whole and no answer came, the error is OutcomeUnknown.
    [[nodiscard]] StoreResult<ResultPtr> RunDecisive(const char* name);
    // Runs plain SQL without parameters (several statements: the first error, else the last
    // result).
    [[nodiscard]] StoreResult<ResultPtr> Exec(const char* sql);
    // True when the last exchange ended because the database did not answer in time: the
    // connection was closed then, and making it again would most likely wait as long.
    bool TimedOut() const { return timedOut_; }
    int TimeoutMs() const { return timeoutMs_; }

    // Notifications. The socket to poll for them; ConsumeInput reads what has arrived on it
    // (false when the connection broke), and TakeNotifications hands out the payload of each
    // one read on `channel`.
    int Socket() const { return PQsocket(conn_); }
    [[nodiscard]] bool ConsumeInput() { return PQconsumeInput(conn_) != 0; }
    void TakeNotifications(const char* channel, const std::function<void(const std::string& payload)>& each);
    // libpq's message about the connection's last failure, without its trailing newline.
    std::string ErrorText() const;

    // The steps of an exchange, for those that send more than one statement (PgPipeline.h).
    // Starts an exchange: answers when it must end (steady milliseconds).
    int64_t StartExchange();
    // Flushes what `sent` queued and collects the answers until `deadlineMs`: the first error,
    // else the last result. `decisive`: see RunDecisive.
    [[nodiscard]] StoreResult<ResultPtr> Exchange(const char* what, bool sent, int64_t deadlineMs,
                                                  bool decisive);
    // Sends what libpq has queued, reading meanwhile what comes back; an error once the
    // deadline passes (GiveUp) or the connection breaks. `decisive`: what is sent ends with a
    // COMMIT, part of which may have gone out, and so the error is OutcomeUnknown.
    [[nodiscard]] StoreStatus Flush(const char* what, int64_t deadlineMs, bool decisive);
    // Waits until the socket is ready for `events` or the deadline passes (false then).
    bool WaitFor(short events, int64_t deadlineMs) const;
    // The database did not answer in time: asks it to cancel the statement, and closes. When
    // `decisive` (a COMMIT went out whole), the error is OutcomeUnknown.
    [[nodiscard]] StoreError GiveUp(const char* what, bool decisive);
    // The error of `what`, its kind told by the connection's state and the SQLSTATE.
    StoreError Fail(const char* what, const PGresult* result) const;

  private:
    void Close();

    std::string uri_;
    std::span<const PgStatement> statements_;
    int timeoutMs_;
    PGconn* conn_ = nullptr;
    bool timedOut_ = false;
    // After a connection that could not be made or did not answer in time, none is tried
    // before this (steady clock): a stalled database would keep each caller as long again.
    int64_t retryAtMs_ = 0;
};

// The address for messages: the URI without its password.
std::string PgAddress(const std::string& uri);

// libpq's message without its trailing newline and spaces.
std::string PgTrimmed(const char* message);

}  // namespace server
