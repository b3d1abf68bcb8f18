#include "server/api/Health.h"

#include <memory>
#include <string>

namespace server {

Response PlainAnswer(int status, std::string text) {
    Response res;
    res.status = status;
    res.contentType = "text/plain; charset=utf-8";
    res.headers.emplace_back("Cache-Control", "no-store");
    res.body = std::make_shared<const std::string>(std::move(text));
    return res;
}

std::optional<Response> RefuseUnlessPlainGet(const Request& req) {
    if (req.method != "GET" && req.method != "HEAD") {
        Response res = PlainAnswer(405, "only GET or HEAD\n");
        res.headers.emplace_back("Allow", "GET, HEAD");
        return res;
    }
    // The target as sent: "/healthz?" has an empty query, and is refused all the same.
    if (req.target.find('?') != std::string::npos) return PlainAnswer(400, "no query is taken here\n");
    if (!req.body.empty()) return PlainAnswer(400, "no body is taken here\n");
    return std::nullopt;
}

std::optional<Response> ServeHealth(const Request& req, Readiness& readiness) {
    bool health = req.path == kHealthPath, ready = req.path == kReadyPath;
    if (!health && !ready) return std::nullopt;
    if (std::optional<Response> refused = RefuseUnlessPlainGet(req)) return refused;
    if (health) return PlainAnswer(200, "ok\n");
    // May wait for the store up to its deadline, on one caller a second at most.
    Result<Done, std::string> checked = readiness.Check();
    if (checked) return PlainAnswer(200, "ok\n");
    std::string why = "not ready: " + checked.Error();
    for (char& c : why)
        if (c == '\n' || c == '\r') c = ' ';
    while (!why.empty() && why.back() == ' ') why.pop_back();
    return PlainAnswer(503, why + "\n");
}

}  // namespace server
