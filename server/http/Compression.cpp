#include "server/http/Compression.h"

#include "server/http/HttpMessage.h"

namespace server {

Coding ChooseCoding(std::string_view acceptEncoding) {
    if (acceptEncoding.empty()) return Coding::Identity;
    if (AcceptsCoding(acceptEncoding, "gzip")) return Coding::Gzip;
    if (AcceptsCoding(acceptEncoding, "deflate")) return Coding::Deflate;
    return Coding::Identity;
}

}  // namespace server
