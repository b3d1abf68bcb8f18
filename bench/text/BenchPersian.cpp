#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "text/Persian.h"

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

// Labels as the client composes them: its own texts, joined with numbers in Persian digits, codes,
// addresses and a few Latin words.
const std::vector<std::string>& Corpus() {
    static const std::vector<std::string> corpus = {
        "شروع سریع • ۴۰ نوبت",
        "شروع کلاسیک • ۲۰۰ نوبت",
        "تک\u200cنفره • بازی با رایانه",
        "پیدا کردن بازی عمومی • ۱۰ سکه",
        "دوستانه • ۱۰ سکه",
        "حرفه\u200cای • ۲۵ سکه",
        "زمان نوبت  ۲۷ ثانیه",
        "موجودی شما: ۱۲۵۰ سکه",
        "سلام، Player_42",
        "ولمورا | کد اتاق: QX7KD2MZ | رمز: ۴۸۲۹۱۶",
        "کد هشت\u200cحرفی",
        "رمز شش\u200cرقمی",
        "تاس بریز",
        "پایان نوبت",
        "نوبت ۱۷",
        "بالاترین پیشنهاد: ۳۴۰ اعتبار",
        "ارزش: ۲۲۰ اعتبار\nمالک: Sara\nاجاره پایه: ۱۸",
        "ساختمان: ۳\nهزینه ساخت: ۱۵۰ اعتبار",
        "\nاجاره: ۲۵، ۵۰، ۱۰۰ یا ۲۰۰ اعتبار\nبسته به تعداد ایستگاه\u200cهای مالک",
        "با عبور از آغاز، ۲۰۰ اعتبار دریافت می\u200cکنید.",
        "ملاقات آزاد است.\nبرای خروج از زندان: جفت، کارت یا ۵۰ اعتبار.",
        "مستقیم به زندان می\u200cروید.\nعبور از آغاز جایزه ندارد.",
        "یک رویداد تصادفی، داستان شهر را تغییر می\u200cدهد.",
        "آماده\u200cسازی شهر شما",
        "۴۰٪",
        "http://127.0.0.1:8080",
        "ارتباط با سرور برقرار نشد. اتصال و آدرس سرور را بررسی کنید.",
        "با ورود، یک حساب مهمان روی این دستگاه ساخته می\u200cشود.\nسکه\u200cها فقط اعتبار مجازی بازی هستند.",
        "حالت سریع: ۴۰ نوبت\nحالت کلاسیک: تا ۲۰۰ نوبت\nبرنده: آخرین بازیکن یا بیشترین دارایی",
        "تاس بریز و شهرها را بخر.\nگروه رنگی را کامل کن و یکنواخت خانه بساز.\nخانه ششم وجود ندارد؛ سطح "
        "پنجم هتل است.\nملک خریداری\u200cنشده به مزایده می\u200cرود.\nبرای معامله، ملک خود را لمس کن.\nسه "
        "جفت "
        "پیاپی یعنی زندان.\nوثیقه زندان ۵۰ اعتبار است.\nکمبود پول، ساختمان و ملک را خودکار نقد "
        "می\u200cکند.\nسه "
        "نوبت غیبت یعنی حذف از بازی.\nدر پایان، بیشترین دارایی برنده است.\nتساوی: تقسیم جایزه بین "
        "برندگان.\nسکه کیف پول با اعتبار داخل بازی متفاوت است.\nهدیه روزانه هر ۲۴ ساعت: ۲۰ سکه.",
        "پیشنهاد فروش به بازیکن Ali (۲)",
        "مبلغ پیشنهاد",
        "Nima برنده شد",
        "در جست\u200cوجوی هم\u200cبازی",
        "دعوت\u200cنامه کپی شد.",
        "هنوز ملکی نخریده\u200cاید.\nبا تاس ریختن، شهر را کشف کنید.",
        "ورودی بازی بازگردانده نمی\u200cشود.\nبازیکن شما ورشکسته خواهد شد.",
        "۲۰ سکه به کیف پول اضافه شد.",
        "بله، تسلیم می\u200cشوم",
        "لطفاً صبر کنید…",
    };
    return corpus;
}

std::size_t CorpusBytes() {
    std::size_t bytes = 0;
    for (const auto& text : Corpus()) bytes += text.size();
    return bytes;
}

void BM_Shape(benchmark::State& state) {
    const auto& corpus = Corpus();
    Persian::Shape(corpus.back());  // the scratch buffers are made once per thread
    const std::size_t before = allocations;
    for (auto _ : state) {
        for (const auto& text : corpus) {
            std::string shaped = Persian::Shape(text);
            benchmark::DoNotOptimize(shaped.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CorpusBytes()));
    // At most one, the result; short results fit in the string itself.
    state.counters["allocs_per_text"] =
        static_cast<double>(allocations - before) / static_cast<double>(state.iterations() * corpus.size());
}
BENCHMARK(BM_Shape);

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

void BM_FriBidi(benchmark::State& state) {
    const auto& corpus = Corpus();
    for (auto _ : state) {
        for (const auto& text : corpus) {
            std::string shaped = FriBidiShape(text);
            benchmark::DoNotOptimize(shaped.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CorpusBytes()));
}
BENCHMARK(BM_FriBidi);
#endif

// The per-frame countdown: one short label composed and shaped.
void BM_Countdown(benchmark::State& state) {
    int seconds = 0;
    for (auto _ : state) {
        std::string shaped = Persian::Shape("زمان نوبت  " + Persian::Digits(seconds) + " ثانیه");
        benchmark::DoNotOptimize(shaped.data());
        seconds = (seconds + 1) % 60;
    }
}
BENCHMARK(BM_Countdown);

}  // namespace
