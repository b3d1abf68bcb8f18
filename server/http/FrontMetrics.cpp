/*
 * Counts answered requests, their durations and the traffic in per-thread shards, and adds the
 * shards up when the metrics page is written. Answered turns a route, status and duration into
 * array indexes and bumps relaxed atomics, with no lock. Write walks the same indexes back into
 * labels, so StatusSlot and StatusText must stay inverse to each other. The route names are set in
 * the constructor and not changed after it, which lets threads read them freely.
 */
#include "server/http/FrontMetrics.h"

#include <memory>

namespace server {

FrontMetrics::FrontMetrics(std::vector<std::string> routes)
    : shards_(std::make_unique<std::array<Shard, kShards>>()) {
    routes_.push_back("invalid");
    if (routes.empty()) routes.push_back("other");
    for (std::string& r : routes) {
        // With "invalid" at 0, at most 23 given patterns are kept; the shard arrays have no row
        // for more.
        if (routes_.size() == kMaxRoutes) break;
        routes_.push_back(std::move(r));
    }
}

size_t FrontMetrics::StatusSlot(int status) {
    for (size_t i = 0; i < kStatuses.size(); ++i)
        if (kStatuses[i] == status) return i;
    int cls = status / 100;
    // The class slots follow the 30 listed statuses: 418 gives 30 + 4 - 1 = 33, which StatusText
    // turns back into "4xx". A status outside 100 to 599 lands in "5xx".
    return kStatuses.size() + static_cast<size_t>(cls >= 1 && cls <= 5 ? cls - 1 : 4);
}

std::string FrontMetrics::StatusText(size_t slot) {
    if (slot < kStatuses.size()) return std::to_string(kStatuses[slot]);
    return std::to_string(slot - kStatuses.size() + 1) + "xx";
}

FrontMetrics::Shard& FrontMetrics::Mine() {
    // Threads take shards in turn, for the life of the thread: the workers of one front
    // each have one of their own up to kShards of them.
    static std::atomic<size_t> next{0};
    // The 17th thread gets shard 0 again, so the counters must stay atomic.
    thread_local size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return (*shards_)[shard];
}

void FrontMetrics::Answered(uint16_t route, int status, int64_t durationNs) {
    // Also keeps the index inside the shard arrays, since routes_ never outgrows kMaxRoutes.
    if (route >= routes_.size()) route = kInvalidRoute;
    Shard& s = Mine();
    s.requests[route][StatusSlot(status)].fetch_add(1, std::memory_order_relaxed);
    double seconds = static_cast<double>(durationNs) / 1e9;
    // A duration equal to a bound belongs to that bound's bucket; one above every bound goes to
    // the extra last bucket.
    size_t bucket = 0;
    while (bucket < kSecondsBuckets.size() && seconds > kSecondsBuckets[bucket]) ++bucket;
    s.durations[route][bucket].fetch_add(1, std::memory_order_relaxed);
    // A negative duration adds 0, as the cast would otherwise wrap to a huge sum.
    s.durationNs[route].fetch_add(static_cast<uint64_t>(durationNs > 0 ? durationNs : 0),
                                  std::memory_order_relaxed);
}

void FrontMetrics::Write(MetricsText& page) const {
    const std::array<Shard, kShards>& shards = *shards_;
    page.Family("velmora_http_requests_total", "counter",
                "HTTP requests answered, by route pattern and status.");
    for (size_t r = 0; r < routes_.size(); ++r)
        for (size_t slot = 0; slot < kStatusSlots; ++slot) {
            uint64_t n = 0;
            // Workers may count during these loads, so the page is not a snapshot of one moment.
            for (const Shard& s : shards) n += s.requests[r][slot].load(std::memory_order_relaxed);
            // A route and status pair appears only once it has been counted.
            if (n == 0) continue;
            std::string status = StatusText(slot);
            page.Sample("velmora_http_requests_total", {{"route", routes_[r]}, {"status", status}},
                        static_cast<double>(n));
        }
    page.Family("velmora_http_request_duration_seconds", "histogram",
                "From a request's last byte read to its answer queued, by route pattern.");
    for (size_t r = 0; r < routes_.size(); ++r) {
        std::array<uint64_t, kBuckets> counts{};
        uint64_t total = 0, ns = 0;
        for (const Shard& s : shards) {
            for (size_t b = 0; b < kBuckets; ++b)
                counts[b] += s.durations[r][b].load(std::memory_order_relaxed);
            ns += s.durationNs[r].load(std::memory_order_relaxed);
        }
        for (uint64_t c : counts) total += c;
        if (total == 0) continue;
        // The counts are per bucket, not cumulative, and hold one more entry than the bounds.
        // Nanoseconds become seconds only after summing.
        page.Buckets("velmora_http_request_duration_seconds", {{"route", routes_[r]}}, kSecondsBuckets.data(),
                     kSecondsBuckets.size(), counts.data(), static_cast<double>(ns) / 1e9);
    }
    uint64_t in = 0, out = 0;
    for (const Shard& s : shards) {
        in += s.bytesIn.load(std::memory_order_relaxed);
        out += s.bytesOut.load(std::memory_order_relaxed);
    }
    page.Family("velmora_http_received_bytes_total", "counter", "Bytes read from clients' connections.")
        .Sample("velmora_http_received_bytes_total", static_cast<double>(in));
    page.Family("velmora_http_sent_bytes_total", "counter", "Bytes sent on clients' connections.")
        .Sample("velmora_http_sent_bytes_total", static_cast<double>(out));
}

}  // namespace server
