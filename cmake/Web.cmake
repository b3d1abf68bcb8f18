# The web client's build under emscripten: the libraries that scripts/web-deps.sh built for
# WebAssembly (in VELMORA_WEB_DEPS/prefix) and the header-only JSON library, as the same imported
# targets the desktop build finds through pkg-config and CMake packages.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "VELMORA_WEB needs emscripten's toolchain: emcmake cmake -S . -B build/web -DVELMORA_WEB=ON")
endif()

set(VELMORA_WEB_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Where scripts/web-deps.sh keeps the web libraries")
set(web_prefix "${VELMORA_WEB_DEPS}/prefix")
foreach(lib SDL2 SDL2_image freetype)
  if(NOT EXISTS "${web_prefix}/lib/lib${lib}.a")
    message(FATAL_ERROR "${web_prefix}/lib/lib${lib}.a is missing: run scripts/web-deps.sh ${VELMORA_WEB_DEPS}")
  endif()
endforeach()

add_library(PkgConfig::VELMORA_SDL2 INTERFACE IMPORTED)
set_target_properties(PkgConfig::VELMORA_SDL2 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${web_prefix}/include/SDL2"
  INTERFACE_LINK_LIBRARIES "${web_prefix}/lib/libSDL2_image.a;${web_prefix}/lib/libSDL2.a")
# A whole SDL2, its software renderer included, for the build's icon painter (web/Icons.cpp).
if(NOT EXISTS "${web_prefix}/full/lib/libSDL2.a")
  message(FATAL_ERROR "${web_prefix}/full/lib/libSDL2.a is missing: run scripts/web-deps.sh ${VELMORA_WEB_DEPS}")
endif()
add_library(velmora_sdl2_full INTERFACE IMPORTED)
set_target_properties(velmora_sdl2_full PROPERTIES INTERFACE_LINK_LIBRARIES "${web_prefix}/full/lib/libSDL2.a")
add_library(PkgConfig::VELMORA_FREETYPE INTERFACE IMPORTED)
set_target_properties(PkgConfig::VELMORA_FREETYPE PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${web_prefix}/include/freetype2"
  INTERFACE_LINK_LIBRARIES "${web_prefix}/lib/libfreetype.a")

# The JSON library is headers only: its folder alone is made visible, never the host's /usr/include.
find_path(VELMORA_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(web_json "${CMAKE_BINARY_DIR}/json-include")
file(MAKE_DIRECTORY "${web_json}")
file(CREATE_LINK "${VELMORA_JSON_HEADERS}/nlohmann" "${web_json}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${web_json}")

# Exceptions stay on (the client parses with them), as WebAssembly's own exception handling rather
# than the JavaScript-based one (no call through JavaScript around every call that may throw: a
# smaller module and script); no threads, so the page needs no shared memory.
add_compile_options(-fwasm-exceptions)
add_link_options(-fwasm-exceptions)
# Built for size: what a phone downloads first. -Oz for the code, link-time optimisation across the
# libraries, wasm-opt at -Oz at the link, and no names or debug sections in the module.
set(VELMORA_WEB_OPT -Oz CACHE STRING "The web build's optimisation level")
add_compile_options(${VELMORA_WEB_OPT} -flto)
add_link_options(${VELMORA_WEB_OPT} -flto -g0)

# Debian's emscripten runs its JavaScript tools with Node.js modules from Debian's own folder.
set(VELMORA_NODE_PATH "/usr/share/nodejs" CACHE PATH "Node.js modules for emscripten's tools")
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env NODE_PATH=${VELMORA_NODE_PATH}")
