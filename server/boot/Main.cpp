// velmora-server: the development game server of Velmora.
#include <pthread.h>
#include <csignal>
#include <cstdio>

#include "server/boot/GameServer.h"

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
    // The signals that end the server are waited for here, not taken by any thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    server::GameServer game(options);
    auto port = game.Start();
    if (!port) {
        std::fprintf(stderr, "velmora-server: %s\n", port.Error().message.c_str());
        return 1;
    }
    if (!options.quiet && options.listenFd >= 0)
        std::fprintf(stderr, "velmora-server: listening on descriptor %d, port %d (database %s)\n",
                     options.listenFd, port.Value(), game.DbPath().c_str());
    else if (!options.quiet)
        std::fprintf(stderr, "velmora-server: listening on http://%s:%d (database %s)\n",
                     options.host.c_str(), port.Value(), game.DbPath().c_str());
    if (!options.quiet && !game.WebFolder().empty())
        std::fprintf(stderr, "velmora-server: the web client from %s at http://%s:%d/\n",
                     game.WebFolder().c_str(), options.host.c_str(), port.Value());
    int signal = 0;
    sigwait(&stopSignals, &signal);
    game.Stop();
    return 0;
}
