/*
 * Answers GET and HEAD requests outside /api from the StaticFiles it is given, copying the reply's
 * status and caching headers into a Response; nullopt leaves the request to the caller.
 */
#include "server/boot/WebRoutes.h"

#include <string_view>

namespace server {
namespace {

// The exact name or a following slash is required, so /apiary still counts as a web path.
bool IsApiPath(std::string_view path) {
    return path == "/api" || path.starts_with("/api/");
}

// Whether the query names the build's version ("v=..." among its parameters).
bool Versioned(std::string_view query) {
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        // Without an equals sign the whole item is the name, so "v" matches as "v=3" does.
        if (item.substr(0, item.find('=')) == "v") return true;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return false;
}

}  // namespace

std::optional<Response> ServeWeb(StaticFiles& files, const Request& req) {
    if ((req.method != "GET" && req.method != "HEAD") || IsApiPath(req.path)) return std::nullopt;
    StaticReply r = files.Serve(
        {req.path, Versioned(req.query), req.Header("Accept-Encoding"), req.Header("If-None-Match")});
    if (r.status == 404) return std::nullopt;
    Response res;
    res.status = r.status;
    res.contentType = r.contentType;
    res.contentEncoding = r.contentEncoding;
    res.headers.emplace_back("Cache-Control", r.cacheControl);
    res.headers.emplace_back("ETag", r.etag);
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (r.varies) res.headers.emplace_back("Vary", "Accept-Encoding");
    // The cached bytes go out as they are, without a copy.
    if (r.status == 200) res.body = r.body;
    return res;
}

}  // namespace server
