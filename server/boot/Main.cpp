// velmora-server: the development game server of Velmora.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "server/boot/GameServer.h"
#include "server/boot/Notify.h"
#include "server/boot/OpenStore.h"
#include "server/storage/sqlite/Backup.h"

int main(int argc, char** argv) {
    server::Options options;
    std::string message;
    switch (server::ParseArgs(argc, argv, options, message)) {
        case server::ParseOutcome::Help:
            std::fputs(message.c_str(), stdout);
            return 0;
        case server::ParseOutcome::Error:
            std::fputs(message.c_str(), stderr);
            return 2;
        case server::ParseOutcome::Run:
            break;
    }
    if (!options.backup.empty()) {
        // A copy of the database, made beside a server that may be running on it; nothing is served.
        std::string db = options.db.empty() ? server::DefaultDbPath() : options.db;
        if (server::IsPostgresAddress(db)) {
            std::fputs(
                "velmora-server: --backup copies a SQLite database; back up PostgreSQL with pg_dump "
                "(pg_dump -Fc -f FILE DATABASE)\n",
                stderr);
            return 2;
        }
        auto done = server::BackupSqlite(db, options.backup);
        if (!done)
            std::fprintf(stderr, "velmora-server: no backup made: %s\n", done.Error().message.c_str());
        else if (!options.quiet)
            std::fprintf(stderr, "velmora-server: %s\n", done.Value().summary.c_str());
        return done ? 0 : 1;
    }
    // The signals that end the server are waited for here, not taken by any thread: SIGTERM,
    // SIGINT and SIGHUP (a closed terminal or ssh session) drain; SIGUSR1 reopens the access
    // log, after logrotate moved it.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    server::GameServer game(options);
    auto started = game.Start();
    if (!started) {
        std::fprintf(stderr, "velmora-server: %s\n", started.Error().message.c_str());
        return 1;
    }
    const server::Serving& serving = started.Value();
    if (!options.quiet && options.listenFd >= 0)
        std::fprintf(stderr, "velmora-server: listening on descriptor %d, port %d (database %s)\n",
                     options.listenFd, serving.port, serving.database.c_str());
    else if (!options.quiet)
        std::fprintf(stderr, "velmora-server: listening on http://%s:%d (database %s)\n",
                     options.host.c_str(), serving.port, serving.database.c_str());
    if (!options.quiet && serving.metricsPort > 0)
        std::fprintf(stderr, "velmora-server: metrics at http://%s:%d/metrics\n",
                     options.metricsFd >= 0 ? "(descriptor)" : options.metricsHost.c_str(),
                     serving.metricsPort);
    if (!options.quiet && !serving.webFolder.empty())
        std::fprintf(stderr, "velmora-server: the web client from %s at http://%s:%d/\n",
                     serving.webFolder.c_str(), options.host.c_str(), serving.port);
    // Under systemd (Type=notify): serving from now on.
    if (!server::NotifySupervisor("READY=1\nSTATUS=serving on port " + std::to_string(serving.port)) &&
        !options.quiet)
        std::fputs("velmora-server: cannot reach the supervisor's NOTIFY_SOCKET\n", stderr);
    int signal = 0;
    for (;;) {
        sigwait(&signals, &signal);
        if (signal != SIGUSR1) break;
        // The old file stays open for what is being written; the new one is made here.
        if (std::string why; !game.ReopenAccessLog(why))
            std::fprintf(stderr, "velmora-server: %s\n", why.c_str());
    }
    // Draining: no new requests, what is in flight finished and committed. A second SIGTERM or
    // SIGINT meanwhile is an operator who will not wait: the process ends at once (what was
    // answered is committed already).
    std::thread impatient([&signals] {
        for (;;) {
            int again = 0;
            sigwait(&signals, &again);
            if (again == SIGTERM || again == SIGINT) {
                std::fputs("velmora-server: stopped at once, without draining\n", stderr);
                _exit(1);
            }
        }
    });
    impatient.detach();
    if (!options.quiet) std::fprintf(stderr, "velmora-server: %s: draining\n", strsignal(signal));
    [[maybe_unused]] bool told = server::NotifySupervisor("STOPPING=1\nSTATUS=draining");
    // A database lost from under the server: the supervisor must see a failure.
    return game.Stop() == server::GameServer::Ended::StoreLost ? 1 : 0;
}
