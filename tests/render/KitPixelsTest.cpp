// The kit on the real font, as the software renderer draws it: the loading page's title, the
// caret of the sign-up screen's right-to-left name field, and a dialog's dimming over the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/SdlHost.h"
#include "tests/support/AppFixture.h"
#include "ui/Scene.h"

using testing_support::AppFixture;

namespace {

struct Pixels {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

class KitPixels : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::HostOptions o;
        o.headless = true;
        std::string error;
        host_ = platform::SdlHost::Create(o, &error);
        ASSERT_TRUE(host_) << error;
    }
    Pixels Render(ui::Scene& scene) {
        Pixels p;
        host_->Render(scene);
        EXPECT_TRUE(host_->ReadPixels(&p.rgba, &p.w, &p.h));
        return p;
    }
    std::unique_ptr<platform::SdlHost> host_;
};

// The columns of a box (design units = pixels here) where two frames differ, as [first, last].
std::pair<int, int> ChangedColumns(const Pixels& a, const Pixels& b, int x0, int y0, int x1, int y1) {
    int first = x1, last = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (!std::equal(a.At(x, y), a.At(x, y) + 3, b.At(x, y))) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

// Columns of a box holding pixels near a colour.
std::pair<int, int> InkColumns(const Pixels& p, int x0, int y0, int x1, int y1, const uint8_t rgb[3]) {
    int first = x1, last = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* q = p.At(x, y);
            if (std::abs(q[0] - rgb[0]) < 24 && std::abs(q[1] - rgb[1]) < 24 &&
                std::abs(q[2] - rgb[2]) < 24) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    return {first, last};
}

TEST_F(KitPixels, TheLoadingPageShowsItsTitle) {
    AppFixture f;  // the first loading page is up
    const Pixels p = Render(*f.scene);
    // Gold "ولمورا" at 90 units, taller than its 130-unit box, centred on it: (80, 210) 920 x 130.
    const uint8_t gold[3] = {0xEA, 0xCB, 0x83};
    int count = 0, minY = p.h, maxY = -1;
    for (int y = 150; y < 400; ++y)
        for (int x = 80; x < 1000; ++x) {
            const uint8_t* q = p.At(x, y);
            if (std::abs(q[0] - gold[0]) < 16 && std::abs(q[1] - gold[1]) < 16 &&
                std::abs(q[2] - gold[2]) < 16) {
                ++count;
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    EXPECT_GT(count, 2000);
    auto [left, right] = InkColumns(p, 80, 150, 1000, 400, gold);
    EXPECT_NEAR((left + right) / 2.0, 540, 12);  // centred across
    EXPECT_NEAR((minY + maxY) / 2.0, 275, 40);   // and about the box's middle
}

// Types a name into the sign-up field and finds the caret: the columns that change between the
// caret's visible and hidden halves of its blink.
struct Caret {
    int left, right;  // caret columns
    int inkL, inkR;   // the shown name's columns
};

TEST_F(KitPixels, TheNameFieldsCaretStandsWhereTheNextLetterGoes) {
    const uint8_t ink[3] = {0xF4, 0xEE, 0xDC};
    auto caretAfter = [&](AppFixture& f) {
        const Pixels shown = Render(*f.scene);
        f.Frames(33);  // half a blink later the caret is hidden
        const Pixels hidden = Render(*f.scene);
        Caret c{};
        std::tie(c.left, c.right) = ChangedColumns(shown, hidden, 100, 985, 980, 1085);
        std::tie(c.inkL, c.inkR) = InkColumns(hidden, 100, 985, 980, 1085, ink);
        return c;
    };
    struct Case {
        const char* name;
        bool persian;
    };
    for (const Case& k : {Case{"سارا", true}, Case{"Sara", false}}) {
        AppFixture f;
        f.Frames(3);
        ASSERT_TRUE(f.TapField("نام بازیکن"));
        ASSERT_TRUE(f.Type(k.name));
        const Caret typed = caretAfter(f);
        ASSERT_GE(typed.right, typed.left) << k.name << ": no caret";
        ASSERT_GE(typed.inkR, typed.inkL) << k.name << ": no text";
        // Persian reads from the right: the next letter goes to the left of the name; Latin to its right.
        if (k.persian) {
            EXPECT_LE(typed.right, typed.inkL + 2) << k.name;
            EXPECT_GE(typed.right, typed.inkL - 8) << k.name;
        } else {
            EXPECT_GE(typed.left, typed.inkR - 4) << k.name;
            EXPECT_LE(typed.left, typed.inkR + 12) << k.name;
        }
        // Backspace takes the last letter away and the caret follows: Persian shrinks towards the
        // right edge, so the caret moves right with the name's left end; right-aligned Latin
        // shrinks from its left, and the caret stays at the right end.
        f.Frames(30);
        f.Key(ui::Key::Backspace);
        const Caret back = caretAfter(f);
        ASSERT_GE(back.right, back.left) << k.name << ": no caret after backspace";
        if (k.persian) {
            EXPECT_GT(back.left, typed.left + 5) << k.name;
            EXPECT_LE(back.right, back.inkL + 2) << k.name;
            EXPECT_GE(back.right, back.inkL - 8) << k.name;
        } else {
            EXPECT_NEAR(back.left, typed.left, 2) << k.name;
            EXPECT_GE(back.left, back.inkR - 4) << k.name;
            EXPECT_GT(back.inkL, typed.inkL + 5) << k.name;
        }
    }
}

// On a screen of another shape than the stage's, the bands beside the stage show the page's
// background, and a dialog dims them with the stage: the same colour in the band, in the stage
// beside the dialog, and in the stage's very corner.
TEST(ModalPixels, ADialogDimsTheBandsBesideTheStage) {
    struct Shape {
        const char* what;
        int w, h;
        int bandX, bandY;  // a pixel in a band
        int left, top;     // the stage's top-left corner on the screen (scale 1 on both shapes)
    };
    const Shape shapes[] = {{"taller", 1080, 2400, 540, 100, 0, 240},
                            {"wider", 1600, 1920, 100, 960, 260, 0}};
    auto near = [](const uint8_t* got, const uint8_t want[3], int tolerance) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > tolerance) return false;
        return true;
    };
    auto rgb = [](const uint8_t* p) {
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    const uint8_t page[3] = {0x09, 0x27, 0x2F};
    // The backdrop, red 0.02, green 0.08, blue 0.1 at alpha 0.9, over the page's background.
    const uint8_t dimmed[3] = {6, 22, 28};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        platform::HostOptions o;
        o.headless = true;
        o.width = s.w;
        o.height = s.h;
        std::string error;
        auto host = platform::SdlHost::Create(o, &error);
        ASSERT_TRUE(host) << error;
        const ui::Vec2 size{static_cast<float>(s.w), static_cast<float>(s.h)};
        AppFixture f({.screen = size, .safe = {0, 0, size.x, size.y}});
        f.Frames(2);  // the sign-up screen
        auto shot = [&] {
            Pixels p;
            host->Render(*f.scene);
            EXPECT_TRUE(host->ReadPixels(&p.rgba, &p.w, &p.h));
            return p;
        };
        const Pixels before = shot();
        EXPECT_TRUE(near(before.At(s.bandX, s.bandY), page, 1)) << rgb(before.At(s.bandX, s.bandY));

        f.app().ConnectionDialog();
        const Pixels open = shot();
        const uint8_t* band = open.At(s.bandX, s.bandY);
        const uint8_t* beside = open.At(s.left + 20, s.top + 230);  // above the dialog, nothing drawn
        const uint8_t* corner = open.At(s.left, s.top);
        EXPECT_TRUE(near(band, dimmed, 2)) << rgb(band);
        EXPECT_TRUE(near(beside, band, 1)) << rgb(beside) << " beside, " << rgb(band) << " in the band";
        EXPECT_TRUE(near(corner, band, 1)) << rgb(corner) << " in the corner";

        EXPECT_FALSE(f.app().Back());
        f.Frames(1);
        const Pixels closed = shot();
        EXPECT_TRUE(near(closed.At(s.bandX, s.bandY), page, 1)) << rgb(closed.At(s.bandX, s.bandY));
    }
}

}  // namespace
