#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests and benchmarks: initdb into DIR, postgres
# listening only on a socket inside DIR (no TCP port), trust for that socket, which only
# the folder's owner can reach. Nothing here touches a database the machine may have.
#
#   pg-cluster.sh start DIR [fast]  starts it (again) and prints the URI of its "postgres"
#                                   database; "fast" turns fsync off (tests; a killed
#                                   instance still loses nothing, only a power cut would)
#   pg-cluster.sh halt DIR          stops it and keeps DIR: start brings it back as it was
#   pg-cluster.sh stop DIR          stops it and removes DIR
#   pg-cluster.sh uri DIR           the URI
#
# initdb and postgres refuse to run as root: as root, the cluster runs as the postgres
# system user that Debian's package makes, and DIR belongs to that user.
set -euo pipefail
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: pg-cluster.sh start|halt|stop|uri DIR [fast]" >&2; exit 2; }
case "$dir" in /*) ;; *) dir="$(pwd)/$dir" ;; esac
port=5432
uri="postgresql:///postgres?host=$dir&port=$port&user=velmora"

# Debian keeps the server's programs off PATH, one folder per major version.
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "pg-cluster: the PostgreSQL server programs are missing (scripts/deps.sh installs postgresql)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

running() {
  [ -f "$dir/data/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1
}

case "$cmd" in
  uri)
    echo "$uri"
    ;;
  start)
    if running; then
      echo "$uri"
      exit 0
    fi
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      rm -rf "$dir"
      mkdir -p "$dir"
      chmod 700 "$dir"
      [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
      if ! as_owner "$bin/initdb" -D "$dir/data" -U velmora --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync \
        >"$dir/initdb.log" 2>&1; then
        cat "$dir/initdb.log" >&2
        exit 1
      fi
    fi
    extra=""
    [ "${3:-}" = "fast" ] && extra="-c fsync=off -c full_page_writes=off"
    if ! as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 -o \
      "-c listen_addresses='' -c unix_socket_directories='$dir' -c port=$port -c max_connections=1000 $extra" \
      start >/dev/null; then
      cat "$dir/server.log" >&2
      exit 1
    fi
    echo "$uri"
    ;;
  halt)
    if running; then as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null; fi
    ;;
  stop)
    if running; then as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop >/dev/null || true; fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: pg-cluster.sh start|halt|stop|uri DIR [fast]" >&2
    exit 2
    ;;
esac
