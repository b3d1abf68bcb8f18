#pragma once
// The front's counters: requests by route and status, their durations by route, and the bytes
// read and sent. The I/O workers count into shards of their own (a thread takes one on its
// first count), so that a request costs a few relaxed adds on lines no other worker writes;
// the page sums the shards.
//
// Routes are the handler's patterns, numbered by the front's Config::routes: a path as sent
// never becomes a label, so the table stays as small as the list of routes.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/core/Metrics.h"

namespace server {

class FrontMetrics {
  public:
    static constexpr size_t kMaxRoutes = 24;
    // A route of its own for what never became a request: the parser refused it.
    static constexpr uint16_t kInvalidRoute = 0;

    // `routes`: the patterns, numbered from 1 after "invalid" (route 0); none is one "other";
    // more than kMaxRoutes - 1 are cut.
    explicit FrontMetrics(std::vector<std::string> routes);

    // One request answered (any thread).
    void Answered(uint16_t route, int status, int64_t durationNs);
    void Read(size_t bytes) { Mine().bytesIn.fetch_add(bytes, std::memory_order_relaxed); }
    void Sent(size_t bytes) { Mine().bytesOut.fetch_add(bytes, std::memory_order_relaxed); }
    uint16_t RouteCount() const { return static_cast<uint16_t>(routes_.size()); }
    const std::string& RouteName(uint16_t route) const { return routes_[route < routes_.size() ? route : 0]; }

    // Writes velmora_http_requests_total, velmora_http_request_duration_seconds and the
    // byte counters.
    void Write(MetricsText& page) const;

  private:
    static constexpr size_t kShards = 16;
    // The statuses counted each on its own; any other is counted as its class (2xx, ...).
    static constexpr std::array<int, 30> kStatuses = {100, 101, 200, 201, 204, 206, 301, 302, 304, 307,
                                                      308, 400, 401, 403, 404, 405, 408, 409, 410, 411,
                                                      413, 414, 415, 429, 431, 500, 501, 502, 503, 505};
    static constexpr size_t kStatusSlots = kStatuses.size() + 5;  // then 1xx .. 5xx
    static constexpr size_t kBuckets = kSecondsBuckets.size() + 1;

    struct alignas(64) Shard {
        std::array<std::array<std::atomic<uint64_t>, kStatusSlots>, kMaxRoutes> requests{};
        std::array<std::array<std::atomic<uint64_t>, kBuckets>, kMaxRoutes> durations{};
        std::array<std::atomic<uint64_t>, kMaxRoutes> durationNs{};
        std::atomic<uint64_t> bytesIn{0};
        std::atomic<uint64_t> bytesOut{0};
    };
    static size_t StatusSlot(int status);
    static std::string StatusText(size_t slot);
    Shard& Mine();

    std::vector<std::string> routes_;
    std::unique_ptr<std::array<Shard, kShards>> shards_;
};

}  // namespace server
