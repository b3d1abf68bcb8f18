#include "server/storage/pg/PgConnection.h"

#include <cassert>
#include <cstring>

namespace server {

std::string PgTrimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

PgConnection::~PgConnection() {
    if (conn_) PQfinish(conn_);
}

bool PgConnection::Connected() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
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

StoreStatus PgConnection::Connect(bool prepare) {
    if (conn_) PQfinish(conn_);
    // The URI's own settings come last and win over these defaults: a short wait to
    // connect, and keep-alives that notice a database gone from the network.
    const char* keys[] = {"connect_timeout",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "tcp_user_timeout",
                          "application_name",
                          "dbname",
                          nullptr};
    const char* values[] = {"5", "5", "2", "3", "10000", "velmora-server", uri_.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!Connected())
        return StoreError{StoreError::Kind::Unavailable,
                          "cannot connect to " + PgAddress(uri_) + ": " + PgTrimmed(PQerrorMessage(conn_))};
    // A lock waited for too long is a conflict to try again, not a hang.
    auto set =
        Exec("SET lock_timeout = '5s'; SET statement_timeout = '15s'; SET client_min_messages = warning");
    if (!set) return set.Error();
    if (!prepare) return Done{};
    return Prepare();
}

StoreStatus PgConnection::Prepare() {
    for (const PgStatement& s : statements_) {
        ResultPtr r(PQprepare(conn_, s.name, s.text, 0, nullptr), PQclear);
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Fail("prepare", r.get());
    }
    return Done{};
}

StoreResult<PgConnection::ResultPtr> PgConnection::Run(const char* name,
                                                       std::initializer_list<std::string> params) {
    if (!Connected()) return StoreError{StoreError::Kind::Unavailable, "not connected to " + PgAddress(uri_)};
    const char* values[8];
    assert(params.size() <= std::size(values));
    int n = 0;
    for (const std::string& p : params) values[n++] = p.c_str();
    ResultPtr r(PQexecPrepared(conn_, name, n, values, nullptr, nullptr, 0), PQclear);
    ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return Fail(name, r.get());
    return r;
}

StoreResult<PgConnection::ResultPtr> PgConnection::Exec(const char* sql) {
    ResultPtr r(PQexec(conn_, sql), PQclear);
    ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return Fail("statement", r.get());
    return r;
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
