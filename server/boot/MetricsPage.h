#pragma once
// The metrics address (--metrics-listen): GET /metrics, the whole server's counters in
// Prometheus' text format, put together from each part's own. Nothing else is served there:
// any other path is 404, /metrics with a query or a body 400, as /healthz is refused.
#include <optional>
#include <string>

#include "server/http/HttpMessage.h"

namespace server {

struct ServerParts;

// The page, as the parts count now. Any thread, while the parts serve.
std::string MetricsPage(const ServerParts& parts);
// The metrics address's answer to any request.
Response ServeMetrics(const ServerParts& parts, const Request& req);

}  // namespace server
