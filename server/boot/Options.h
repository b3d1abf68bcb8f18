#pragma once
#include <string>
#include <vector>

#include "server/core/Result.h"
#include "server/rules/Engine.h"

namespace server {

struct Options {
    std::string host = "127.0.0.1";
    int port = 5080;  // 0: any free port (tests)
    // A listening socket handed over by the parent (a supervisor, a test): served in place of
    // binding host:port. -1: none.
    int listenFd = -1;
    // --metrics-listen HOST:PORT: /metrics for Prometheus on that address alone (never on the
    // public one); empty host: none. --metrics-listen-fd N: a listening socket handed over.
    std::string metricsHost;
    int metricsPort = 0;
    int metricsFd = -1;
    // --access-log FILE: a line per request appended to FILE ("-": stderr), reopened on
    // SIGUSR1; empty: none.
    std::string accessLog;
    std::string db;  // empty: the default file in the user's data folder
    // PostgreSQL: connections that make changes side by side; 0: four per core this
    // process may run on, 16 to 24. Besides them the instance opens one that lets time pass
    // and one that listens for the other instances. SQLite has one writer.
    int dbConnections = 0;
    int lowDiskMib = 256;  // free space on the database's disk below which one warning is logged; 0: none
    rules::Settings game;
    int matchWaitSeconds = 20;  // a public lobby with two players starts this long after the second came
    int quickTurns = 0;         // rounds of a quick game; 0: the engine's own
    int classicTurns = 0;       // rounds of a classic game; 0: the engine's own
    int threads = 0;            // threads that read and answer requests; 0: one per core
    int requestSeconds = 10;    // a request's headers, then its body, must each arrive within this
    int sessionIdleDays = 30;   // a token unused this long expires
    int keepAliveSeconds = 5;   // an idle connection is closed after this
    int connectionsPerAddress = 256;  // open at once from one peer address; 0: no cap
    // Bytes that requests still arriving may hold, all together; past it the oldest are closed.
    size_t unfinishedRequestBytes = size_t{256} << 20;
    int signupsPerHour = 20;  // guest sign-ups per source address an hour; 0: no limit
    int roomsPerMinute = 6;   // rooms a player may open a minute (private, public or solo)
    // Proxies whose X-Forwarded-For is believed: a request from one of these addresses
    // counts against the limits as coming from the address the proxy saw. Exact addresses.
    std::vector<std::string> trustedProxies;
    bool quiet = false;
    // PostgreSQL: how long an exchange with the database (connecting, a statement) may take.
    int dbTimeoutSeconds = 5;
    // --backup FILE: copy the database into FILE and exit, serving nothing.
    std::string backup;

    // The web client's folder; empty: the web build found from the executable, if there is one.
    std::string web;
    bool serveWeb = true;  // false: nothing at all outside /api
};

enum class ParseOutcome { Run, Help, Error };

// Reads the command line into `options`; `message` holds the usage text or the error.
ParseOutcome ParseArgs(int argc, char** argv, Options& options, std::string& message);
std::string Usage();

// $XDG_DATA_HOME/velmora/server.db, else ~/.local/share/velmora/server.db
std::string DefaultDbPath();

}  // namespace server
