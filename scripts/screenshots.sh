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
. "$root/scripts/dev-server.sh"
start_dev_server "$build" "$tmp" --quick-turns 3 --turn-seconds 30 --bot-delay-ms 300 || exit 1
mkdir -p "$out"
sed "s|@/|$out/|g" "$root/scripts/screenshots.script" > "$tmp/shots.script"
"$build/bin/velmora" --headless --server "http://127.0.0.1:$port" --settings "$tmp/settings.json" \
  --script "$tmp/shots.script"
echo "screenshots in $out"
