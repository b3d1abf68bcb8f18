# cmake -DBIN=... -DPAGE=... -DICONS=... -DDIST=... -P Dist.cmake
# Fills DIST with the client's files and the page; the version is a digest of the client's files, so
# it changes exactly when they do.
set(client velmora.js velmora.wasm velmora.data)
set(digests "")
foreach(f ${client})
  file(SHA256 ${BIN}/${f} d)
  string(APPEND digests ${d})
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING ${version} 0 12 VERSION)

file(MAKE_DIRECTORY ${DIST})
foreach(f ${client})
  file(COPY ${BIN}/${f} DESTINATION ${DIST})
endforeach()
file(COPY ${ICONS}/icon-192.png ${ICONS}/icon-512.png ${PAGE}/manifest.webmanifest DESTINATION ${DIST})
file(WRITE ${DIST}/version.txt "${VERSION}\n")
configure_file(${PAGE}/sw.js ${DIST}/sw.js @ONLY)
# The page last: it names the new version only once the files are in place.
configure_file(${PAGE}/index.html ${DIST}/index.html @ONLY)
