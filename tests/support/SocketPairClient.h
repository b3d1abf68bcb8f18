#pragma once
// A client of the HTTP front over a socketpair: the front adopts one end into its epoll set,
// so what the client sends goes the way a TCP client's does (the same workers, the same
// hand-offs, deferred answers too). For the fuzzer and the front's tests; every wait is
// bounded.
#include <string>
#include <string_view>

namespace server {
class HttpFront;
}

namespace support {

// Sends `input` as one client, then closes the sending side, and answers every byte the front
// sent back until it closed the connection, or until `timeoutMs` passed. Empty when the front
// refused the connection.
std::string ExchangeOverSocketPair(server::HttpFront& front, std::string_view input, int timeoutMs = 60000);

}  // namespace support
