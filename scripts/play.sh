#!/usr/bin/env bash
# Builds what is missing (the desktop client, the server and the web client), starts the development
# game server with its SQLite database in the user's data folder (kept between runs), waits until it
# answers, prints the address of the web client, opens the desktop client against it, and stops the
# server when the client window closes.
#
#   scripts/play.sh [--listen HOST:PORT] [--web-only] [client options...]
#
# --listen HOST:PORT  where the server listens (default 127.0.0.1:5080, or $VELMORA_LISTEN);
#                     0.0.0.0:5080 lets the phones of the local network in (see the README for
#                     what that exposes)
# --web-only          no desktop window: serve the web client until Ctrl-C
# Other arguments go to the desktop client, e.g. `scripts/play.sh --settings /tmp/second.json` for a
# second player beside the first (see the README).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD:-"$root/build"}

listen=${VELMORA_LISTEN:-127.0.0.1:5080}
window=1
client=()
while [ $# -gt 0 ]; do
  case "$1" in
    --listen)
      [ $# -ge 2 ] || { echo "play: --listen needs HOST:PORT" >&2; exit 2; }
      listen=$2
      shift 2
      ;;
    --web-only) window=0; shift ;;
    *) client+=("$1"); shift ;;
  esac
done
host=${listen%:*}
port=${listen##*:}
# This machine's own clients reach a server that listens on every address through the loopback.
local_host=$host
case "$host" in 0.0.0.0 | '[::]' | '') local_host=127.0.0.1 ;; esac

bash "$root/scripts/deps.sh" "$build/bin/resources"
cmake -S "$root" --preset dev -B "$build" -DVELMORA_WERROR=OFF >/dev/null
cmake --build "$build" --target velmora velmora-server
bash "$root/scripts/web.sh" "$build"

answers() { (exec 3<>"/dev/tcp/$local_host/$port") 2>/dev/null; }
data=${XDG_DATA_HOME:-$HOME/.local/share}/velmora
mkdir -p "$data"
started=""
# Start a server unless one already answers (a second client joins the first one's server).
if ! answers; then
  "$build/bin/velmora-server" --listen "$listen" --db "$data/server.db" --web "$build/web/dist" \
    >>"$data/server.log" 2>&1 &
  started=$!
  trap '[ -n "$started" ] && kill "$started" 2>/dev/null; wait "$started" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    answers && break
    if ! kill -0 "$started" 2>/dev/null; then
      if tail -n 5 "$data/server.log" | grep -q "another velmora-server"; then
        echo "play: another game server already uses this computer's game data ($data/server.db)," >&2
        echo "play: on another address. Close that game first, or play on its address." >&2
      else
        echo "play: the server stopped, see $data/server.log" >&2
      fi
      exit 1
    fi
    sleep 0.1
  done
fi

echo "play: the web client is at http://$local_host:$port/"
if [ "$local_host" != "$host" ]; then
  # The addresses a phone on the same network can open.
  for address in $(hostname -I 2>/dev/null); do
    case "$address" in *:*) echo "play:   on the network: http://[$address]:$port/" ;;
                       *) echo "play:   on the network: http://$address:$port/" ;; esac
  done
fi

if [ "$window" = 1 ]; then
  "$build/bin/velmora" --server "http://$local_host:$port" "${client[@]}"
elif [ -n "$started" ]; then
  echo "play: serving until Ctrl-C"
  wait "$started"
else
  echo "play: a server already answers there; nothing to serve" >&2
fi
