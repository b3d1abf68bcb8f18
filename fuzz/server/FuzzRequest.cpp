// Arbitrary bytes as what one client sends: over a socketpair the HTTP front has adopted, so
// through its epoll set, workers and parser into the API's handlers and a real database, and
// back, as a TCP client's bytes go. "TOKEN" in the input stands for a signed-in
// player's token, so the fuzzer reaches past authentication.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/boot/GameServer.h"
#include "tests/support/SocketPairClient.h"

namespace {

struct Fixture {
    server::ServerParts* server = nullptr;
    std::string token;
};

Fixture& Instance() {
    static Fixture* fixture = [] {
        auto* f = new Fixture;
        char dir[] = "/tmp/velmora-fuzz-XXXXXX";
        if (!mkdtemp(dir)) abort();
        server::Options options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.quiet = true;
        options.db = std::string(dir) + "/server.db";
        options.game.botDelayMs = 0;
        options.threads = 1;
        f->server = new server::ServerParts(options);
        if (!server::StartParts(*f->server).Ok()) abort();
        std::string body = R"({"name":"فازر"})";
        std::string reply = support::ExchangeOverSocketPair(
            *f->server->front, "POST /api/auth/guest HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
        size_t at = reply.find("\"token\":\"");
        if (at == std::string::npos) abort();
        f->token = reply.substr(at + 9, 64);
        return f;
    }();
    return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = Instance();
    std::string input(reinterpret_cast<const char*>(data), size);
    for (size_t at = input.find("TOKEN"); at != std::string::npos; at = input.find("TOKEN", at + 64))
        input.replace(at, 5, f.token);
    std::string out = support::ExchangeOverSocketPair(*f.server->front, input);
    // Whatever came in, what goes out is whole answers.
    if (!out.empty() && out.rfind("HTTP/1.1 ", 0) != 0) abort();
    return 0;
}
