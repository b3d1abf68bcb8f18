/*
 * Turns a kind of refusal into the HTTP status and Persian text that a client receives. One
 * constant table holds a row per kind, and RefusalOf finds the row by using the enum's value as
 * the index, so the table and the enum must keep the same order. The Fail overloads copy a row
 * into a Failure, filling the text's slot when the kind takes a detail. RulesRefusal borrows a
 * row's status for a text from elsewhere, and WaitText words a longer wait.
 */
#include "server/service/Refusals.h"

#include <array>
#include <cassert>

#include "text/Persian.h"

namespace server {

namespace {

using R = Refusal;

// In the order of the kinds (the test checks it). The texts are the client's to show as they
// come, and its tests match them: a text changes only with the client.
constexpr std::array kTable{
    // The request itself, and the HTTP front's own refusals.
    RefusalEntry{R::BadRequest, 400, "درخواست نامعتبر است."},
    RefusalEntry{R::BadBody, 400, "درخواست نامعتبر است؛ بدنه باید یک شیء JSON باشد."},
    RefusalEntry{R::BodyTooLarge, 413, "درخواست بیش از اندازه بزرگ است."},
    RefusalEntry{R::HeaderTooLarge, 431, "سرآیند درخواست بیش از اندازه بزرگ است."},
    RefusalEntry{R::TargetTooLong, 414, "نشانی درخواست بیش از اندازه بلند است."},
    RefusalEntry{R::RequestTimeout, 408, "درخواست به موقع کامل نشد؛ دوباره امتحان کنید."},
    RefusalEntry{R::UnknownPath, 404, "چنین مسیری وجود ندارد."},
    RefusalEntry{R::WrongMethod, 405, "این روش برای این مسیر پذیرفته نیست."},
    RefusalEntry{R::UnknownMethod, 501, "این نوع درخواست پشتیبانی نمی\u200cشود."},
    RefusalEntry{R::HttpVersion, 505, "این نسخه از HTTP پشتیبانی نمی\u200cشود."},
    RefusalEntry{R::FrontBusy, 503, "سرور اکنون پرکار است؛ کمی بعد دوباره امتحان کنید."},
    RefusalEntry{R::BadIdempotencyKey, 400,
                 "سرآیند Idempotency-Key نامعتبر است؛ باید از ۱۶ تا ۶۴ حرف و رقم لاتین، «-» یا «_» باشد."},
    // 422 rather than 409: nothing is in the way that may clear by itself; the request is at
    // fault (as the IETF's Idempotency-Key draft has it), and only a fresh key helps.
    RefusalEntry{
        R::KeyOfAnotherRequest, 422,
        "این کلید تکرار پیش\u200cتر با درخواست دیگری آمده است؛ برای هر درخواست تازه کلیدی تازه بسازید."},
    RefusalEntry{R::TooManyKeys, 429,
                 "درخواست\u200cهای شما در این چند دقیقه بسیار زیاد بود؛ کمی بعد دوباره امتحان کنید."},
    // The server's own state.
    RefusalEntry{R::ServerError, 500, "خطای سرور؛ دوباره امتحان کنید."},
    RefusalEntry{R::Stopping, 503, "سرور در حال توقف است؛ کمی بعد دوباره امتحان کنید."},
    RefusalEntry{R::StoreUnavailable, 503, "پایگاه داده در دسترس نیست؛ کمی بعد دوباره امتحان کنید."},
    RefusalEntry{R::StoreBusy, 503, "سرور پرکار است؛ کمی بعد دوباره امتحان کنید."},
    // Accounts and names.
    RefusalEntry{R::SignedOut, 401, "نشست شما معتبر نیست؛ دوباره وارد شوید."},
    RefusalEntry{R::TooManySignUps, 429,
                 "از این نشانی حساب\u200cهای زیادی ساخته شده است؛ {} دقیقه دیگر دوباره امتحان کنید."},
    RefusalEntry{R::NameMissing, 400, "نام نمایشی را بنویسید."},
    RefusalEntry{R::NameTooLong, 400, "نام نمایشی حداکثر ۲۰ نویسه است."},
    RefusalEntry{R::NameBadCharacters, 400, "نام نمایشی نویسه\u200cهای نامعتبر دارد."},
    RefusalEntry{R::NameBlank, 400, "نام نمایشی نمی\u200cتواند خالی باشد."},
    RefusalEntry{R::NameUnseenCharacters, 400, "نام نمایشی نویسه\u200cهای نامرئی یا جهت\u200cدار دارد."},
    RefusalEntry{R::NameTooManyMarks, 400, "نام نمایشی روی یک حرف بیش از سه اعراب دارد."},
    RefusalEntry{R::NameNothingVisible, 400, "نام نمایشی باید دست\u200cکم یک حرف، رقم یا نشانه داشته باشد."},
    // Rooms.
    RefusalEntry{R::BadRoomId, 400, "شناسه اتاق نامعتبر است."},
    RefusalEntry{R::CodeMissing, 400, "کد و رمز اتاق را بنویسید."},
    RefusalEntry{R::BadMode, 400, "حالت بازی باید «quick» (سریع) یا «classic» (کلاسیک) باشد."},
    RefusalEntry{R::BadFee, 400, "ورودی بازی باید ۰، ۱۰ یا ۲۵ سکه باشد."},
    RefusalEntry{R::BadPublic, 400, "مقدار «public» باید true یا false باشد."},
    RefusalEntry{
        R::PublicNotHere, 400,
        "بازی عمومی را با «پیدا کردن بازی عمومی» شروع کنید؛ اینجا فقط اتاق خصوصی ساخته می\u200cشود."},
    RefusalEntry{R::NoRoom, 404, "این اتاق پیدا نشد یا شما عضو آن نیستید."},
    RefusalEntry{R::WrongCode, 403, "کد یا رمز اتاق درست نیست."},
    RefusalEntry{R::TooManyGuesses, 429, "تلاش\u200cهای ناموفق زیاد بود؛ {} دقیقه دیگر دوباره امتحان کنید."},
    RefusalEntry{R::TooManyRooms, 429,
                 "در یک دقیقه اتاق\u200cهای زیادی باز کردید؛ {} ثانیه دیگر دوباره امتحان کنید."},
    RefusalEntry{R::InAnotherGame, 409, "شما هنوز در یک بازی دیگر هستید؛ اول از آن خارج شوید."},
    RefusalEntry{R::TooFewCoins, 409, "سکه\u200cهای شما برای ورودی این بازی کافی نیست."},
    RefusalEntry{R::MemberTooFewCoins, 409, "سکه\u200cهای «{}» برای ورودی این بازی کافی نیست."},
    RefusalEntry{R::NotInLobby, 409, "این بازی شروع شده یا تمام شده است."},
    RefusalEntry{R::RoomFull, 409, "این اتاق پر است."},
    RefusalEntry{R::AlreadyStarted, 409, "این بازی پیش\u200cتر شروع شده است."},
    RefusalEntry{R::HostOnly, 403, "فقط میزبان می\u200cتواند بازی را شروع کند."},
    RefusalEntry{R::TooFewPlayers, 409, "برای شروع بازی دست\u200cکم دو بازیکن لازم است."},
    RefusalEntry{R::NotPlaying, 409, "این بازی در جریان نیست."},
    RefusalEntry{R::BadAction, 400, "کار بازی نامعتبر است."},
    RefusalEntry{R::ActionRefused, 409, "این کار اکنون ممکن نیست."},
    // The wallet.
    RefusalEntry{R::DailyTaken, 409, "هدیه امروز را گرفته\u200cاید؛ هدیه بعدی {} دیگر."},
};

// Counts rows only, taking DailyTaken as the last kind: with values from 0, the last value plus
// one is the number of kinds. A kind added after it must be named here instead. Two rows in
// swapped order still pass; the assert in RefusalOf is what notices those.
static_assert(kTable.size() == static_cast<size_t>(Refusal::DailyTaken) + 1, "a kind without a row");

// Marks where a detail goes. Fail replaces the first one it finds, so a row's text holds at most
// one.
constexpr std::string_view kSlot = "{}";

}  // namespace

// The span views the constant table, which lives as long as the program, so callers may keep it.
std::span<const RefusalEntry> Refusals() {
    return kTable;
}

const RefusalEntry& RefusalOf(Refusal kind) {
    const size_t i = static_cast<size_t>(kind);
    // Gone in a build with NDEBUG, where the index is used as it is.
    assert(i < kTable.size() && kTable[i].kind == kind);
    return kTable[i];
}

// For kinds whose text is complete as it stands. A text with a slot trips the assert, since the
// client would otherwise be shown a bare "{}".
Failure Fail(Refusal kind) {
    const RefusalEntry& entry = RefusalOf(kind);
    assert(entry.text.find(kSlot) == std::string_view::npos && "this kind takes a detail");
    return Failure{entry.status, std::string(entry.text)};
}

Failure Fail(Refusal kind, std::string_view detail) {
    const RefusalEntry& entry = RefusalOf(kind);
    const size_t slot = entry.text.find(kSlot);
    assert(slot != std::string_view::npos && "this kind takes no detail");
    // With asserts off, a text without a slot goes out whole and the detail is dropped. Going on
    // would garble it: npos + 2 wraps round to 1, so the text would be followed by the detail and
    // then by itself again from its second byte.
    if (slot == std::string_view::npos) return Failure{entry.status, std::string(entry.text)};
    std::string text;
    // Two bytes more than needed, as the slot itself is not copied; the appends below then need no
    // second allocation.
    text.reserve(entry.text.size() + detail.size());
    text.append(entry.text.substr(0, slot)).append(detail).append(entry.text.substr(slot + kSlot.size()));
    return Failure{entry.status, std::move(text)};
}

// For rows that carry the unit themselves: a 2 for TooManySignUps lands before the word for
// minutes, so the caller must already have converted to that row's unit.
Failure Fail(Refusal kind, int64_t number) {
    return Fail(kind, text::persian::Digits(number));
}

// The engine's own words replace the row's text, but the status stays that of ActionRefused, 409,
// whatever the engine says.
Failure RulesRefusal(std::string_view engineText) {
    // An empty text falls back to the row's, so the client has something to show.
    if (engineText.empty()) return Fail(Refusal::ActionRefused);
    return Failure{RefusalOf(Refusal::ActionRefused).status, std::string(engineText)};
}

// Words a wait with its units included, as suits a text whose slot has no unit after it, such as
// DailyTaken's. It expects whole minutes, not negative: 59 stays in minutes, and 60 becomes one
// hour.
std::string WaitText(int64_t minutes) {
    if (minutes < 60) return text::persian::Digits(minutes) + " دقیقه";
    std::string text = text::persian::Digits(minutes / 60) + " ساعت";
    // Full hours leave the minutes out: 120 gives two hours alone, while 125 gives two hours and,
    // from 125 % 60, five minutes.
    if (minutes % 60) text += " و " + text::persian::Digits(minutes % 60) + " دقیقه";
    return text;
}

}  // namespace server
