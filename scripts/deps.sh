#!/usr/bin/env bash
# Installs what the project needs and is missing: the Debian packages of
# scripts/packages.txt and the Vazirmatn font (from npm) into the resource
# folder given as $1 (default: build/resources). Safe to run again and again.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
res=${1:-"$here/../build/resources"}

missing=()
while read -r pkg; do
  case "$pkg" in ''|'#'*) continue ;; esac
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$here/packages.txt"
# npm brings the font; the machine's own Node.js is used when there is one.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "deps: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

font="$res/Fonts/Vazirmatn.ttf"
if [ ! -s "$font" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent vazirmatn@33 >/dev/null && tar xzf vazirmatn-*.tgz)
  src=$(find "$tmp/package" -path '*fonts/ttf/Vazirmatn-Regular.ttf' | head -n 1)
  [ -n "$src" ] || { echo "deps: Vazirmatn-Regular.ttf not found in the npm package" >&2; exit 1; }
  mkdir -p "$res/Fonts"
  cp "$src" "$font"
fi

# The browser tests' Node packages, as locked (puppeteer-core drives the system's Chromium and
# downloads no browser of its own).
web_tests="$here/../tests/web"
if [ ! -f "$web_tests/node_modules/.package-lock.json" ] ||
   [ "$web_tests/package-lock.json" -nt "$web_tests/node_modules/.package-lock.json" ]; then
  (cd "$web_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --silent --no-audit --no-fund)
fi
