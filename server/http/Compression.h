#pragma once
// The coding an answer takes, from the request's Accept-Encoding: the one choice of the
// server, for the API's answers and the static files alike. The compressing itself is
// server/core/Deflate.h, which the published model uses too.
#include <string_view>

#include "server/core/Deflate.h"

namespace server {

// The codings an answer can be had in besides identity. The API's answers are compressed as
// they go out, in gzip or deflate; a static file comes in the forms a build left beside it.
struct Offered {
    bool brotli = false;
    bool gzip = true;
    bool deflate = true;
};

// The coding to answer with: brotli before gzip before deflate, each when it is offered and
// accepted; identity when none is.
Coding ChooseCoding(std::string_view acceptEncoding, Offered offered = {});

}  // namespace server
