/*
 * Finds out whether the database answers a trivial query in time, over a connection kept from one
 * call to the next. Ask holds the mutex throughout, connects if needed, then queries, both against
 * one end time. Every failure closes the connection, so the next call begins with a new one.
 */
#include "server/storage/pg/PgProbe.h"
#include "server/core/Clock.h"

#include <poll.h>

#include <chrono>

namespace server {
PgProbe::~PgProbe() {
    Drop();
}

void PgProbe::Drop() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

bool PgProbe::WaitFor(bool write, int64_t untilMs) {
    for (;;) {
        int64_t left = untilMs - SteadyMs();
        if (left <= 0) return false;
        pollfd p{PQsocket(conn_), static_cast<short>(write ? POLLOUT : POLLIN), 0};
        // poll ignores a negative descriptor and would just sleep out the time left.
        if (p.fd < 0) return false;
        // A negative result, as when a signal interrupts, goes round again with the time left
        // worked out anew.
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n == 0) return false;
    }
}

StoreStatus PgProbe::Connect(int64_t untilMs) {
    const char* keys[] = {"application_name", "dbname", nullptr};
    const char* values[] = {"velmora-server readiness", uri_.c_str(), nullptr};
    // The 1 lets dbname hold a whole URI; coming last, its settings override the application_name
    // before it.
    conn_ = PQconnectStartParams(keys, values, 1);
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
        Drop();
        return StoreError{StoreError::Kind::Unavailable, "cannot connect"};
    }
    // libpq wants the first wait to be for writing, before any PQconnectPoll.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    for (;;) {
        if (polling == PGRES_POLLING_OK) return Done{};
        if (polling == PGRES_POLLING_FAILED) {
            // The text belongs to the connection, so it is copied before Drop frees it.
            StoreError error{StoreError::Kind::Unavailable, PQerrorMessage(conn_)};
            Drop();
            return error;
        }
        if (!WaitFor(polling == PGRES_POLLING_WRITING, untilMs)) {
            Drop();
            return StoreError{StoreError::Kind::Unavailable, "no connection within the deadline"};
        }
        polling = PQconnectPoll(conn_);
    }
}

StoreStatus PgProbe::Query(int64_t untilMs) {
    if (PQsetnonblocking(conn_, 1) != 0 || PQsendQuery(conn_, "SELECT 1") != 1) {
        Drop();
        return StoreError{StoreError::Kind::Unavailable, "cannot send the question"};
    }
    while (PQflush(conn_) == 1)
        if (!WaitFor(true, untilMs)) {
            Drop();
            return StoreError{StoreError::Kind::Unavailable, "no answer within the deadline"};
        }
    for (;;) {
        if (PQconsumeInput(conn_) != 1) {
            StoreError error{StoreError::Kind::Unavailable, PQerrorMessage(conn_)};
            Drop();
            return error;
        }
        // PQgetResult would block while libpq is still busy.
        if (!PQisBusy(conn_)) break;
        if (!WaitFor(false, untilMs)) {
            Drop();
            return StoreError{StoreError::Kind::Unavailable, "no answer within the deadline"};
        }
    }
    bool ok = true;
    // Reading up to the null result readies the connection for another query.
    while (PGresult* r = PQgetResult(conn_)) {
        ok &= PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
    }
    if (ok && PQstatus(conn_) == CONNECTION_OK) return Done{};
    StoreError error{StoreError::Kind::Unavailable, PQerrorMessage(conn_)};
    Drop();
    return error;
}

StoreStatus PgProbe::Ask(int deadlineMs) {
    // May wait for another caller's question, up to its deadline.
    MutexLock lock(mutex_);
    int64_t until = SteadyMs() + deadlineMs;
    if (conn_ && PQstatus(conn_) != CONNECTION_OK) Drop();
    // With a deadline of 2000 ms, connecting for 1500 leaves the query 500.
    if (!conn_)
        if (StoreStatus connected = Connect(until); !connected) return connected;
    return Query(until);
}

}  // namespace server
