#pragma once
// The web client's files beside the API: every GET or HEAD outside /api is looked up among
// them first.
#include <optional>

#include "server/http/HttpMessage.h"
#include "server/http/StaticFiles.h"

namespace server {

// The web client's file for the request, when it is one: not under /api, a GET or HEAD, and
// found (a 404 is left to the API).
std::optional<Response> ServeWeb(StaticFiles& files, const Request& req);

}  // namespace server
