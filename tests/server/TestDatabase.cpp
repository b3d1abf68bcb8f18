/*
 * Gives each server test a database of its own and lets it run raw SQL and read all listed tables
 * back as text. The constructor either names a SQLite file or creates a randomly named database on
 * a PostgreSQL cluster, which is found or started once per process. An empty name_ marks the
 * SQLite case, and the destructor, Exec and Dump choose their branch by it. PostgreSQL work goes
 * through Run, which opens and closes a connection per call, so no session state carries over.
 */
#include "TestDatabase.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>

#include <unistd.h>

#include "tests/support/Shell.h"

namespace servertest {

namespace {

std::string ownClusterDir;

void StopOwnCluster() {
    support::Ran stopped =
        support::Shell("bash " VELMORA_SOURCE_DIR "/scripts/pg-cluster.sh stop " + ownClusterDir);
    if (stopped.status != 0)
        std::fprintf(stderr, "could not stop %s: %s\n", ownClusterDir.c_str(), stopped.output.c_str());
}

std::string StartOwnCluster() {
    // The process id keeps test processes running at the same time from sharing a directory.
    ownClusterDir = "/tmp/velmora-pg-own-" + std::to_string(getpid());
    std::string command =
        "bash " VELMORA_SOURCE_DIR "/scripts/pg-cluster.sh start " + ownClusterDir + " fast";
    // Its stdout is the URI; what it says on stderr goes to the test's own.
    support::Ran started = support::Shell(command, {.stderrToo = false});
    if (started.status != 0) throw std::runtime_error("pg-cluster.sh could not start a cluster");
    std::string uri = started.output;
    while (!uri.empty() && (uri.back() == '\n' || uri.back() == '\r')) uri.pop_back();
    // Registered only once the start has succeeded. ownClusterDir was constructed earlier, so it
    // is destroyed after this handler has used it.
    std::atexit(StopOwnCluster);
    return uri;
}

// Runs `sql` on `uri`; false with the reason in `error`.
bool Run(const std::string& uri, const std::string& sql, std::string* error, std::string* dump = nullptr) {
    PGconn* conn = PQconnectdb(uri.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        // Sent apart from `sql`: statements in one PQexec string share a transaction, and CREATE
        // DATABASE and DROP DATABASE refuse to run inside one.
        PQclear(PQexec(conn, "SET client_min_messages = warning"));
        // With several statements in `sql`, the result is that of the last one run; a failure
        // stops the rest and rolls back those before it.
        PGresult* r = PQexec(conn, sql.c_str());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (ok && dump)
            for (int i = 0; i < PQntuples(r); ++i) {
                for (int c = 0; c < PQnfields(r); ++c) *dump += std::string(PQgetvalue(r, i, c)) + "|";
                *dump += '\n';
            }
        if (!ok && error) *error = PQresultErrorMessage(r);
        PQclear(r);
    } else if (error) {
        *error = PQerrorMessage(conn);
    }
    // A failed connection still has a PGconn to free.
    PQfinish(conn);
    return ok;
}

// The fixed sort orders make dumps of equal contents equal as text, so tests can compare them
// before and after.
const char* const kTables[] = {"SELECT * FROM accounts ORDER BY id",
                               "SELECT * FROM sessions ORDER BY token_hash",
                               "SELECT * FROM ledger ORDER BY seq",
                               "SELECT * FROM rooms ORDER BY id",
                               "SELECT * FROM story ORDER BY room_id, seq",
                               "SELECT * FROM kept_answers ORDER BY scope, key_hash",
                               "SELECT * FROM limit_events ORDER BY kind, key, at_ms"};

}  // namespace

bool TestDatabase::Postgres() {
    const char* store = std::getenv("VELMORA_TEST_STORE");
    return store && std::string(store) == "postgresql";
}

std::string TestDatabase::ClusterUri() {
    static std::once_flag once;
    static std::string uri;
    // If starting the cluster throws, the flag stays unset and the next call tries again. An empty
    // variable counts as unset.
    std::call_once(once, [] {
        const char* given = std::getenv("VELMORA_TEST_PG");
        uri = given && *given ? given : StartOwnCluster();
    });
    return uri;
}

TestDatabase::TestDatabase(const std::string& folder) {
    if (!Postgres()) {
        address_ = folder + "/server.db";
        return;
    }
    std::random_device random;
    name_ = "t_" + std::to_string(random()) + std::to_string(random());
    std::string cluster = ClusterUri();
    std::string error;
    if (!Run(cluster, "CREATE DATABASE " + name_, &error))
        throw std::runtime_error("cannot create a test database: " + error);
    // The cluster's URI names the "postgres" database; this one is the same but for its name.
    size_t at = cluster.find("/postgres?");
    if (at == std::string::npos) throw std::runtime_error("unexpected cluster URI " + cluster);
    // Nine is the length of "/postgres", so the "?" and the parameters after it are kept:
    // "/postgres?a=b" becomes "/t_12?a=b".
    address_ = cluster.substr(0, at) + "/" + name_ + cluster.substr(at + 9);
}

TestDatabase::~TestDatabase() {
    if (name_.empty()) return;
    std::string error;
    // FORCE ends sessions still connected to the database, which would otherwise block the drop. A
    // failure is printed, since a destructor must not throw.
    if (!Run(ClusterUri(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", &error))
        std::fprintf(stderr, "cannot drop %s: %s\n", name_.c_str(), error.c_str());
}

bool TestDatabase::Exec(const std::string& sql, std::string* error) const {
    if (!name_.empty()) return Run(address_, sql, error);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(address_.c_str(), &db) == SQLITE_OK;
    char* message = nullptr;
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    // When opening fails, sqlite3_exec is never reached and message stays null, so the reason
    // comes from the handle.
    if (!ok && error) *error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

std::string TestDatabase::Dump() const {
    std::string out;
    if (!name_.empty()) {
        // A table that is not there (an older schema) is told, and the others still read.
        for (const char* sql : kTables)
            if (!Run(address_, sql, nullptr, &out)) out += std::string("cannot read: ") + sql + "\n";
        return out;
    }
    sqlite3* db = nullptr;
    // Read-only, so a missing file is reported and not created empty.
    if (sqlite3_open_v2(address_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    for (const char* sql : kTables) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        // If the table is absent, stmt stays null, the step returns an error and the table adds
        // nothing.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const unsigned char* text = sqlite3_column_text(stmt, c);
                out += text ? reinterpret_cast<const char*>(text) : "NULL";
                // StoryTest counts stored lines by searching for "|line ", so it depends on this
                // separator.
                out += '|';
            }
            out += '\n';
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

}  // namespace servertest
