#!/usr/bin/env bash
# Builds the libraries of the web client (SDL2, SDL2_image, FreeType) for WebAssembly from Debian's
# own source packages, of the same versions as the desktop's, and keeps them in DIR (default
# build/web/deps): DIR/prefix holds the headers and static libraries. A library already built at
# that version is not built again; a finished set is also kept in the user's cache folder
# (~/.cache/velmora/web-deps), so that other build folders on the machine take it from there.
# Usage: scripts/web-deps.sh [DIR]
#
# The sources come through a private apt configuration under DIR/apt that adds deb-src entries
# beside the machine's own entries; the machine's apt sources are left as they are.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$(mkdir -p "${1:-"$here/../build/web/deps"}" && cd "${1:-"$here/../build/web/deps"}" && pwd)
prefix="$out/prefix"
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# Source package, and the installed binary package whose version the web build follows.
libs=(
  "libsdl2 libsdl2-dev"
  "freetype libfreetype-dev"
  "libsdl2-image libsdl2-image-dev"
)

version_of() { dpkg-query -W -f='${Version}' "$1"; }
# A library counts as built only by this very script (its flags) at that version.
built() { [ -f "$prefix/.built-$1" ] && [ "$(cat "$prefix/.built-$1")" = "$2 $key" ]; }

# sed reads the whole version text: head would leave emcc writing to a closed pipe, which fails it.
# The machine-wide copy is named by this script, the versions and the compiler.
key=$( (cat "${BASH_SOURCE[0]}"; for e in "${libs[@]}"; do version_of "${e#* }"; done; emcc --version | sed -n 1p) |
  sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
shared=${cache:+$cache/velmora/web-deps/$key}

complete() {
  for entry in "${libs[@]}"; do
    read -r src bin <<<"$entry"
    built "$src" "$(version_of "$bin")" || return 1
  done
}
# A complete set goes to the machine-wide cache (a failed copy only costs the next build folder time).
share() {
  [ -n "$shared" ] || return 0
  [ -f "$shared/prefix/.complete" ] && return 0
  mkdir -p "$shared" 2>/dev/null || return 0
  local tmp
  tmp=$(mktemp -d "$shared/.prefix.XXXXXX") || return 0
  if cp -a "$prefix/." "$tmp/" && touch "$tmp/.complete"; then
    rm -rf "$shared/prefix" && mv "$tmp" "$shared/prefix" || rm -rf "$tmp"
  else
    rm -rf "$tmp"
  fi
}

if complete; then share; exit 0; fi
if [ -n "$shared" ] && [ -f "$shared/prefix/.complete" ]; then
  rm -rf "$prefix" && cp -a "$shared/prefix" "$prefix"
  complete && { echo "web-deps: taken from $shared"; exit 0; }
fi

# 1. A private apt configuration: deb-src twins of the machine's deb entries, own lists and cache.
apt_dir="$out/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
: >"$apt_dir/sources.list"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
fi
rm -f "$apt_dir/sources.list.d/"*
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=$(id -un)"
)
echo "web-deps: fetching the source lists"
apt-get "${apt_opts[@]}" -qq update

# 2. Each library: its source, configured for emscripten, built and installed into the prefix.
mkdir -p "$prefix" "$out/src"
# Built for size, as bitcode for the client's link-time optimisation (cmake/Web.cmake): what a phone
# downloads first.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix"
  -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
  "-DCMAKE_C_FLAGS_RELEASE=-Oz -DNDEBUG -flto" "-DCMAKE_CXX_FLAGS_RELEASE=-Oz -DNDEBUG -flto")

fetch() {  # fetch SOURCE VERSION -> prints the unpacked folder
  local src=$1 version=$2 dir="$out/src/$1-$2"
  if [ ! -d "$dir" ]; then
    rm -rf "$out/src/unpack" && mkdir -p "$out/src/unpack"
    (cd "$out/src/unpack" && apt-get "${apt_opts[@]}" -qq source "$src=$version" >/dev/null 2>&1) || {
      echo "web-deps: apt-get source $src=$version failed" >&2
      exit 1
    }
    mv "$(find "$out/src/unpack" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dir"
    rm -rf "$out/src/unpack"
  fi
  echo "$dir"
}

build() {  # build SOURCE-FOLDER NAME cmake-options...
  local dir=$1 name=$2
  shift 2
  rm -rf "$out/build-$name"
  emcmake cmake -S "$dir" -B "$out/build-$name" "${common[@]}" "$@" >"$out/build-$name.log" 2>&1 ||
    { echo "web-deps: configuring $name failed, see $out/build-$name.log" >&2; exit 1; }
  cmake --build "$out/build-$name" -j "$jobs" >>"$out/build-$name.log" 2>&1 &&
    cmake --install "$out/build-$name" >>"$out/build-$name.log" 2>&1 ||
    { echo "web-deps: building $name failed, see $out/build-$name.log" >&2; exit 1; }
}

for entry in "${libs[@]}"; do
  read -r src bin <<<"$entry"
  version=$(version_of "$bin")
  built "$src" "$version" && continue
  start=$SECONDS
  dir=$(fetch "$src" "$version")
  echo "web-deps: building $src $version"
  case "$src" in
    libsdl2)
      # Video, events, timers and the GLES2 renderer over WebGL; no threads (no shared memory
      # needed by the page), no audio or game controllers (the client uses neither).
      sdl=(-DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_PTHREADS=OFF -DSDL_THREADS=OFF
        -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_SENSOR=OFF -DSDL_HIDAPI=OFF -DSDL_POWER=OFF
        -DSDL_FILESYSTEM=ON -DSDL_LOCALE=OFF -DSDL_MISC=OFF)
      # The client's, lean: no software renderer, YUV, run-length coding or specialised blitters
      # (the general blitter does every conversion), none of which it draws with in a browser.
      # The build's icon painter draws with the software renderer: a whole one for it, in full/.
      # The two are made side by side: most of the time goes to SDL's configure checks, one at a time.
      build "$dir" sdl2 -DCMAKE_C_FLAGS=-DSDL_LEAN_AND_MEAN=1 "${sdl[@]}" &
      lean=$!
      build "$dir" sdl2-full -DCMAKE_INSTALL_PREFIX="$prefix/full" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "${sdl[@]}" &
      full=$!
      wait "$lean" || exit 1
      wait "$full" || exit 1
      ;;
    freetype)
      # Only the modules a TrueType font needs: the others would be linked in unused.
      cat >"$dir/include/freetype/config/ftmodule.h" <<'MODULES'
FT_USE_MODULE( FT_Driver_ClassRec, tt_driver_class )
FT_USE_MODULE( FT_Module_Class, sfnt_module_class )
FT_USE_MODULE( FT_Renderer_Class, ft_smooth_renderer_class )
MODULES
      build "$dir" freetype -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
        -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
      ;;
    libsdl2-image)
      # PNG only, through the bundled stb_image reader and miniz writer: no libpng to build.
      build "$dir" sdl2-image -DSDL2_DIR="$prefix/lib/cmake/SDL2" -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_TESTS=OFF \
        -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_DEPS_SHARED=OFF -DSDL2IMAGE_BACKEND_STB=ON \
        -DSDL2IMAGE_PNG=ON -DSDL2IMAGE_PNG_SAVE=ON -DSDL2IMAGE_JPG=OFF -DSDL2IMAGE_AVIF=OFF -DSDL2IMAGE_JXL=OFF \
        -DSDL2IMAGE_TIF=OFF -DSDL2IMAGE_WEBP=OFF -DSDL2IMAGE_BMP=OFF -DSDL2IMAGE_GIF=OFF -DSDL2IMAGE_LBM=OFF \
        -DSDL2IMAGE_PCX=OFF -DSDL2IMAGE_PNM=OFF -DSDL2IMAGE_QOI=OFF -DSDL2IMAGE_SVG=OFF -DSDL2IMAGE_TGA=OFF \
        -DSDL2IMAGE_XCF=OFF -DSDL2IMAGE_XPM=OFF -DSDL2IMAGE_XV=OFF
      ;;
  esac
  echo "$version $key" >"$prefix/.built-$src"
  echo "web-deps: $src built in $((SECONDS - start)) s"
done
share
