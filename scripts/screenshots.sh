#!/usr/bin/env bash
# Makes the README's screenshots (docs/*.png) with the headless client itself, against a fresh
# development server on a free port of 127.0.0.1 with a temporary database.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD:-"$root/build"}
out=${1:-"$root/docs"}
bash "$root/scripts/deps.sh" "$build/bin/resources"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target velmora velmora-server
tmp=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
# Port 0: the server picks a free one and names it in its start-up line.
"$build/bin/velmora-server" --listen 127.0.0.1:0 --db "$tmp/server.db" \
  --quick-turns 3 --turn-seconds 30 --bot-delay-ms 300 2>"$tmp/server.log" &
server=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$tmp/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
mkdir -p "$out"
sed "s|@/|$out/|g" "$root/scripts/screenshots.script" > "$tmp/shots.script"
"$build/bin/velmora" --headless --server "http://127.0.0.1:$port" --settings "$tmp/settings.json" \
  --script "$tmp/shots.script"
echo "screenshots in $out"
