#pragma once
// /healthz and /readyz, for a supervisor or a load balancer: plain text, no token, and no
// limit counts them (they never reach the writer nor a limiter).
//
//   GET /healthz  200 "ok" while the process serves; nothing else is asked.
//   GET /readyz   200 "ok" when Readiness says so, else 503 and the reason in one line.
//
// Neither takes a query or a body: such a request is refused with 400, not 404, since the
// path does name something here and a prober's operator should read that the request is at
// fault; a method other than GET or HEAD is 405.
#include <optional>
#include <string_view>

#include "server/http/HttpMessage.h"
#include "server/service/Readiness.h"

namespace server {

inline constexpr std::string_view kHealthPath = "/healthz";
inline constexpr std::string_view kReadyPath = "/readyz";

// The answer when the request's path is one of the two, else nothing.
std::optional<Response> ServeHealth(const Request& req, Readiness& readiness);

// A plain text answer that is not stored anywhere (the health answers, the metrics address's).
Response PlainAnswer(int status, std::string text);
// Refuses a request that carries a query or a body (400) or another method than GET or
// HEAD (405); nothing when it is a plain GET.
std::optional<Response> RefuseUnlessPlainGet(const Request& req);

}  // namespace server
