/*
 * Tries the offered codings in a fixed order and takes the first the header accepts; an empty
 * header gets identity without any test.
 */
#include "server/http/Compression.h"

#include "server/http/HttpTokens.h"

namespace server {

Coding ChooseCoding(std::string_view acceptEncoding, Offered offered) {
    if (acceptEncoding.empty()) return Coding::Identity;
    if (offered.brotli && AcceptsCoding(acceptEncoding, "br")) return Coding::Brotli;
    if (offered.gzip && AcceptsCoding(acceptEncoding, "gzip")) return Coding::Gzip;
    if (offered.deflate && AcceptsCoding(acceptEncoding, "deflate")) return Coding::Deflate;
    return Coding::Identity;
}

}  // namespace server
