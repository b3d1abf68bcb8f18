#pragma once
// The coding an answer takes, from the request's Accept-Encoding; the compressing itself is
// server/core/Deflate.h, which the published model uses too.
#include <string_view>

#include "server/core/Deflate.h"

namespace server {

// The coding to answer with: gzip before deflate, identity when neither is accepted.
Coding ChooseCoding(std::string_view acceptEncoding);

}  // namespace server
