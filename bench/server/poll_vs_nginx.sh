#!/usr/bin/env bash
# The room poll against nginx serving the same bytes from a file, side by side on the same
# pinned cores, measured with wrk; then the bytes of one poll, plain and compressed.
#
#   bash bench/server/poll_vs_nginx.sh [BUILD_DIR] [--cpus 0,1] [--load-cpus 2,3] [--seconds 10]
#                                      [--connections "8 64"] [--slow 1000]
#
# Last, the poll again while --slow connections trickle their headers in, a byte a second.
# Needs Debian's nginx (nginx-light) and wrk, installed when missing. Everything listens on
# 127.0.0.1 only and is stopped at the end; every run is bounded by --seconds.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$here/../../build"
cpus=0,1
load_cpus=2,3
seconds=10
connections="8 64"
slow=1000
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --load-cpus) load_cpus=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --slow) slow=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
server="$build/bin/velmora-server"
[ -x "$server" ] || { echo "no $server: build first" >&2; exit 1; }
for tool in nginx wrk curl taskset; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nginx-light wrk curl util-linux >/dev/null
    break
  fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# 1. Our server on its cores, with one player in a solo game whose turn does not run out.
port=$(free_port)
taskset -c "$cpus" "$server" --listen "127.0.0.1:$port" --db "$tmp/server.db" --quiet \
  --turn-seconds 86400 --bot-delay-ms 60000 --connections-per-address 0 &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/me" && break; sleep 0.05; done
token=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"name":"سنجه"}' \
  "http://127.0.0.1:$port/api/auth/guest" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
room=$(curl -s -X POST -H "Authorization: Bearer $token" -d '{"mode":"quick"}' \
  "http://127.0.0.1:$port/api/solo" | python3 -c 'import json,sys; print(json.load(sys.stdin)["room"]["id"])')
poll="http://127.0.0.1:$port/api/rooms/$room"
auth="Authorization: Bearer $token"

# 2. nginx on the same cores, serving the same bytes as a file.
mkdir -p "$tmp/www"
curl -s -H "$auth" "$poll" > "$tmp/www/poll.json"
chmod a+rx "$tmp" "$tmp/www" && chmod a+r "$tmp/www/poll.json"  # nginx's workers may run as nobody
nport=$(free_port)
cat > "$tmp/nginx.conf" <<EOF
worker_processes $(( $(echo "$cpus" | tr ',' '\n' | wc -l) ));
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nport;
    location / { root $tmp/www; default_type application/json; }
  }
}
EOF
taskset -c "$cpus" "$nginx_bin" -c "$tmp/nginx.conf" -p "$tmp" &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nport/poll.json" && break; sleep 0.05; done

# 3. The bytes of one poll.
plain=$(curl -s -H "$auth" -o /dev/null -w '%{size_download}' "$poll")
gzip=$(curl -s -H "$auth" -H 'Accept-Encoding: gzip' -o /dev/null -w '%{size_download}' "$poll")
file=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$nport/poll.json")
[ "$file" = "$plain" ] || { echo "nginx serves $file bytes, not the poll's $plain" >&2; exit 1; }
echo "bytes per poll: $plain plain, $gzip gzip (nginx's file: $file)"

# 4. wrk on other cores against each, one after the other.
run() {  # name url extra-header connections
  local out
  out=$(timeout $((seconds + 30)) taskset -c "$load_cpus" wrk -t2 -c"$4" -d"${seconds}s" --latency \
    -H "$auth" ${3:+-H "$3"} "$2")
  local rps p99
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
  printf '%-22s %4s connections: %10s polls/s  p99 %s\n' "$1" "$4" "$rps" "$p99"
  echo "$rps" > "$tmp/rps-$1-$4"
}
echo "server and nginx on cpus $cpus; wrk on cpus $load_cpus; ${seconds}s each"
for c in $connections; do
  run velmora "$poll" "" "$c"
  run velmora-gzip "$poll" "Accept-Encoding: gzip" "$c"
  run nginx "http://127.0.0.1:$nport/poll.json" "" "$c"
  ratio=$(python3 -c "print(f'{float(open(\"$tmp/rps-velmora-$c\").read())/float(open(\"$tmp/rps-nginx-$c\").read()):.2f}')")
  echo "  velmora / nginx at $c connections: $ratio"
done

# 5. Slow clients: each sends a byte of its headers a second and never finishes; the server
#    cuts each at its deadline (10 s), and they connect again to stay open.
if [ "$slow" -gt 0 ]; then
  cat > "$tmp/slow.py" <<'EOF'
import socket, sys, time
port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
def connect():
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    return s
socks = [connect() for _ in range(count)]
print(f"{count} slow connections open", flush=True)
end = time.time() + seconds
while time.time() < end:
    for i, s in enumerate(socks):
        try:
            s.send(b"G")
        except OSError:
            s.close()
            socks[i] = connect()
    time.sleep(1)
EOF
  taskset -c "$load_cpus" python3 "$tmp/slow.py" "$port" "$slow" "$((seconds + 3))" &
  pids+=($!)
  sleep 2
  run velmora-slow "$poll" "" 8
fi
