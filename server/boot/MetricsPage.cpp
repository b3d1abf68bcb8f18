/*
 * Answers scrapes by passing one MetricsText through the server's parts in turn, each appending
 * its own families. ServeMetrics settles path and request form first, so a refused request costs
 * no counting. The room and player gauges are computed afresh on each scrape by walking the model.
 */
#include "server/boot/MetricsPage.h"

#include <map>
#include <set>

#include "server/api/Api.h"
#include "server/api/Health.h"
#include "server/boot/GameServer.h"
#include "server/core/Clock.h"
#include "server/core/Metrics.h"
#include "server/http/HttpFront.h"
#include "server/model/Follower.h"
#include "server/service/Writer.h"
#include "server/storage/Codec.h"
#include "server/storage/Store.h"

namespace server {
namespace {

// A player counts as seen while a request of theirs came within this.
constexpr int64_t kSeenMs = 60 * 1000;

void WriteModel(const ServerParts& p, MetricsText& page) {
    // Rooms by status: the statuses are the server's own words, a handful.
    std::map<std::string, size_t> byStatus;
    // A status that no room has gets no entry, so its sample is absent from the page rather than
    // 0.
    for (const auto& room : p.state.Rooms()) ++byStatus[std::string(StatusName(room->status))];
    page.Family("velmora_rooms", "gauge", "Rooms in memory, by status.");
    for (const auto& [status, n] : byStatus)
        page.Sample("velmora_rooms", {{"status", status}}, static_cast<double>(n));
    // A session's use is noted a second at a time (Accounts::Authenticate).
    int64_t since = NowMs() - kSeenMs;
    // Holds account ids, not sessions: a player active in two sessions within the minute counts
    // once.
    std::set<std::string> seen;
    for (const auto& session : p.state.Sessions())
        if (session->lastUsedMs.load(std::memory_order_relaxed) >= since) seen.insert(session->accountId);
    page.Family("velmora_players_seen_last_minute", "gauge",
                "Players whose requests came in the last minute (on this instance).")
        .Sample("velmora_players_seen_last_minute", static_cast<double>(seen.size()));
}

}  // namespace

std::string MetricsPage(const ServerParts& p) {
    MetricsText page;
    // Parts are optional here: the follower, for one, exists only with a shared store. StopParts
    // stops the metrics front before it resets the parts read below.
    if (p.front) {
        p.front->Metrics().Write(page);
        page.Family("velmora_http_open_connections", "gauge", "Clients' connections open now.")
            .Sample("velmora_http_open_connections", static_cast<double>(p.front->OpenConnections()));
        page.Family("velmora_http_pending_answers", "gauge", "Requests waiting for the writer's answer.")
            .Sample("velmora_http_pending_answers", static_cast<double>(p.front->Pending()));
    }
    if (p.api) p.api->WriteMetrics(page);
    if (p.writer) p.writer->WriteMetrics(page);
    if (p.store) p.store->WriteMetrics(page);
    if (p.follower) p.follower->WriteMetrics(page);
    WriteModel(p, page);
    return page.Take();
}

Response ServeMetrics(const ServerParts& parts, const Request& req) {
    // The path is judged before the method, so a POST to another path gets 404, while a POST to
    // /metrics gets 405.
    if (req.path != "/metrics") return PlainAnswer(404, "only /metrics is served here\n");
    if (std::optional<Response> refused = RefuseUnlessPlainGet(req)) return *refused;
    Response res = PlainAnswer(200, MetricsPage(parts));
    // Replaces the plain text type that PlainAnswer set; its no-store header stays.
    res.contentType = kMetricsContentType;
    return res;
}

}  // namespace server
