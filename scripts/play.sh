#!/usr/bin/env bash
# Builds what is missing, starts the development game server on 127.0.0.1:5080 with its SQLite
# database in the user's data folder (kept between runs), waits until it answers, opens the client
# against it, and stops the server when the client window closes.
# Extra arguments go to the client, e.g. `scripts/play.sh --settings /tmp/second.json` for a second
# player beside the first (see the README).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD:-"$root/build"}
bash "$root/scripts/deps.sh" "$build/bin/resources"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target velmora velmora-server

listen=${VELMORA_LISTEN:-127.0.0.1:5080}
data=${XDG_DATA_HOME:-$HOME/.local/share}/velmora
mkdir -p "$data"
started=""
# Start a server unless one already answers (a second client joins the first one's server).
if ! (exec 3<>"/dev/tcp/${listen%:*}/${listen#*:}") 2>/dev/null; then
  "$build/bin/velmora-server" --listen "$listen" --db "$data/server.db" >>"$data/server.log" 2>&1 &
  started=$!
  trap '[ -n "$started" ] && kill "$started" 2>/dev/null; wait "$started" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/${listen%:*}/${listen#*:}") 2>/dev/null && break
    sleep 0.1
  done
fi
"$build/bin/velmora" --server "http://$listen" "$@"
