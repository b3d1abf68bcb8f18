#!/usr/bin/env bash
# server_load against the three ways to run the server: one instance on SQLite, one on
# PostgreSQL, and two on PostgreSQL behind nginx (docs/nginx-velmora.conf) with the load
# spread over both; then the cross-instance visibility delay and each instance's memory.
#
#   bash bench/server/instances.sh [BUILD_DIR] [--players 1000] [--rooms 250] [--seconds 8]
#   bash bench/server/instances.sh [BUILD_DIR] --sweep "2000 4000 8000" [--instances "1 2 3"]
#                                  [--db-connections N] [--statements]
#
# --sweep: instead, a saturation sweep of --action-rate on PostgreSQL for each number of
# instances: PostgreSQL on cores 0-1, each instance on one core of its own (2, 3, 4), nginx
# on 5, the load on 6-9; per rate the actions a second reached, action p50/p99, poll p99,
# PostgreSQL's CPU per action (its processes' CPU time over the run), and at the highest rate
# the cross-instance visibility of another pair of instances measured during the load, and the
# checkpoints PostgreSQL began during the run.
# --statements: also, at the highest rate, what PostgreSQL ran per action reached
# (pg_stat_statements: calls and execution time of each statement, and transactions), and the
# news the instances' followers left unread or found missing.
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
sweep=""
instances="1 2 3"
connections=()  # each instance's --db-connections; its own default when not given
statements=""
while [ $# -gt 0 ]; do
  case "$1" in
    --players) players=$2; shift 2 ;;
    --rooms) rooms=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --sweep) sweep=$2; shift 2 ;;
    --instances) instances=$2; shift 2 ;;
    --db-connections) connections=(--db-connections "$2"); shift 2 ;;
    --statements) statements=1; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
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
# PostgreSQL on its two cores in a sweep: its processes inherit the affinity.
if [ -n "$sweep" ]; then
  admin=$(taskset -c 0,1 bash "$root/scripts/pg-cluster.sh" start "$cluster")
else
  admin=$(bash "$root/scripts/pg-cluster.sh" start "$cluster")
fi
# The write-ahead log's files made before the runs, as on a database that has been running a
# while: a fresh cluster makes (writes and flushes) a new 16 MB file every few seconds under
# this load, and every commit waits meanwhile. The checkpoint keeps the files for reuse.
psql -q "$admin" -c "ALTER SYSTEM SET min_wal_size = '2GB'" -c "ALTER SYSTEM SET max_wal_size = '4GB'" \
  -c "SELECT pg_reload_conf()" -c "CREATE TABLE velmora_warm AS SELECT repeat('x', 1000) AS x FROM generate_series(1, 700000)" \
  -c "DROP TABLE velmora_warm" -c "CHECKPOINT" >/dev/null
if [ -n "$statements" ]; then
  echo "shared_preload_libraries = 'pg_stat_statements'" >> "$cluster/data/postgresql.auto.conf"
  bash "$root/scripts/pg-cluster.sh" halt "$cluster"
  admin=$(taskset -c 0,1 bash "$root/scripts/pg-cluster.sh" start "$cluster")
fi
fresh_db() {
  local name="load_$(date +%s%N)"
  psql -q "$admin" -c "CREATE DATABASE $name" >/dev/null
  local uri="${admin/\/postgres?//$name?}"
  [ -n "$statements" ] && psql -q "$uri" -c "CREATE EXTENSION pg_stat_statements" >/dev/null
  echo "$uri"
}
load_args=(--players "$players" --rooms "$rooms" --paced-seconds "$seconds" --rate-seconds "$seconds"
           --rate 10000 --server-cpus 0,1)

# Starts `count` instances on cores 2, 3, ... on database $1 behind nginx on core 5; sets
# `proxy` to nginx's port and adds the processes to `pids`.
start_instances() {
  local db=$1 count=$2 first_cpu=$3 nginx_cpu=$4
  local ports=() upstream=""
  metrics=()
  for ((i = 0; i < count; i++)); do
    local port mport
    port=$(free_port)
    mport=$(free_port)
    metrics+=("$mport")
    taskset -c $((first_cpu + i)) "$bin/velmora-server" --listen "127.0.0.1:$port" --db "$db" --quiet \
      --metrics-listen "127.0.0.1:$mport" \
      --turn-seconds 60 --classic-turns 1000 --signups-per-hour 0 --trusted-proxy 127.0.0.1 \
      "${connections[@]}" &
    pids+=($!)
    ports+=("$port")
    upstream+="    server 127.0.0.1:$port max_fails=0;\n"
  done
  proxy=$(free_port)
  # The example's upstream block, with these instances in it.
  awk -v servers="$upstream" '
    /^[ \t]*upstream / { print; inside = 1; printf "%s", servers; next }
    inside && /server 127\.0\.0\.1:508[12]/ { next }
    inside && /}/ { inside = 0 }
    { print }' "$root/docs/nginx-velmora.conf" |
    sed -e "s|listen 127.0.0.1:8080|listen 127.0.0.1:$proxy|" \
        -e "s|/run/|$tmp/|; s|/var/log/nginx/|$tmp/|g; s|/var/lib/nginx/|$tmp/|g" \
        -e "s|rate=1r/m|rate=100000r/s|" > "$tmp/nginx.conf"
  taskset -c "$nginx_cpu" "$nginx_bin" -p "$tmp" -c "$tmp/nginx.conf" -g 'daemon off;' &
  pids+=($!)
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $proxy), 1)" 2>/dev/null && break
    sleep 0.05
  done
}
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
# CPU seconds of the cluster's processes: the live ones, and those that ended (their
# postmaster's children's times).
pg_cpu() {
  local master
  master=$(head -n 1 "$cluster/data/postmaster.pid")
  { echo "$master"; pgrep -P "$master"; } | while read -r p; do
    [ -r "/proc/$p/stat" ] || continue
    sed 's/^.*) //' "/proc/$p/stat" | awk -v m=$((p == master)) '{ print $12 + $13 + (m ? $14 + $15 : 0) }'
  done | awk -v hz="$(getconf CLK_TCK)" '{ s += $1 } END { printf "%.3f", s / hz }'
}

# Checkpoints PostgreSQL has begun so far (by its timer or by the log's size): a run with one in
# it writes whole pages into the log for a while.
checkpoints() {
  psql -qAt "$admin" -c "SELECT checkpoints_timed + checkpoints_req FROM pg_stat_bgwriter"
}

# CPU seconds of the given processes.
proc_cpu() {
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] && sed 's/^.*) //' "/proc/$p/stat" | awk '{ print $12 + $13 }'
  done | awk -v hz="$(getconf CLK_TCK)" '{ s += $1 } END { printf "%.3f", s / hz }'
}

if [ -n "$sweep" ]; then
  top=$(echo $sweep | tr ' ' '\n' | sort -n | tail -n 1)
  printf "%-9s %-7s %9s %9s %9s %9s %12s %14s %11s %s\n" instances rate actions/s "p50 ms" "p99 ms" "poll p99" \
    "pg ms/action" "instance cores" checkpoints "visibility"
  for n in $instances; do
    for rate in $sweep; do
      db=$(fresh_db)
      start_instances "$db" "$n" 2 5
      vis_out="$tmp/visibility.txt"
      : > "$vis_out"
      vis_db=""
      if [ "$rate" = "$top" ]; then
        # During the load: changes through one more pair of instances, seen by the other.
        vis_db=$(fresh_db)
        (sleep 2; taskset -c 6-9 "$bin/server_visibility" --db "$vis_db" --rounds 300 > "$vis_out" 2>&1) &
        vis=$!
      fi
      taskset -c 6-9 stdbuf -oL "$bin/server_load" --players "$players" --rooms "$rooms" --paced-seconds "$seconds" \
        --rate-seconds 0 --action-rate "$rate" --connect "127.0.0.1:$proxy" > "$tmp/load.txt" 2>&1 &
      load=$!
      # PostgreSQL's time is counted from the end of the set-up (sign-ups, rooms) on.
      for _ in $(seq 1200); do
        grep -q '^setup:' "$tmp/load.txt" 2>/dev/null || ! kill -0 "$load" 2>/dev/null && break
        sleep 0.05
      done
      before=$(pg_cpu)
      checkpoints_before=$(checkpoints)
      servers=("${pids[@]:0:$n}")
      inst_before=$(proc_cpu "${servers[@]}")
      [ -n "$statements" ] && [ "$rate" = "$top" ] &&
        psql -q "$db" -c "SELECT pg_stat_statements_reset(); SELECT pg_stat_reset();" >/dev/null
      wait "$load" || true
      after=$(pg_cpu)
      checkpoints_during=$(($(checkpoints) - checkpoints_before))
      inst_after=$(proc_cpu "${servers[@]}")
      if [ -n "$statements" ] && [ "$rate" = "$top" ]; then
        done_actions=$(grep '^paced' "$tmp/load.txt" | sed -n 's/.*| *\([0-9.]*\) actions\/s.*/\1/p')
        n_actions=$(awk -v a="${done_actions:-0}" -v s="$seconds" 'BEGIN { print int(a * s) }')
        sleep 1.5  # the sessions hand their counts over once idle
        [ "$n_actions" -gt 0 ] && psql -q "$db" -P footer=off -c "
          SELECT round(calls::numeric / $n_actions, 3) AS per_action, round(total_exec_time::numeric / $n_actions, 4) AS ms_per_action,
                 left(regexp_replace(query, '\s+', ' ', 'g'), 80) AS statement
          FROM pg_stat_statements WHERE query NOT LIKE '%pg_stat%' ORDER BY calls DESC LIMIT 12" -c "
          SELECT round(xact_commit::numeric / $n_actions, 3) AS commits_per_action FROM pg_stat_database
          WHERE datname = current_database()"
        # The followers' news over the whole run (set-up included), summed over the instances.
        for m in "${metrics[@]}"; do curl -s "http://127.0.0.1:$m/metrics"; done |
          awk '/^velmora_follower_(skipped|missed)_news_total / { s[$1] += $2 }
               END { for (k in s) printf "%s %d\n", k, s[k] }'
      fi
      out=$(grep '^paced' "$tmp/load.txt" || true)
      [ "$rate" = "$top" ] && wait "$vis" 2>/dev/null || true
      stop_all
      # A run's database goes with it: the databases of earlier runs would have the autovacuum
      # working through their tables during the later ones.
      for d in "$db" $vis_db; do
        d=${d#postgresql:///}
        psql -q "$admin" -c "DROP DATABASE IF EXISTS ${d%%\?*} WITH (FORCE)" >/dev/null || true
      done
      actions=$(echo "$out" | sed -n 's/.*| *\([0-9.]*\) actions\/s.*/\1/p')
      ap50=$(echo "$out" | sed -n 's/.*actions\/s  p50 *\([0-9.]*\) ms.*/\1/p')
      ap99=$(echo "$out" | sed -n 's/.*actions\/s  p50 *[0-9.]* ms  p99 *\([0-9.]*\) ms.*/\1/p')
      pp99=$(echo "$out" | sed -n 's/.*polls\/s  p50 *[0-9.]* ms  p99 *\([0-9.]*\) ms.*/\1/p')
      per=$(awk -v b="$before" -v a="$after" -v n="${actions:-0}" -v s="$seconds" \
              'BEGIN { if (n > 0) printf "%.3f", (a - b) * 1000 / (n * s); else print "-" }')
      visp99=$(sed -n 's/^cross-instance visibility: .* p99 \([0-9.]*\) ms.*/p99 \1 ms/p' "$vis_out")
      [ "$rate" = "$top" ] && [ -z "$visp99" ] && visp99="visibility failed: $(tail -n 1 "$vis_out")"
      # The busiest instance's share of its core would say more; the mean says whether they are.
      cores=$(awk -v b="$inst_before" -v a="$inst_after" -v n="$n" -v s="$seconds" \
                'BEGIN { printf "%.2f", (a - b) / (n * s) }')
      printf "%-9s %-7s %9s %9s %9s %9s %12s %14s %11s %s\n" "$n" "$rate" "${actions:--}" "${ap50:--}" "${ap99:--}" \
        "${pp99:--}" "$per" "$cores" "$checkpoints_during" "${visp99:-}"
    done
  done
  # Conflicts PostgreSQL settled by ending a transaction, which waited deadlock_timeout (1 s).
  echo "deadlocks: $(grep -c 'deadlock detected' "$cluster/server.log" || true)"
  exit 0
fi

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
    --classic-turns 1000 --signups-per-hour 0 --trusted-proxy 127.0.0.1 --connections-per-address 0 &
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
