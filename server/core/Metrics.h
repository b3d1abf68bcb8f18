#pragma once
// What the server counts for its operator, and the text Prometheus reads it in (the text
// exposition format, version 0.0.4). Each part keeps its own counters and writes them into
// the page itself; the page is put together in boot/ and served on the metrics address only.
//
// Counting is a relaxed atomic add, with no lock: the page may see one counter a little ahead
// of another, which Prometheus tolerates. Names are the code's own, and so are label values,
// which are never taken from a request as sent: every table of them stays small.
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace server {

// A histogram of fixed buckets: each observation adds to the one bucket it falls in, and the
// page sums them up into Prometheus' cumulative `le` buckets.
template <size_t N>
class Histogram {
  public:
    // Upper bounds, ascending, in the unit observed; a last bucket beyond them is +Inf.
    explicit constexpr Histogram(const std::array<double, N>& bounds) : bounds_(bounds) {}

    void Observe(double value) {
        size_t i = 0;
        while (i < N && value > bounds_[i]) ++i;
        counts_[i].fetch_add(1, std::memory_order_relaxed);
        // A sum in millionths keeps it an integer atomic.
        sumMicro_.fetch_add(static_cast<uint64_t>(value * 1e6 + 0.5), std::memory_order_relaxed);
    }
    const std::array<double, N>& Bounds() const { return bounds_; }
    uint64_t Count(size_t bucket) const { return counts_[bucket].load(std::memory_order_relaxed); }
    double Sum() const { return static_cast<double>(sumMicro_.load(std::memory_order_relaxed)) / 1e6; }

  private:
    std::array<double, N> bounds_;
    std::array<std::atomic<uint64_t>, N + 1> counts_{};
    std::atomic<uint64_t> sumMicro_{0};
};

// Buckets for durations in seconds, from half a millisecond to ten seconds.
inline constexpr std::array<double, 14> kSecondsBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                           0.1,    0.25,  0.5,    1,     2.5,  5,     10};

// One label, as a name and a value.
using Label = std::pair<std::string_view, std::string_view>;

// The page being written: each family once, with its HELP and TYPE lines, then its samples.
class MetricsText {
  public:
    // Starts a family; `type` is "counter", "gauge" or "histogram".
    MetricsText& Family(std::string_view name, std::string_view type, std::string_view help);
    MetricsText& Sample(std::string_view name, std::initializer_list<Label> labels, double value);
    MetricsText& Sample(std::string_view name, double value) { return Sample(name, {}, value); }
    // The series of a histogram family: its buckets, sum and count. `counts` holds
    // `bounds.size() + 1` counts of the buckets themselves (the last one beyond every bound).
    MetricsText& Buckets(std::string_view name, std::initializer_list<Label> labels, const double* bounds,
                         size_t boundCount, const uint64_t* counts, double sum);
    template <size_t N>
    MetricsText& Buckets(std::string_view name, std::initializer_list<Label> labels, const Histogram<N>& h) {
        std::array<uint64_t, N + 1> counts{};
        for (size_t i = 0; i <= N; ++i) counts[i] = h.Count(i);
        return Buckets(name, labels, h.Bounds().data(), N, counts.data(), h.Sum());
    }
    const std::string& Text() const { return text_; }
    std::string Take() { return std::move(text_); }

  private:
    void Labels(std::initializer_list<Label> labels, const Label* extra = nullptr);
    void Number(double value);
    std::string text_;
};

// The content type of the page.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace server
