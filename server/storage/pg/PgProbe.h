#pragma once
// The readiness check's question to PostgreSQL: does the database answer `SELECT 1` in time?
// On a connection of its own, never one the writer or the follower use, and with the deadline
// kept on this side of the socket (non-blocking connect and query, poll for the rest): a
// database that stopped answering (a host gone, a server held by SIGSTOP) costs the caller the
// deadline, never a hang. A connection that missed its deadline is dropped and made again by
// the next question.
#include <libpq-fe.h>

#include <string>

#include "server/core/ThreadSafety.h"
#include "server/storage/Store.h"

namespace server {

class PgProbe {
  public:
    explicit PgProbe(std::string uri) : uri_(std::move(uri)) {}
    ~PgProbe();
    PgProbe(const PgProbe&) = delete;
    PgProbe& operator=(const PgProbe&) = delete;

    // Any thread; one question at a time (a second caller waits for the first's answer).
    [[nodiscard]] StoreStatus Ask(int deadlineMs) EXCLUDES(mutex_);

  private:
    StoreStatus Connect(int64_t untilMs) REQUIRES(mutex_);
    StoreStatus Query(int64_t untilMs) REQUIRES(mutex_);
    // Waits until the socket is ready as asked, or the deadline; false past the deadline.
    bool WaitFor(bool write, int64_t untilMs) REQUIRES(mutex_);
    void Drop() REQUIRES(mutex_);

    const std::string uri_;
    // Held for a whole question, up to its deadline.
    Mutex mutex_;
    PGconn* conn_ GUARDED_BY(mutex_) = nullptr;  // connected and idle between questions, or null
};

}  // namespace server
