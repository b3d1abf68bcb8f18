# cmake -DBIN=... -DPAGE=... -DICONS=... -DDIST=... -DTITLE_FONT=... -DNODE=... -DZOPFLI=... -DBROTLI=...
#       -P Dist.cmake
# Fills DIST with the client's files and the page; the version is a digest of the client's files, so
# it changes exactly when they do. The script is minified, and every file worth it gets its
# compressed forms beside it, made once here as strongly as each format allows (NAME.gz by zopfli,
# NAME.br by brotli at its highest quality), which the server sends as they are.
set(client velmora.js velmora.wasm velmora.data)
set(digests "")
foreach(f ${client})
  file(SHA256 ${BIN}/${f} d)
  string(APPEND digests ${d})
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING ${version} 0 12 VERSION)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${failed}): ${line}")
  endif()
endfunction()

# Both forms, made aside and put in place after the file itself, so that none is ever older than it.
function(compress name)
  run(${ZOPFLI} --i15 -c ${DIST}/${name} OUTPUT_FILE ${DIST}/.${name}.gz)
  run(${BROTLI} --best --force --lgwin=24 -o ${DIST}/.${name}.br ${DIST}/${name})
  # brotli gives its output the input's time in whole seconds, which can be older than the input.
  file(TOUCH_NOCREATE ${DIST}/.${name}.gz ${DIST}/.${name}.br)
  file(RENAME ${DIST}/.${name}.gz ${DIST}/${name}.gz)
  file(RENAME ${DIST}/.${name}.br ${DIST}/${name}.br)
endfunction()

file(MAKE_DIRECTORY ${DIST})
foreach(f ${client})
  file(COPY ${BIN}/${f} DESTINATION ${DIST})
endforeach()
run(${NODE} ${PAGE}/Minify.cjs ${DIST}/velmora.js)
foreach(f ${client})
  compress(${f})
endforeach()
file(COPY ${ICONS}/icon-192.png ${ICONS}/icon-512.png ${PAGE}/manifest.webmanifest DESTINATION ${DIST})
file(WRITE ${DIST}/version.txt "${VERSION}\n")
configure_file(${PAGE}/sw.js ${DIST}/sw.js @ONLY)
compress(sw.js)

# The page's splash counts the client's bytes against their lengths as built; its title's glyphs
# come inline.
set(FILES "{")
foreach(f ${client})
  file(SIZE ${DIST}/${f} size)
  if(NOT FILES STREQUAL "{")
    string(APPEND FILES ", ")
  endif()
  string(APPEND FILES "\"${f}\": ${size}")
endforeach()
string(APPEND FILES "}")
execute_process(COMMAND ${NODE} -e "process.stdout.write(require('fs').readFileSync(process.argv[1]).toString('base64'))"
                        ${TITLE_FONT} OUTPUT_VARIABLE TITLE_FONT RESULT_VARIABLE failed)
if(failed OR TITLE_FONT STREQUAL "")
  message(FATAL_ERROR "cannot read ${TITLE_FONT}")
endif()

# The page last: it names the new version only once the files are in place.
configure_file(${PAGE}/index.html ${DIST}/index.html @ONLY)
compress(index.html)
