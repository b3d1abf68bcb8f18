#!/usr/bin/env bash
# Builds everything, the web client included, and runs every test.
# Usage: scripts/test.sh [build-folder] [extra cmake options...]
# The build is configured by the preset VELMORA_PRESET of CMakePresets.json (default dev; .ci/run
# gives asan for the sanitized run); warnings are errors under CI only, as before.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-"$root/build"}
shift || true
bash "$root/scripts/deps.sh" "$build/bin/resources"
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S "$root" --preset "${VELMORA_PRESET:-dev}" -B "$build" -DVELMORA_WERROR=$werror "$@" >/dev/null
cmake --build "$build"
# The web client, which the browser tests load (VELMORA_SKIP_WEB=1 leaves it out).
[ "${VELMORA_SKIP_WEB:-}" = 1 ] || bash "$root/scripts/web.sh" "$build"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout "${VELMORA_TEST_TIMEOUT:-60}"
