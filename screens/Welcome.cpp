// The sign-up screen of a device without a session, and the connection settings dialog.
#include <memory>
#include <string>

#include "app/App.h"
#include "platform/Settings.h"
#include "platform/Url.h"
#include "ui/Node.h"
#include "ui/TextField.h"

namespace {

// Unicode white space, as a blank name or the ends of an address are judged.
bool IsSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point at s[i] and its length in bytes; a malformed byte reads as U+FFFD, one byte long.
char32_t At(const std::string& s, size_t i, size_t& length) {
    const auto c = static_cast<unsigned char>(s[i]);
    length = 1;
    if (c < 0x80) return c;
    const int need = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (need == 0 || i + need >= s.size()) return 0xFFFD;
    char32_t cp = c & (0x7F >> (need + 1));
    for (int k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (b & 0x3F);
    }
    length = need + 1;
    return cp;
}

bool IsBlank(const std::string& s) {
    for (size_t i = 0, n = 0; i < s.size(); i += n)
        if (!IsSpace(At(s, i, n))) return false;
    return true;
}

std::string Trim(const std::string& s) {
    size_t begin = s.size(), end = 0;
    for (size_t i = 0, n = 0; i < s.size(); i += n) {
        if (!IsSpace(At(s, i, n))) {
            if (begin == s.size()) begin = i;
            end = i + n;
        }
    }
    return begin >= end ? std::string() : s.substr(begin, end - begin);
}

}  // namespace

void App::Welcome() {
    // 1.
    Clear();
    screen = "welcome";
    ui::Node* p = page.Get();

    // 2. The screen, top to bottom.
    Label(p, "به ولمورا خوش آمدید", 60, 140, 960, 90, 55, gold, ui::Align::MiddleCenter);
    Art(p, 80, 300, 920, 550);
    Label(p, "نام شما در شهر", 80, 890, 920, 70, 32, ink, ui::Align::MiddleCenter);
    ui::TextField* name = Input(p, 100, 985, 880, 100, "نام بازیکن", false);
    name->SetCharacterLimit(20);
    ui::Handle<ui::Node> nameNode(name->GetNode());
    Button(
        p, "ورود به شهر • ۱۰۰ سکه هدیه", 100, 1130, 880, 112,
        [this, nameNode] {
            ui::Node* node = nameNode.Get();
            auto* field = node ? node->Get<ui::TextField>() : nullptr;
            if (!field) return;
            // The name goes exactly as typed, blanks around it included; a blank one is refused.
            const std::string typed = field->GetText();
            if (IsBlank(typed)) {
                Toast("نام خود را وارد کنید.");
                return;
            }
            Json body = Json::object();
            body["name"] = typed;
            Send("/api/auth/guest", std::move(body), [this](const Json& answer) {
                token = S(&answer, "token");
                GetServices().settings->Set("session", token);
                GetServices().settings->Flush();
                RefreshHome();
            });
        },
        true, true);
    Button(
        p, "تنظیم آدرس سرور", 100, 1300, 880, 90, [this] { Settings(); }, false, true);
    Label(p,
          "با ورود، یک حساب مهمان روی این دستگاه ساخته می\u200cشود.\n"
          "سکه\u200cها فقط اعتبار مجازی بازی هستند.",
          80, 1510, 920, 130, 27, muted, ui::Align::MiddleCenter);
}

void App::Settings() {
    // 1. The modal brings its title and its back button.
    Modal("تنظیمات اتصال");
    ui::Node* d = overlay.Get();

    // 2. The dialog, top to bottom.
    Label(d, "آدرس سرور بازی", 70, 250, 800, 70, 32, ink, ui::Align::MiddleCenter);
    ui::TextField* url = Input(d, 70, 360, 800, 105, "https://velmora.example.com", true);
    url->SetText(endpoint);
    ui::Handle<ui::Node> urlNode(url->GetNode());
    Label(d,
          "برای دستگاه واقعی، آدرس سرور قابل دسترس لازم است.\n"
          "تغییر سرور، نشست مهمان این دستگاه را پاک می\u200cکند.",
          70, 550, 800, 160, 27, muted, ui::Align::MiddleCenter);
    Button(
        d, "ذخیره و اتصال", 70, 850, 800, 110,
        [this, urlNode] {
            ui::Node* node = urlNode.Get();
            auto* field = node ? node->Get<ui::TextField>() : nullptr;
            if (!field) return;
            // 1., 2. A trimmed, absolute http or https address, or nothing changes.
            const std::string address = Trim(field->GetText());
            if (!platform::ParseServerAddress(address)) {
                Toast("آدرس معتبر وارد کنید.");
                return;
            }
            // 3. Stored without trailing slashes.
            endpoint = platform::BaseAddress(address);
            auto* store = GetServices().settings;
            store->Set("server", endpoint);
            // 4. An account belongs to one server: the session goes.
            token = "";
            store->Delete("session");
            store->Flush();
            // 5.
            roomId = "";
            state.reset();
            room.reset();
            // 6.
            CloseModal();
            Welcome();
        },
        true, true);
}
