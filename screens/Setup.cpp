// The dialogs that start a game: solo, public matchmaking, a private room to create or to join.
#include <string>
#include <string_view>

#include "app/App.h"
#include "text/Persian.h"
#include "text/WhiteSpace.h"
#include "ui/Text.h"  // TextField.h needs the complete Text
#include "ui/TextField.h"

namespace app {

void App::SoloDialog() {
    Modal("بازی تک\u200cنفره");
    ui::Node* o = stage_.overlay.Get();
    Label(o,
          "رقابت با دو بازیکن رایانه\u200cای\n"
          "تمرین رایگان؛ بدون ورودی و جایزه سکه\n"
          "برای بازی اتصال اینترنت لازم است.",
          70, 230, 800, 220, 30, theme_.muted, ui::Align::MiddleCenter);
    // The solo buttons name their own mode and leave the remembered one alone.
    auto solo = [this](const char* soloMode) {
        CloseModal();
        Json payload = Json::object();
        payload["mode"] = soloMode;
        Send("/api/solo", payload, [this](const Json& s) { Apply(s); });
    };
    Button(
        o, "شروع سریع • ۴۰ نوبت", 70, 530, 800, 100, [solo] { solo("quick"); }, true);
    Button(o, "شروع کلاسیک • ۲۰۰ نوبت", 70, 670, 800, 100, [solo] { solo("classic"); });
}

void App::ModeDialog(bool matchmaking) {
    Modal(matchmaking ? "بازی عمومی" : "حالت بازی");
    ui::Node* o = stage_.overlay.Get();
    Label(o, "حالت سریع: ۴۰ نوبت\nحالت کلاسیک: تا ۲۰۰ نوبت\nبرنده: آخرین بازیکن یا بیشترین دارایی", 70, 230,
          800, 220, 31, theme_.muted, ui::Align::MiddleCenter);
    auto choose = [this, matchmaking](const char* chosen) {
        mode_ = chosen;
        CloseModal();
        if (matchmaking) {
            Match();
        } else {
            CreateDialog();
        }
    };
    Button(
        o, "سریع", 70, 510, 800, 100, [choose] { choose("quick"); }, true);
    Button(o, "کلاسیک", 70, 650, 800, 100, [choose] { choose("classic"); });
}

void App::Match() {
    Json payload = Json::object();
    payload["mode"] = mode_;
    Send("/api/match", payload, [this](const Json& s) { Apply(s); });
}

void App::CreateDialog() {
    Modal("میز اختصاصی شما");
    ui::Node* o = stage_.overlay.Get();
    Label(o, std::string("حالت: ") + (mode_ == "quick" ? "سریع" : "کلاسیک"), 70, 210, 800, 70, 34, theme_.ink,
          ui::Align::MiddleCenter);
    Button(o, "تغییر حالت", 70, 310, 800, 85, [this] { ModeDialog(false); });
    Label(o, "ورودی هر نفر: " + text::persian::Digits(fee_) + " سکه\nتمام ورودی\u200cها جایزه برنده است.", 70,
          430, 800, 130, 30, theme_.gold, ui::Align::MiddleCenter);
    // A fee button rebuilds the dialog; only the gold line above shows the choice.
    auto choose = [this](int32_t chosen) {
        fee_ = chosen;
        CreateDialog();
    };
    Button(o, "تمرینی • رایگان", 70, 610, 800, 85, [choose] { choose(0); });
    Button(o, "دوستانه • ۱۰ سکه", 70, 720, 800, 85, [choose] { choose(10); });
    Button(o, "حرفه\u200cای • ۲۵ سکه", 70, 830, 800, 85, [choose] { choose(25); });
    Button(
        o, "ساخت اتاق", 70, 1020, 800, 110,
        [this] {
            CloseModal();
            Json payload = Json::object();
            payload["mode"] = mode_;
            payload["fee"] = fee_;
            payload["public"] = false;
            Send("/api/rooms", payload, [this](const Json& s) { Apply(s); });
        },
        true);
}

void App::JoinDialog() {
    Modal("به دوستانت بپیوند");
    ui::Node* o = stage_.overlay.Get();
    Label(o, "کد اتاق", 70, 240, 800, 65, 28, theme_.muted, ui::Align::MiddleCenter);
    ui::TextField* code = Input(o, 70, 325, 800, 100, "کد هشت\u200cحرفی", true);
    Label(o, "رمز اتاق", 70, 470, 800, 65, 28, theme_.muted, ui::Align::MiddleCenter);
    ui::TextField* pass = Input(o, 70, 550, 800, 100, "رمز شش\u200cرقمی", true);
    if (pass) pass->SetKeyboard(ui::Keyboard::NumberPad);
    // The fields are held through their frames, which read as absent once the dialog is gone.
    ui::Handle<ui::Node> codeFrame(code ? code->GetNode() : nullptr);
    ui::Handle<ui::Node> passFrame(pass ? pass->GetNode() : nullptr);
    Button(
        o, "پیوستن", 70, 770, 800, 110,
        [this, codeFrame, passFrame] {
            // Length and characters are the server's to judge; only blanks at the ends go, and
            // digits typed on a Persian keyboard are sent as ASCII.
            const std::string roomCode(text::Trim(ui::TypedText(codeFrame).value_or("")));
            const std::string password =
                text::persian::LatinDigits(text::Trim(ui::TypedText(passFrame).value_or("")));
            CloseModal();
            Json payload = Json::object();
            payload["roomId"] = roomCode;
            payload["password"] = password;
            Send("/api/join", payload, [this](const Json& s) { Apply(s); });
        },
        true);
}

}  // namespace app
