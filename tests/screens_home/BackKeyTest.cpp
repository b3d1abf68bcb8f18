// The desktop client's Escape, through the SDL host's own event path (headless): it is the back of
// a phone, but a field being edited takes it first, to end the editing.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/SdlHost.h"
#include "tests/screens_home/ScreensKit.h"

using namespace screens_home;

namespace {

void PressEscape() {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_ESCAPE;
    e.key.keysym.mod = KMOD_NONE;
    SDL_PushEvent(&e);
}

}  // namespace

TEST(BackKey, EscapeClosesTheDialogEndsEditingAndTwiceOnHomeEndsTheClient) {
    platform::HostOptions o;
    o.headless = true;
    std::string error;
    auto host = platform::SdlHost::Create(o, &error);
    ASSERT_TRUE(host) << error;
    auto f = Start(AppFixture::HomeDocument("Sara", 120));
    ASSERT_EQ(f->app().GetDocuments().screen, "home");
    // As the client wires it (app/main.cpp).
    host->onBack = [&] { return f->app().Back(); };

    // The connection settings, with their address field being edited: the first Escape ends the
    // editing only, the second closes the dialog.
    ASSERT_TRUE(f->Tap("تنظیمات"));
    f->Frames(1);
    ASSERT_TRUE(f->ModalOpen());
    ASSERT_TRUE(f->TapField("https://velmora.example.com"));
    PressEscape();
    EXPECT_TRUE(host->PumpEvents(*f->scene));
    EXPECT_EQ(f->scene->Focused(), nullptr);
    EXPECT_TRUE(f->ModalOpen());
    PressEscape();
    EXPECT_TRUE(host->PumpEvents(*f->scene));
    f->Frames(1);
    EXPECT_FALSE(f->ModalOpen());
    EXPECT_EQ(f->app().GetDocuments().screen, "home");

    // Home: the hint, then the client ends.
    PressEscape();
    EXPECT_TRUE(host->PumpEvents(*f->scene));
    EXPECT_EQ(f->ToastText(), "برای خروج، دوباره بزنید.");
    f->Frames(30);
    PressEscape();
    EXPECT_FALSE(host->PumpEvents(*f->scene));
}
