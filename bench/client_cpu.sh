#!/usr/bin/env bash
# CPU-seconds per second of the real client sitting on the home screen, headless and in a window
# under Xvfb: a fresh development server on a free port of 127.0.0.1 with a temporary database,
# the client signed up by a script, then its CPU time (user + system, from /proc) over an idle
# stretch. Usage: bench/client_cpu.sh [seconds, default 10]. VELMORA_BUILD names the build folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD:-"$root/build"}
seconds=${1:-10}
[ -x "$build/bin/velmora" ] && [ -x "$build/bin/velmora-server" ] ||
  { echo "build velmora and velmora-server in $build first" >&2; exit 1; }
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

. "$root/scripts/dev-server.sh"
start_dev_server "$build" "$tmp" || { kill "$server" 2>/dev/null; exit 1; }
pids+=("$server")

# CPU time of a process in seconds (utime + stime).
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"; }

# measure NAME ARGS...: signs up, waits for the home screen, then reads the idle CPU time.
measure() {
  local name=$1
  shift
  local dir="$tmp/$name"
  mkdir -p "$dir"
  cat >"$dir/steps.script" <<STEPS
frames 30
tapat 540 1035
type سارا
tap ورود به شهر • ۱۰۰ سکه هدیه
waitfor 15 سلام، سارا
frames 60
shot $dir/ready.png
wait 100000
STEPS
  "$build/bin/velmora" "$@" --server "http://127.0.0.1:$port" --settings "$dir/settings.json" \
    --script "$dir/steps.script" 2>"$dir/client.log" &
  local client=$!
  pids+=("$client")
  for _ in $(seq 1 300); do
    [ -s "$dir/ready.png" ] && break
    kill -0 "$client" 2>/dev/null || { cat "$dir/client.log" >&2; echo "$name: the client ended" >&2; return 1; }
    sleep 0.1
  done
  [ -s "$dir/ready.png" ] || { echo "$name: the home screen did not come up" >&2; return 1; }
  sleep 1
  local start end
  start=$(cpu "$client")
  sleep "$seconds"
  end=$(cpu "$client")
  kill "$client" 2>/dev/null || true
  awk -v n="$name" -v a="$start" -v b="$end" -v s="$seconds" \
    'BEGIN { printf "%-24s %.3f CPU-seconds per second (%.2f s over %d s)\n", n, (b - a) / s, b - a, s }'
}

measure headless --headless
if command -v Xvfb >/dev/null 2>&1; then
  display=":$((100 + RANDOM % 800))"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  pids+=($!)
  sleep 1
  DISPLAY=$display measure "window (Xvfb)"
  DISPLAY=$display measure "window (Xvfb, software)" --software
else
  echo "no Xvfb (Debian's xvfb): the windowed client is not measured" >&2
fi
