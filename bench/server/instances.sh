#!/usr/bin/env bash
# server_load against the three ways to run the server: one instance on SQLite, one on
# PostgreSQL, and two on PostgreSQL behind nginx (docs/nginx-velmora.conf) with the load
# spread over both; then the cross-instance visibility delay and each instance's memory.
#
#   bash bench/server/instances.sh [BUILD_DIR] [--players 1000] [--rooms 250] [--seconds 8]
#
# PostgreSQL is a private cluster of its own (scripts/pg-cluster.sh, fsync on), removed at
# the end; each run has a fresh database. Everything listens on 127.0.0.1 or a socket in a
# temporary folder; every run is bounded by --seconds. Figures are noisy on a shared machine.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root="$here/../.."
build="$root/build"
players=1000
rooms=250
seconds=8
while [ $# -gt 0 ]; do
  case "$1" in
    --players) players=$2; shift 2 ;;
    --rooms) rooms=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
bin="$build/bin"
for b in velmora-server server_load server_visibility; do
  [ -x "$bin/$b" ] || { echo "no $bin/$b: build first" >&2; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

tmp=$(mktemp -d /tmp/velmora-instances-XXXXXX)
chmod 755 "$tmp"  # nginx's workers run as another user
cluster="$tmp/pg"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  bash "$root/scripts/pg-cluster.sh" stop "$cluster" || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
admin=$(bash "$root/scripts/pg-cluster.sh" start "$cluster")
fresh_db() {
  local name="load_$(date +%s%N)"
  psql -q "$admin" -c "CREATE DATABASE $name" >/dev/null
  echo "${admin/\/postgres?//$name?}"
}
load_args=(--players "$players" --rooms "$rooms" --paced-seconds "$seconds" --rate-seconds "$seconds"
           --rate 10000 --server-cpus 0,1)

echo "== one instance, SQLite"
"$bin/server_load" "${load_args[@]}" --db-dir "$tmp"

echo "== one instance, PostgreSQL"
"$bin/server_load" "${load_args[@]}" --db "$(fresh_db)"

echo "== two instances, PostgreSQL, behind nginx"
db=$(fresh_db)
ports=()
for cpu in 0 1; do
  port=$(free_port)
  taskset -c "$cpu" "$bin/velmora-server" --listen "127.0.0.1:$port" --db "$db" --quiet --turn-seconds 60 \
    --classic-turns 1000 --signups-per-hour 0 --trusted-proxy 127.0.0.1 &
  pids+=($!)
  ports+=("$port")
done
proxy=$(free_port)
sed -e "s|127.0.0.1:5081|127.0.0.1:${ports[0]}|; s|127.0.0.1:5082|127.0.0.1:${ports[1]}|" \
    -e "s|listen 127.0.0.1:8080|listen 127.0.0.1:$proxy|" \
    -e "s|/run/|$tmp/|; s|/var/log/nginx/|$tmp/|g; s|/var/lib/nginx/|$tmp/|g" \
    -e "s|rate=1r/m|rate=100000r/s|" \
    "$root/docs/nginx-velmora.conf" > "$tmp/nginx.conf"
taskset -c 2 "$nginx_bin" -p "$tmp" -c "$tmp/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $proxy), 1)" 2>/dev/null && break
  sleep 0.05
done
"$bin/server_load" "${load_args[@]}" --connect "127.0.0.1:$proxy"
echo "memory after the load: instance 1 $(rss_kb "${pids[0]}") kB, instance 2 $(rss_kb "${pids[1]}") kB (VmRSS)"

echo "== cross-instance visibility"
"$bin/server_visibility" --db "$(fresh_db)" --rounds 500
