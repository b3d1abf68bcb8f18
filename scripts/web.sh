#!/usr/bin/env bash
# Builds the web client into <build>/web/dist (the folder velmora-server serves with --web): the
# libraries for WebAssembly once (scripts/web-deps.sh, kept in <build>/web/deps), then the client, its
# page, manifest, icons and service worker. Usage: scripts/web.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-"$root/build"}
build=$(mkdir -p "$build" && cd "$build" && pwd)
web="$build/web"
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# emscripten keeps its system libraries in a cache; where the shared one cannot be written, a private one.
if [ -z "${EM_CACHE:-}" ] && [ ! -w /usr/share/emscripten/cache ]; then export EM_CACHE="$web/emcache"; fi

bash "$root/scripts/deps.sh" "$web/bin/resources"
bash "$root/scripts/web-deps.sh" "$web/deps"
werror=OFF
[ -n "${CI:-}" ] && werror=ON
emcmake cmake -S "$root" --preset web -B "$web" -DVELMORA_WEB_DEPS="$web/deps" -DVELMORA_WERROR=$werror >/dev/null
cmake --build "$web" --target velmora_web velmora_transport_probe
echo "web: $web/dist"
