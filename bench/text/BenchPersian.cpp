// Shape's throughput side by side with GNU FriBidi (when installed) and with a plain UTF-8 decode and
// encode of the same bytes, on one corpus of about 1 MB of the product's own labels; the run ends with
// the ratios. `bench_persian --one-pass` instead runs each job once over the corpus, for counting
// instructions under callgrind:
//   valgrind --tool=callgrind --callgrind-out-file=cg.out bench_persian --one-pass
//   callgrind_annotate --inclusive=yes cg.out | grep Pass
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/text/Corpus.h"
#include "text/Persian.h"
#include "text/Utf8.h"

#ifdef VELMORA_HAVE_FRIBIDI
#include <fribidi.h>
#endif

// Counts the allocations made through operator new, to show that Shape allocates its result only.
namespace {
std::size_t allocations = 0;
}  // namespace

// Out of line, so the compiler does not pair the inlined malloc and free with new and delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr std::size_t kCorpusBytes = 1 << 20;

const std::vector<std::string>& Corpus() {
    static const std::vector<std::string> corpus = PersianCorpus::Labels(
        PersianCorpus::SourceTexts(VELMORA_SOURCE_DIR, {"screens", "app", "server"}), kCorpusBytes);
    return corpus;
}

std::size_t CorpusBytes() {
    static const std::size_t bytes = [] {
        std::size_t sum = 0;
        for (const auto& text : Corpus()) sum += text.size();
        return sum;
    }();
    return bytes;
}

// The floor of any text routine: each character decoded (with replacement) and encoded again into a
// result of its own.
std::string DecodeEncode(std::string_view text) {
    std::string out;
    out.resize(3 * text.size());  // a bad byte becomes the three of U+FFFD
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        bool bad = false;
        o = text::persian::detail::Encode(text::persian::detail::Decode(p, end, bad), o);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

#ifdef VELMORA_HAVE_FRIBIDI
// The same job with FriBidi, as a caller would do it: each line converted to UTF-32, shaped and
// reordered by fribidi_log2vis (FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC, base direction taken from
// the text) and converted back into one UTF-8 result. The buffers are reused between calls, so the
// figure is the library's own work.
std::string FriBidiShape(std::string_view text) {
    thread_local std::vector<FriBidiChar> logical, visual;
    thread_local std::vector<char> utf8;
    std::string out;
    out.reserve(text.size() * 3 / 2);
    std::size_t start = 0;
    while (true) {
        const std::size_t stop = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, stop - start);
        if (logical.size() < line.size() + 1) {
            logical.resize(line.size() + 1);
            visual.resize(line.size() + 1);
            utf8.resize(4 * line.size() + 1);
        }
        const FriBidiStrIndex length = fribidi_charset_to_unicode(
            FRIBIDI_CHAR_SET_UTF8, line.data(), static_cast<FriBidiStrIndex>(line.size()), logical.data());
        FriBidiParType base = FRIBIDI_PAR_ON;
        if (length > 0 &&
            fribidi_log2vis(logical.data(), length, &base, visual.data(), nullptr, nullptr, nullptr)) {
            const FriBidiStrIndex bytes =
                fribidi_unicode_to_charset(FRIBIDI_CHAR_SET_UTF8, visual.data(), length, utf8.data());
            out.append(utf8.data(), static_cast<std::size_t>(bytes));
        }
        if (stop == text.size()) break;
        out += '\n';
        start = stop + 1;
    }
    return out;
}
#endif

// One pass of a job over the whole corpus, each label into a result of its own.
template <std::string (*Job)(std::string_view)>
[[gnu::noinline]] void Pass() {
    for (const auto& text : Corpus()) {
        std::string result = Job(text);
        benchmark::DoNotOptimize(result.data());
    }
}

std::string ShapeJob(std::string_view text) {
    return text::persian::Shape(text);
}

[[gnu::noinline]] void ShapePass() {
    Pass<ShapeJob>();
}
[[gnu::noinline]] void DecodeEncodePass() {
    Pass<DecodeEncode>();
}
#ifdef VELMORA_HAVE_FRIBIDI
[[gnu::noinline]] void FriBidiPass() {
    Pass<FriBidiShape>();
}
#endif

void BM_Shape(benchmark::State& state) {
    text::persian::Shape(Corpus().back());  // the scratch buffers are made once per thread
    const std::size_t before = allocations;
    for (auto _ : state) ShapePass();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CorpusBytes()));
    // At most one, the result; short results fit in the string itself.
    state.counters["allocs_per_text"] =
        static_cast<double>(allocations - before) / static_cast<double>(state.iterations() * Corpus().size());
}
BENCHMARK(BM_Shape)->Unit(benchmark::kMillisecond);

#ifdef VELMORA_HAVE_FRIBIDI
void BM_FriBidi(benchmark::State& state) {
    for (auto _ : state) FriBidiPass();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CorpusBytes()));
}
BENCHMARK(BM_FriBidi)->Unit(benchmark::kMillisecond);
#endif

void BM_DecodeEncode(benchmark::State& state) {
    for (auto _ : state) DecodeEncodePass();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CorpusBytes()));
}
BENCHMARK(BM_DecodeEncode)->Unit(benchmark::kMillisecond);

// The per-frame countdown: one short label composed and shaped.
void BM_Countdown(benchmark::State& state) {
    int seconds = 0;
    for (auto _ : state) {
        std::string shaped = text::persian::Shape("زمان نوبت  " + text::persian::Digits(seconds) + " ثانیه");
        benchmark::DoNotOptimize(shaped.data());
        seconds = (seconds + 1) % 60;
    }
}
BENCHMARK(BM_Countdown);

// The console report, remembering each benchmark's bytes per second (the median when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
        }
    }

    // The ratio of two benchmarks' rates, or 0 when either did not run.
    double Ratio(const std::string& a, const std::string& b) const {
        const auto x = rates.find(a), y = rates.find(b);
        return x == rates.end() || y == rates.end() || y->second == 0 ? 0 : x->second / y->second;
    }

  private:
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    if (Corpus().empty()) {
        std::fprintf(stderr, "no Persian texts found under %s\n", VELMORA_SOURCE_DIR);
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--one-pass") == 0) {
        text::persian::Shape(Corpus().back());
        ShapePass();
        DecodeEncodePass();
#ifdef VELMORA_HAVE_FRIBIDI
        FriBidiPass();
#endif
        std::printf("one pass of each job over %zu labels, %zu bytes\n", Corpus().size(), CorpusBytes());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("corpus: %zu labels, %zu bytes\n", Corpus().size(), CorpusBytes());
    if (const double r = reporter.Ratio("BM_Shape", "BM_FriBidi"))
        std::printf("Shape / FriBidi:        %6.2fx  (goal >= 10x)\n", r);
    if (const double r = reporter.Ratio("BM_Shape", "BM_DecodeEncode"))
        std::printf("Shape / decode-encode:  %6.2f   (goal >= 0.5)\n", r);
    return 0;
}
