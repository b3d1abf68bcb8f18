#pragma once
// Tells a supervisor that speaks systemd's readiness protocol (Type=notify) how the server is:
// one datagram of "NAME=value" lines to the unix socket named by $NOTIFY_SOCKET.
#include <string>

namespace server {

// Sends `state` ("READY=1", "STOPPING=1", "STATUS=..." lines); true when it was sent or no
// supervisor asked for it (no NOTIFY_SOCKET), false when the socket could not be reached.
bool NotifySupervisor(const std::string& state);

}  // namespace server
