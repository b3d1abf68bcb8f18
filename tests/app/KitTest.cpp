// The interface kit: colours, labels, buttons and their feedback, inputs, modals, toasts, headers,
// the loading page and the city picture.
#include <gtest/gtest.h>

#include <cmath>

#include "app/InteractionFeedback.h"
#include "tests/support/AppFixture.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/Text.h"
#include "ui/TextField.h"

using namespace testing_support;

namespace {
// Builds interface pieces through the app's own calls on an emptied page, then checks them from
// outside: places in design units, colours, texts, and what simulated taps, keys and frames do to
// them. Most tests start from a Kit, so a search by label or node name finds what the test itself
// added. Time passes only through the fixture's frames or a direct Update, which is why a frame
// often stands between an action and its check. Colours are compared channel by channel with a
// small tolerance, because they are floats derived from bytes.
void ExpectColor(ui::Color got, ui::Color want, const char* what = "") {
    EXPECT_NEAR(got.r, want.r, 1e-4) << what;
    EXPECT_NEAR(got.g, want.g, 1e-4) << what;
    EXPECT_NEAR(got.b, want.b, 1e-4) << what;
    EXPECT_NEAR(got.a, want.a, 1e-4) << what;
}

// A signed-out app on its sign-up screen, with an empty page to build on.
struct Kit {
    AppFixture f;
    // The frames come before Clear so that the screen built at the start is removed and does not
    // mix with the test's own nodes.
    Kit() {
        f.Frames(2);
        f.app().Clear();
    }
    App& app() { return f.app(); }
    // Looked up on each call, because building a screen can replace the page node; a pointer kept
    // across that would be stale.
    ui::Node* page() { return f.app().GetStage().page.Get(); }
};
}  // namespace

TEST(Kit, HexReadsSixDigitColourTexts) {
    ExpectColor(App::Hex("#EACB83"), {234 / 255.f, 203 / 255.f, 131 / 255.f, 1});
    ExpectColor(App::Hex("#000000"), {0, 0, 0, 1});
    // A refused text gives transparent black instead of an error. Eight digits are refused too, so
    // alpha cannot be given in the text.
    for (const char* bad : {"", "EACB83", "#EACB8", "#GGGGGG", "#EACB8300"})
        ExpectColor(App::Hex(bad), {0, 0, 0, 0}, bad);
}

TEST(Kit, RectAndPanelPlaceInDesignUnits) {
    Kit k;
    ui::Node* r = k.app().Rect("Box", k.page(), 60, 100, 200, 50);
    ui::RectF d = k.f.DesignRect(r);
    EXPECT_FLOAT_EQ(d.x, 60);
    EXPECT_FLOAT_EQ(d.y, 100);
    EXPECT_FLOAT_EQ(d.w, 200);
    EXPECT_FLOAT_EQ(d.h, 50);
    EXPECT_EQ(r->Name(), "Box");
    auto* panel = dynamic_cast<ui::Image*>(k.app().Panel(r, 10, 10, 20, 2, App::Hex("#28505A")));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Name(), "Panel");
    EXPECT_EQ(panel->GetSprite().bitmap, k.app().GetTheme().rounded.bitmap);
    ExpectColor(panel->GetColor(), App::Hex("#28505A"));
    EXPECT_TRUE(panel->RaycastTarget());  // a panel stops taps
    // Children are placed from their parent's corner, while DesignRect answers in page units: 60
    // for the box plus 10 for the panel is 70.
    EXPECT_FLOAT_EQ(k.f.DesignRect(panel).x, 70);
}

TEST(Kit, LabelShapesFitsAndLetsTapsThrough) {
    Kit k;
    ui::Text* t = k.app().Label(k.page(), "سلام <b>دنیا</b>", 0, 0, 600, 80, 48, k.app().GetTheme().ink,
                                ui::Align::MiddleRight);
    EXPECT_EQ(t->Name(), "سلام <b>دنیا</b>");
    EXPECT_EQ(t->SourceText(), "سلام <b>دنیا</b>");
    EXPECT_NE(t->GetText(), t->SourceText());  // presentation forms in visual order
    EXPECT_FALSE(t->RaycastTarget());
    EXPECT_EQ(t->ResolvedFontSize(), 48);
    // The size asked for, and the size reached when the text cannot fit. In these cases a label
    // gives up at most eight units and stops at 10: 48 goes to 40 and 31 to 23, but 14 would reach
    // 6 and is held at 10.
    struct Case {
        int size;
        int smallest;
    } cases[] = {{48, 40}, {14, 10}, {12, 10}, {31, 23}};
    const std::string tooLong(400, 'W');
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        ui::Text* l = k.app().Label(k.page(), tooLong, 0, 0, 200, 40, c.size, k.app().GetTheme().ink,
                                    ui::Align::MiddleCenter);
        EXPECT_EQ(l->ResolvedFontSize(), c.smallest) << c.size;
        // A single letter has ample room in the taller box, so the label must keep the size it was
        // asked for; shrinking is only for text that does not fit.
        ui::Text* s = k.app().Label(k.page(), "a", 0, 0, 200, 200, c.size, k.app().GetTheme().ink,
                                    ui::Align::MiddleCenter);
        EXPECT_EQ(s->ResolvedFontSize(), c.size) << c.size;
    }
}

TEST(Kit, ButtonColoursAndTitle) {
    Kit k;
    App& app = k.app();
    int clicks = 0;
    app.Button(
        k.page(), "اصلی", 100, 100, 400, 100, [&] { ++clicks; }, true);
    app.Button(k.page(), "فرعی", 100, 300, 400, 100, [&] { ++clicks; });
    k.f.Frames(1);
    auto primary = k.f.FindButton("اصلی");
    auto secondary = k.f.FindButton("فرعی");
    ASSERT_NE(primary.node, nullptr);
    ASSERT_NE(secondary.node, nullptr);
    ExpectColor(static_cast<ui::Image*>(primary.node)->GetColor(), app.GetTheme().gold, "primary fill");
    ExpectColor(static_cast<ui::Image*>(secondary.node)->GetColor(), App::Hex("#214952"), "secondary fill");
    ui::Text* pl = k.f.FindLabel("اصلی");
    ui::Text* sl = k.f.FindLabel("فرعی");
    ExpectColor(pl->GetColor(), app.GetTheme().bg, "primary label");
    ExpectColor(sl->GetColor(), app.GetTheme().ink, "secondary label");
    EXPECT_EQ(pl->FontSize(), 31);
    // The label is inset from the button by 20 at each side and 5 above and below: 100 + 20 = 120
    // and 400 - 40 = 360 across, 100 + 5 = 105 and 100 - 10 = 90 down.
    ui::RectF lr = k.f.DesignRect(pl);
    EXPECT_FLOAT_EQ(lr.x, 120);
    EXPECT_FLOAT_EQ(lr.y, 105);
    EXPECT_FLOAT_EQ(lr.w, 360);
    EXPECT_FLOAT_EQ(lr.h, 90);
    EXPECT_EQ(pl->GetAlign(), ui::Align::MiddleCenter);
    ExpectColor(primary.button->highlightedTint, App::Hex("#F7E5B2"));
    ExpectColor(primary.button->pressedTint, App::Hex("#B4CBBE"));
    ExpectColor(primary.button->normalTint, {1, 1, 1, 1});
    ASSERT_NE(primary.node->Get<app::InteractionFeedback>(), nullptr);
    // A tap on the label reaches the button.
    EXPECT_TRUE(k.f.Tap("اصلی"));
    EXPECT_EQ(clicks, 1);
}

TEST(Kit, DisabledButtonIsTintedDoesNothingAndDoesNotShrink) {
    Kit k;
    int clicks = 0;
    k.app().Button(
        k.page(), "غیرفعال", 100, 100, 400, 100, [&] { ++clicks; }, false, false);
    auto b = k.f.FindButton("غیرفعال");
    ASSERT_NE(b.node, nullptr);
    EXPECT_FALSE(b.Interactable());
    // Checked before a frame as well as after one, so the disabled look may not depend on an
    // update having run; otherwise the button could show in its normal colours first.
    ExpectColor(static_cast<ui::Image*>(b.node)->StateTint(), {0.55f, 0.55f, 0.55f, 0.6f}, "before a frame");
    k.f.Frames(1);
    ExpectColor(static_cast<ui::Image*>(b.node)->StateTint(), {0.55f, 0.55f, 0.55f, 0.6f}, "after a frame");
    const ui::Vec2 c = {b.node->WorldRect().x + 200, b.node->WorldRect().y + 50};
    k.f.scene->PointerDown(c);
    k.f.Frames(10);
    // Ten frames are more than the six in which an enabled button shrinks to about 0.968, so a
    // scale of 1 means the press was ignored, not that it had too little time to show.
    EXPECT_FLOAT_EQ(b.node->Scale().x, 1);
    k.f.scene->PointerUp(c);
    EXPECT_EQ(clicks, 0);
}

TEST(Kit, PressFeedbackEasesFrameRateIndependently) {
    Kit k;
    k.app().Button(
        k.page(), "فشار", 100, 100, 400, 100, [] {}, true);
    auto b = k.f.FindButton("فشار");
    const ui::Vec2 c = {b.node->WorldRect().x + 200, b.node->WorldRect().y + 50};
    k.f.scene->PointerDown(c);
    k.f.Frames(6);  // 0.1 s
    // The scale closes in on 0.965 exponentially, at 24 per second: after 0.1 s the part of the
    // gap still open is exp(-2.4), about 0.091, which gives 1 - 0.035 * 0.909 = 0.968. Such
    // factors multiply, so six short frames end where one frame of 0.1 s would.
    EXPECT_NEAR(b.node->Scale().x, 1 - 0.035 * (1 - std::exp(-2.4)), 1e-4);
    EXPECT_NEAR(b.node->Scale().x, 0.968, 5e-4);
    EXPECT_FLOAT_EQ(b.node->Scale().x, b.node->Scale().y);
    // The pointer leaves: back towards 1 in the same way.
    k.f.scene->PointerMove({5, 5});
    k.f.Frames(6);
    // The gap to 1 is 0.032 when the pointer leaves, and the same factor of 0.091 cuts it to about
    // 0.003, a scale near 0.997.
    EXPECT_NEAR(b.node->Scale().x, 1 - (1 - 0.968) * std::exp(-2.4), 5e-4);

    // One long frame completes the motion; a zero frame leaves it.
    auto* fb = b.node->Get<app::InteractionFeedback>();
    // Setting the target by hand and calling Update directly leaves the pointer out of it, so the
    // step length is the only thing that varies.
    fb->target = {0.965f, 0.965f};
    fb->Update(1.0);
    EXPECT_NEAR(b.node->Scale().x, 0.965, 1e-6);
    fb->target = {1, 1};
    // With no time passed the whole gap stays open, so the scale keeps 0.965 although the target
    // is already 1.
    fb->Update(0.0);
    EXPECT_NEAR(b.node->Scale().x, 0.965, 1e-6);
}

TEST(Kit, InputTextAreaLimitAndPreview) {
    Kit k;
    App& app = k.app();
    ui::TextField* ltr = app.Input(k.page(), 100, 100, 800, 100, "آدرس", true);
    ASSERT_NE(ltr->TextComponent(), nullptr);
    ui::RectF area = k.f.DesignRect(ltr->TextComponent());
    // The text area is inset by 22 at each side and 8 above and below: 100 + 22 = 122 and 800 - 44
    // = 756, 100 + 8 = 108 and 100 - 16 = 84.
    EXPECT_FLOAT_EQ(area.x, 122);
    EXPECT_FLOAT_EQ(area.y, 108);
    EXPECT_FLOAT_EQ(area.w, 756);
    EXPECT_FLOAT_EQ(area.h, 84);
    EXPECT_EQ(ltr->TextComponent()->GetAlign(), ui::Align::MiddleLeft);
    EXPECT_EQ(ltr->CharacterLimit(), 150);
    ExpectColor(static_cast<ui::Image*>(ltr->GetNode())->GetColor(), App::Hex("#0A2B34"));
    ASSERT_TRUE(k.f.TapField("آدرس"));
    ASSERT_TRUE(k.f.Type("http://سرور/۱۲"));
    EXPECT_EQ(ltr->GetText(), "http://سرور/۱۲");
    EXPECT_EQ(ltr->TextComponent()->GetText(), "http://سرور/۱۲");  // never shaped or reordered
    // Emptied first, so that the limit is counted from zero. The field still has the focus from
    // the tap above, and typing goes on without another one.
    ltr->SetText("");
    k.f.Type(std::string(151, 'x'));  // the 151st character is refused
    EXPECT_EQ(ltr->GetText(), std::string(150, 'x'));

    ui::TextField* rtl = app.Input(k.page(), 100, 300, 800, 100, "نام", false);
    // The raw text is kept but made transparent, since the shaped preview is what the player
    // reads. The caret has its own colour and must stay visible.
    ExpectColor(rtl->TextComponent()->GetColor(), {0, 0, 0, 0});
    ExpectColor(rtl->CaretColor(), app.GetTheme().ink);
    ASSERT_TRUE(k.f.TapField("نام"));
    k.f.Type("سارا");
    // The preview is the last label of the frame: shaped, right-aligned, over the hidden raw text.
    ui::Text* preview = nullptr;
    for (auto& child : rtl->GetNode()->Children())
        if (auto* t = dynamic_cast<ui::Text*>(child.get())) preview = t;
    ASSERT_NE(preview, nullptr);
    // The loop keeps the last text child it meets, so this makes sure it found the preview and not
    // the raw text component.
    EXPECT_NE(preview, rtl->TextComponent());
    EXPECT_EQ(preview->SourceText(), "سارا");
    EXPECT_NE(preview->GetText(), "سارا");
    EXPECT_EQ(preview->GetAlign(), ui::Align::MiddleRight);
    EXPECT_EQ(rtl->GetText(), "سارا");
    // Backspace removes the last letter in typing order, not the one at an edge of the shaped
    // text, and the preview has to follow.
    k.f.Key(ui::Key::Backspace);
    EXPECT_EQ(preview->SourceText(), "سار");
}

TEST(Kit, OneModalAtATimeAndItsBackButton) {
    Kit k;
    App& app = k.app();
    app.Modal("اول");
    // This button sits in the very dialog its callback replaces, so opening the second one must
    // cope with a tap still being handled inside the first.
    app.Button(app.GetStage().overlay.Get(), "دومی", 100, 400, 800, 100, [&] { app.Modal("دوم"); });
    ASSERT_TRUE(k.f.Tap("دومی"));
    k.f.Frames(1);
    EXPECT_EQ(k.f.FindLabel("اول"), nullptr);
    EXPECT_NE(k.f.FindLabel("دوم"), nullptr);
    EXPECT_EQ(k.f.Buttons().size(), 1u);  // the page is empty; one back button
    ui::RectF panel = k.f.DesignRect(app.GetStage().overlay.Get());
    EXPECT_FLOAT_EQ(panel.x, 40);
    EXPECT_FLOAT_EQ(panel.y, 250);
    EXPECT_FLOAT_EQ(panel.w, 1000);
    EXPECT_FLOAT_EQ(panel.h, 1430);
    EXPECT_EQ(app.GetStage().modalRoot->SortingOrder(), 10);
    // The backdrop swallows taps that miss the dialog.
    int pageTaps = 0;
    app.Button(k.page(), "زیر", 0, 0, 1080, 200, [&] { ++pageTaps; });
    // The button covers y 0 to 200 and the dialog starts at 250, so it is the backdrop that stops
    // this tap, not the panel.
    EXPECT_FALSE(k.f.Tap("زیر"));
    EXPECT_EQ(pageTaps, 0);
    // Back before any state document: the sign-up screen.
    ASSERT_TRUE(k.f.Tap("بازگشت"));
    k.f.Frames(1);
    EXPECT_FALSE(k.f.ModalOpen());
    EXPECT_EQ(app.GetDocuments().screen, "welcome");
    // With a state document: Render.
    k.f.ApplyState(AppFixture::HomeDocument());
    app.Modal("سوم");
    const ui::Node* before = app.GetStage().page.Get();
    ASSERT_TRUE(k.f.Tap("بازگشت"));
    k.f.Frames(1);
    EXPECT_EQ(app.GetDocuments().screen, "home");
    EXPECT_NE(app.GetStage().page.Get(), before);  // the home screen was built again
    app.CloseModal();                              // with none open: harmless
    EXPECT_FALSE(app.GetStage().overlay);
}

TEST(Kit, ToastsReplaceEachOtherAndLiveFiveSeconds) {
    Kit k;
    App& app = k.app();
    app.Toast("یک");
    EXPECT_EQ(k.f.ToastText(), "یک");
    ui::Node* first = app.GetStage().toast->Parent();
    // Toasts sort at 20 and dialogs at 10, so a message shows above an open dialog.
    EXPECT_EQ(first->SortingOrder(), 20);
    EXPECT_FALSE(first->LayerHitTesting());
    k.f.Seconds(1);
    app.Toast("دو");
    k.f.Frames(1);
    EXPECT_EQ(k.f.LabelsContaining("یک").size(), 0u);
    EXPECT_EQ(k.f.ToastText(), "دو");
    k.f.Seconds(3.9);
    app.Clear();  // a screen change keeps it
    EXPECT_EQ(k.f.ToastText(), "دو");
    // The second toast is now about 4.92 s old, just under its five seconds. The first would have
    // run out almost a second ago, so its end must not take the second one down. The next 0.2 s
    // passes the limit.
    k.f.Seconds(1.0);
    EXPECT_EQ(k.f.ToastText(), "دو");
    k.f.Seconds(0.2);
    EXPECT_EQ(k.f.ToastText(), "");
    EXPECT_TRUE(k.f.LabelsContaining("دو").empty());
}

TEST(Kit, ToastOverAModalLetsTapsThrough) {
    Kit k;
    App& app = k.app();
    app.Modal("پنجره");
    int taps = 0;
    app.Button(app.GetStage().overlay.Get(), "زیر پیام", 0, 0, 1000, 200,
               [&] { ++taps; });  // under the toast at (40, 40)
    app.Toast("پیام");
    EXPECT_TRUE(k.f.Tap("زیر پیام"));
    EXPECT_EQ(taps, 1);
}

TEST(Kit, HeaderOnThePage) {
    Kit k;
    k.app().Header("عنوان", "زیرعنوان");
    ui::Text* title = k.f.FindLabel("عنوان");
    ui::Text* subtitle = k.f.FindLabel("زیرعنوان");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(title->FontSize(), 48);
    EXPECT_EQ(subtitle->FontSize(), 24);
    EXPECT_EQ(title->GetAlign(), ui::Align::MiddleRight);
    EXPECT_FLOAT_EQ(k.f.DesignRect(subtitle).y, 139);
    bool divider = false;
    // Panels share one name, so the divider has to be recognised by its exact place and size.
    for (ui::Node* n : k.f.FindNodes("Panel")) {
        ui::RectF r = k.f.DesignRect(n);
        divider |= r.x == 45 && r.y == 213 && r.w == 990 && r.h == 2;
    }
    EXPECT_TRUE(divider);
}

TEST(Kit, LoadingFillAndPercentage) {
    // The bar is 880 wide when full, so 0.15 gives 132 and 0.4 gives 352. The percentage is cut,
    // not rounded: 0.999 fills 879.12 but still reads 99.
    struct Case {
        float value;
        float fill;
        const char* percent;
    } cases[] = {
        {0.15f, 132, "۱۵٪"}, {1, 880, "۱۰۰٪"}, {0, 0, "۰٪"}, {0.4f, 352, "۴۰٪"}, {0.999f, 879.12f, "۹۹٪"}};
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        Kit k;
        k.app().Loading(c.value, "پیام");
        EXPECT_NE(k.f.FindLabel(c.percent), nullptr) << c.percent;
        ui::Node* fill = nullptr;
        for (ui::Node* n : k.f.FindNodes("Panel")) {
            ui::RectF r = k.f.DesignRect(n);
            auto* img = static_cast<ui::Image*>(n);
            // The gold colour is checked along with the row, to tell the fill from any other panel
            // placed at the same height. At value 0 the fill must still exist, with no width.
            if (r.y == 1490 && img->GetColor().r == k.app().GetTheme().gold.r &&
                img->GetColor().g == k.app().GetTheme().gold.g)
                fill = n;
        }
        ASSERT_NE(fill, nullptr) << c.percent;
        EXPECT_NEAR(k.f.DesignRect(fill).w, c.fill, 0.01);
        EXPECT_NE(k.f.FindLabel("ولمورا"), nullptr);
        EXPECT_EQ(k.f.FindNodes("City illustration").size(), 1u);
    }
}

TEST(Kit, ArtDrawsTheCityOrFitsTheHeroOnThePage) {
    {
        Kit k;
        k.app().Art(k.page(), 60, 405, 960, 535);
        auto nodes = k.f.FindNodes("City illustration");
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_FALSE(nodes[0]->IsPointerTarget());
        EXPECT_FLOAT_EQ(k.f.DesignRect(nodes[0]).h, 535);
    }
    // The picture has to be in the options before the app is built, and Kit takes none, so its
    // steps are repeated here.
    FixtureOptions o;
    o.hero = std::make_shared<ui::Bitmap>(1000, 500);
    AppFixture f(o);
    f.Frames(2);
    App& app = f.app();
    app.Clear();
    app.Art(app.GetStage().page.Get(), 60, 405, 960, 535);
    auto hero = f.FindNodes("City artwork");
    ASSERT_EQ(hero.size(), 1u);
    ui::RectF r = f.DesignRect(hero[0]);
    EXPECT_FLOAT_EQ(r.x, 60);
    // A 1000 by 500 picture in a 960 by 535 box is limited by the width: it becomes 960 by 480,
    // and the spare 55 is split evenly, 405 + 27.5 = 432.5.
    EXPECT_FLOAT_EQ(r.y, 432.5f);
    EXPECT_FLOAT_EQ(r.w, 960);
    EXPECT_FLOAT_EQ(r.h, 480);
    EXPECT_FALSE(hero[0]->IsPointerTarget());
    // Anywhere but the page itself: the drawn city.
    ui::Node* box = app.Rect("Board", app.GetStage().page.Get(), 0, 0, 500, 500);
    app.Art(box, 10, 10, 300, 300);
    // The hero on the page goes by another name, so the one match is the city drawn in the box.
    EXPECT_EQ(f.FindNodes("City illustration").size(), 1u);
}
