# Sourced by scripts that need a fresh development server: start_dev_server BUILD DIR [FLAGS...]
# starts velmora-server on a free port of 127.0.0.1 with its database and log in DIR, and sets
# `server` (its process id) and `port`; it fails when the server does not come up.
start_dev_server() {
  local build=$1 dir=$2
  shift 2
  # Port 0: the server picks a free one and names it in its start-up line.
  "$build/bin/velmora-server" --listen 127.0.0.1:0 --db "$dir/server.db" "$@" 2>"$dir/server.log" &
  server=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$dir/server.log")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "the server did not start" >&2
  return 1
}
