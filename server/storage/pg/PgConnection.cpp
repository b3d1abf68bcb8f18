#include "server/storage/pg/PgConnection.h"
#include "server/core/Clock.h"

#include <poll.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace server {

namespace {

// Cancel requests on their way. libpq's PQcancel blocks until the postmaster has read the
// request, which a stalled database does only once it runs again, so each goes on a thread
// of its own; beyond a few at once the rest are left out (the closed connection ends the
// statement all the same when the database reads on it).
std::atomic<int> cancelsUnderWay{0};
constexpr int kMaxCancels = 4;
// How long no connection is tried after one could not be made or did not answer.
constexpr int64_t kRetryAfterMs = 500;

void CancelInBackground(PGcancel* cancel) {
    if (!cancel) return;
    if (cancelsUnderWay.fetch_add(1) >= kMaxCancels) {
        cancelsUnderWay.fetch_sub(1);
        PQfreeCancel(cancel);
        return;
    }
    try {
        std::thread([cancel] {
            char why[256];
            [[maybe_unused]] int sent = PQcancel(cancel, why, sizeof why);
            PQfreeCancel(cancel);
            cancelsUnderWay.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        cancelsUnderWay.fetch_sub(1);
        PQfreeCancel(cancel);
    }
}

}  // namespace

std::string PgTrimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

PgConnection::~PgConnection() {
    Close();
}

void PgConnection::Close() {
    // Non-blocking: the goodbye PQfinish sends never waits on a full socket.
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

bool PgConnection::Connected() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

void PgConnection::DropIfClosed() {
    if (!Connected()) return;
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return;
    // Nothing is due between exchanges but the database's farewell (its end may come a moment
    // after the message): whatever came, the connection is made again.
    Close();
}

StoreError PgConnection::Fail(const char* what, const PGresult* result) const {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string code = state ? state : "";
    StoreError::Kind kind = StoreError::Kind::Failed;
    // Lost connections, a server shutting down or starting: class 08 and 57P0x.
    if (!Connected() || code.starts_with("08") || code.starts_with("57P"))
        kind = StoreError::Kind::Unavailable;
    // Serialisation failure, deadlock, a key taken a moment ago, a lock not had in time.
    else if (code == "40001" || code == "40P01" || code == "23505" || code == "55P03")
        kind = StoreError::Kind::Conflict;
    std::string why = result ? PgTrimmed(PQresultErrorMessage(result)) : std::string();
    if (why.empty() && conn_) why = PgTrimmed(PQerrorMessage(conn_));
    return StoreError{kind, std::string(what) + ": " + why};
}

bool PgConnection::WaitFor(short events, int64_t deadlineMs) const {
    for (;;) {
        int64_t left = deadlineMs - SteadyMs();
        if (left <= 0) return false;
        pollfd fd{PQsocket(conn_), events, 0};
        int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // the next libpq call tells what is wrong
    }
}

StoreError PgConnection::GiveUp(const char* what, bool decisive) {
    timedOut_ = true;
    retryAtMs_ = SteadyMs() + kRetryAfterMs;
    CancelInBackground(PQgetCancel(conn_));
    Close();
    std::string message = std::string(what) + ": no answer from " + PgAddress(uri_) + " within " +
                          std::to_string(timeoutMs_) + " ms; the connection was closed";
    if (decisive) return StoreError{StoreError::Kind::OutcomeUnknown, message + " after the commit went out"};
    return StoreError{StoreError::Kind::Unavailable, message};
}

StoreStatus PgConnection::Connect(bool prepare) {
    Close();
    timedOut_ = false;
    if (SteadyMs() < retryAtMs_)
        return StoreError{
            StoreError::Kind::Unavailable,
            "cannot connect to " + PgAddress(uri_) + ": it failed a moment ago; trying again shortly"};
    const int64_t deadline = SteadyMs() + timeoutMs_;
    // The URI's own settings come last and win over these defaults: keep-alives that notice a
    // database gone from the network, and unacknowledged data given up after the timeout (both
    // for TCP only). The wait to connect is this connection's own deadline.
    const std::string userTimeout = std::to_string(timeoutMs_);
    const char* keys[] = {"keepalives",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "tcp_user_timeout",
                          "application_name",
                          "dbname",
                          nullptr};
    const char* values[] = {"1", "5", "2", "3", userTimeout.c_str(), "velmora-server", uri_.c_str(), nullptr};
    conn_ = PQconnectStartParams(keys, values, 1);
    auto cannot = [&](const std::string& why) {
        StoreError e{StoreError::Kind::Unavailable, "cannot connect to " + PgAddress(uri_) + ": " + why};
        retryAtMs_ = SteadyMs() + kRetryAfterMs;
        Close();
        return e;
    };
    if (!conn_) return cannot("out of memory");
    if (PQstatus(conn_) == CONNECTION_BAD) return cannot(ErrorText());
    for (PostgresPollingStatusType polled = PGRES_POLLING_WRITING;;) {
        if (polled == PGRES_POLLING_OK) break;
        if (polled == PGRES_POLLING_FAILED) return cannot(ErrorText());
        if (!WaitFor(polled == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
            timedOut_ = true;
            return cannot("no answer within " + std::to_string(timeoutMs_) + " ms");
        }
        polled = PQconnectPoll(conn_);
    }
    if (PQsetnonblocking(conn_, 1) != 0) return cannot(ErrorText());
    // A lock waited for too long is a conflict to try again, not a hang.
    auto set =
        Exec("SET lock_timeout = '5s'; SET statement_timeout = '15s'; SET client_min_messages = warning");
    if (!set) return set.Error();
    if (!prepare) return Done{};
    return Prepare();
}

StoreStatus PgConnection::Prepare() {
    for (const PgStatement& s : statements_) {
        if (!conn_) return StoreError{StoreError::Kind::Unavailable, "not connected to " + PgAddress(uri_)};
        const int64_t deadline = StartExchange();
        auto r = Exchange("prepare", PQsendPrepare(conn_, s.name, s.text, 0, nullptr) == 1, deadline, false);
        if (!r) return r.Error();
    }
    return Done{};
}

int64_t PgConnection::StartExchange() {
    timedOut_ = false;
    return SteadyMs() + timeoutMs_;
}

StoreStatus PgConnection::Flush(const char* what, int64_t deadlineMs, bool decisive) {
    auto broken = [&] {
        StoreError e = Fail(what, nullptr);
        if (decisive) e.kind = StoreError::Kind::OutcomeUnknown;
        return e;
    };
    // A large statement, or many, may take several rounds of a full socket.
    for (;;) {
        int flushed = PQflush(conn_);
        if (flushed == 0) return Done{};
        if (flushed < 0) return broken();
        if (!WaitFor(POLLOUT | POLLIN, deadlineMs)) return GiveUp(what, decisive);
        // The database may answer (an error, say) before it reads the rest.
        if (!PQconsumeInput(conn_)) return broken();
    }
}

StoreResult<PgConnection::ResultPtr> PgConnection::Exchange(const char* what, bool sent, int64_t deadlineMs,
                                                            bool decisive) {
    if (!sent) return Fail(what, nullptr);
    // 1. Out.
    if (StoreStatus out = Flush(what, deadlineMs, decisive); !out) return out.Error();
    // 2. In: every result of what was sent; the first error is the answer, else the last.
    //    The statement went out whole: from here a connection lost without an answer leaves
    //    a decisive one's outcome unknown.
    auto lost = [&](StoreError e) {
        if (decisive && !Connected()) e.kind = StoreError::Kind::OutcomeUnknown;
        return e;
    };
    auto good = [](const PGresult* r) {
        ExecStatusType status = PQresultStatus(r);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    };
    ResultPtr kept(nullptr, PQclear);
    for (;;) {
        while (!PQisBusy(conn_)) {
            ResultPtr r(PQgetResult(conn_), PQclear);
            if (!r) {
                if (!kept || !good(kept.get())) return lost(Fail(what, kept.get()));
                return kept;
            }
            if (!kept || good(kept.get())) kept = std::move(r);
        }
        if (!WaitFor(POLLIN, deadlineMs)) return GiveUp(what, decisive);
        if (!PQconsumeInput(conn_)) return lost(Fail(what, nullptr));
    }
}

StoreResult<PgConnection::ResultPtr> PgConnection::Run(const char* name,
                                                       std::initializer_list<std::string> params) {
    if (!Connected()) return StoreError{StoreError::Kind::Unavailable, "not connected to " + PgAddress(uri_)};
    const char* values[8];
    assert(params.size() <= std::size(values));
    int n = 0;
    for (const std::string& p : params) values[n++] = p.c_str();
    const int64_t deadline = StartExchange();
    return Exchange(name, PQsendQueryPrepared(conn_, name, n, values, nullptr, nullptr, 0) == 1, deadline,
                    false);
}

StoreResult<PgConnection::ResultPtr> PgConnection::RunDecisive(const char* name) {
    if (!Connected()) return StoreError{StoreError::Kind::Unavailable, "not connected to " + PgAddress(uri_)};
    const int64_t deadline = StartExchange();
    return Exchange(name, PQsendQueryPrepared(conn_, name, 0, nullptr, nullptr, nullptr, 0) == 1, deadline,
                    true);
}

StoreResult<PgConnection::ResultPtr> PgConnection::Exec(const char* sql) {
    if (!Connected()) return StoreError{StoreError::Kind::Unavailable, "not connected to " + PgAddress(uri_)};
    const int64_t deadline = StartExchange();
    return Exchange("statement", PQsendQuery(conn_, sql) == 1, deadline, false);
}

std::string PgAddress(const std::string& uri) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (!options) {
        PQfreemem(error);
        return "an unreadable PostgreSQL address";
    }
    std::string user, host, port, dbname;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val) continue;
        std::string key = o->keyword;
        if (key == "user") user = o->val;
        if (key == "host" || (key == "hostaddr" && host.empty())) host = o->val;
        if (key == "port") port = o->val;
        if (key == "dbname") dbname = o->val;
    }
    PQconninfoFree(options);
    std::string out = "postgresql://";
    if (!user.empty()) out += user + "@";
    out += host.find('/') == std::string::npos ? host : std::string();
    if (!port.empty()) out += ":" + port;
    out += "/" + dbname;
    if (host.find('/') != std::string::npos) out += "?host=" + host;
    return out;
}

void PgConnection::TakeNotifications(const char* channel,
                                     const std::function<void(const std::string& payload)>& each) {
    while (PGnotify* n = PQnotifies(conn_)) {
        if (std::strcmp(n->relname, channel) == 0) each(n->extra);
        PQfreemem(n);
    }
}

std::string PgConnection::ErrorText() const {
    return PgTrimmed(PQerrorMessage(conn_));
}

}  // namespace server
