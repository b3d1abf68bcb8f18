#pragma once
// The connections open from each client address, held to a cap per address so that one
// address cannot take the front's connections (and the memory they hold) for itself. The
// address is the TCP peer's: behind a proxy it is the proxy's, which the operator then lets
// hold more (`HttpFront::Config::maxConnectionsPerAddress`).
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class PeerConnections {
  public:
    // `cap`: connections one address may hold open; 0: no cap.
    explicit PeerConnections(size_t cap) : cap_(cap) {}

    // Counts one more connection from `peer`; false (and nothing counted) when it holds the
    // cap already.
    bool Open(const std::string& peer);
    // A connection that Open counted is closed.
    void Close(const std::string& peer);
    size_t OpenFrom(const std::string& peer) const;

  private:
    const size_t cap_;
    mutable std::mutex mutex_;
    // Guarded by mutex_. Only addresses with an open connection have an entry, so the table
    // is never larger than the connections the front holds.
    std::unordered_map<std::string, size_t> open_;
};

}  // namespace server
