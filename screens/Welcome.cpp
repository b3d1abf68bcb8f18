// The sign-up screen of a device without a session, and the connection settings dialog.
#include <memory>
#include <string>
#include <string_view>

#include "app/App.h"
#include "platform/Url.h"
#include "text/WhiteSpace.h"
#include "ui/Node.h"
#include "ui/TextField.h"

namespace app {

void App::Welcome() {
    Clear();
    docs_.screen = "welcome";
    ui::Node* p = stage_.page.Get();

    // The screen, top to bottom.
    Label(p, "به ولمورا خوش آمدید", 60, 140, 960, 90, 55, theme_.gold, ui::Align::MiddleCenter);
    Art(p, 80, 300, 920, 550);
    Label(p, "نام شما در شهر", 80, 890, 920, 70, 32, theme_.ink, ui::Align::MiddleCenter);
    ui::TextField* name = Input(p, 100, 985, 880, 100, "نام بازیکن", false);
    name->SetCharacterLimit(20);
    ui::Handle<ui::Node> nameNode(name->GetNode());
    Button(
        p, "ورود به شهر • ۱۰۰ سکه هدیه", 100, 1130, 880, 112,
        [this, nameNode] {
            const auto typed = ui::TypedText(nameNode);
            if (!typed) return;
            // The name goes exactly as typed, blanks around it included; a blank one is refused.
            if (text::IsBlank(*typed)) {
                Toast("نام خود را وارد کنید.");
                return;
            }
            Json body = Json::object();
            body["name"] = *typed;
            Send("/api/auth/guest", std::move(body), [this](const Json& answer) {
                SignIn(S(&answer, "token"));
                RefreshHome();
            });
        },
        true, true);
    Button(
        p, "تنظیم آدرس سرور", 100, 1300, 880, 90, [this] { ConnectionDialog(); }, false, true);
    Label(p,
          "با ورود، یک حساب مهمان روی این دستگاه ساخته می\u200cشود.\n"
          "سکه\u200cها فقط اعتبار مجازی بازی هستند.",
          80, 1510, 920, 130, 27, theme_.muted, ui::Align::MiddleCenter);
}

void App::ConnectionDialog() {
    // The modal brings its title and its back button.
    Modal("تنظیمات اتصال");
    ui::Node* d = stage_.overlay.Get();

    // The dialog, top to bottom.
    Label(d, "آدرس سرور بازی", 70, 250, 800, 70, 32, theme_.ink, ui::Align::MiddleCenter);
    ui::TextField* url = Input(d, 70, 360, 800, 105, "https://velmora.example.com", true);
    url->SetText(session_.endpoint);
    ui::Handle<ui::Node> urlNode(url->GetNode());
    Label(d,
          "برای دستگاه واقعی، آدرس سرور قابل دسترس لازم است.\n"
          "تغییر سرور، نشست مهمان این دستگاه را پاک می\u200cکند.",
          70, 550, 800, 160, 27, theme_.muted, ui::Align::MiddleCenter);
    Button(
        d, "ذخیره و اتصال", 70, 850, 800, 110,
        [this, urlNode] {
            const auto typed = ui::TypedText(urlNode);
            if (!typed) return;
            // A trimmed, absolute http or https address, or nothing changes.
            const std::string_view address = text::Trim(*typed);
            if (!platform::ParseServerAddress(address)) {
                Toast("آدرس معتبر وارد کنید.");
                return;
            }
            // An account belongs to one server: the session goes with the old one.
            UseServer(address);
            // The room and the documents belonged to the old server too.
            docs_.roomId = "";
            docs_.state.reset();
            docs_.room.reset();
            CloseModal();
            Welcome();
        },
        true, true);
}

}  // namespace app
