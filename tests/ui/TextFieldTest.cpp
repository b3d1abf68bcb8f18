// Editing in a single-line text field: typing, the character limit, deletion by whole characters,
// selection, the clipboard, composition, focus and the end of editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/text/ShapeCorpus.h"
#include "tests/ui/Fakes.h"
#include "text/Forms.h"
#include "text/Persian.h"
#include "text/Utf8.h"
#include "ui/Image.h"
#include "ui/Scene.h"
#include "ui/Text.h"
#include "ui/TextField.h"

using namespace ui;
using uitest::FakeClipboard;
using uitest::FakeFont;
using uitest::RecordingCanvas;

namespace {

const KeyMods kShift{true, false};
const KeyMods kCtrl{false, true};

struct FieldFixture : ::testing::Test {
    Scene scene;
    FakeFont font;
    FakeClipboard clipboard;
    Image* frame = nullptr;
    Text* text = nullptr;
    Text* placeholder = nullptr;
    TextField* field = nullptr;
    std::vector<std::string> changes, ends;
    std::vector<std::pair<bool, Keyboard>> inputs;

    void SetUp() override {
        scene.SetScreenSize({1080, 1920});
        scene.SetClipboard(&clipboard);
        scene.onTextInput = [this](bool on, Keyboard k, RectF) { inputs.push_back({on, k}); };
        frame = scene.Root().Add<Image>("Panel");
        frame->SetRect(100, 100, 400, 60);
        field = frame->AddBehaviour<TextField>();
        text = frame->Add<Text>();
        text->SetRect(0, 0, 400, 60);  // size 20: every character 10 units wide
        text->SetFont(&font);
        text->SetFontSize(20);
        text->SetAlign(Align::MiddleLeft);
        placeholder = frame->Add<Text>("placeholder");
        placeholder->SetRect(0, 0, 400, 60);
        field->SetTextComponent(text);
        field->SetPlaceholder(placeholder);
        field->onValueChanged = [this](const std::string& s) { changes.push_back(s); };
        field->onEndEdit = [this](const std::string& s) { ends.push_back(s); };
        scene.Update(0.016);
    }
    void Type(const std::string& s) { scene.TextInput(s); }
    void Press(Key k, KeyMods m = {}) { scene.KeyDown(k, m); }
};

}  // namespace

TEST_F(FieldFixture, TypingShowsTextHidesPlaceholderAndReportsChanges) {
    EXPECT_TRUE(placeholder->Active());
    Type("x");  // not focused: ignored
    EXPECT_EQ(field->GetText(), "");
    scene.PointerDown({150, 130});
    scene.PointerUp({150, 130});
    ASSERT_TRUE(field->IsFocused());
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_TRUE(inputs[0].first);
    Type("ab");
    Type("c");
    EXPECT_EQ(field->GetText(), "abc");
    EXPECT_EQ(text->GetText(), "abc");
    EXPECT_EQ(field->Caret(), 3);
    EXPECT_FALSE(placeholder->Active());
    EXPECT_EQ(changes, (std::vector<std::string>{"ab", "abc"}));
    Press(Key::Left);
    Type("X");
    EXPECT_EQ(field->GetText(), "abXc");
    Press(Key::Home);
    Press(Key::Delete);
    Press(Key::End);
    Press(Key::Backspace);
    EXPECT_EQ(field->GetText(), "bX");
    Press(Key::Backspace);
    Press(Key::Backspace);
    Press(Key::Backspace);  // nothing left: no change reported
    EXPECT_EQ(field->GetText(), "");
    EXPECT_TRUE(placeholder->Active());
    EXPECT_EQ(changes.back(), "");
    EXPECT_EQ(changes.size(), 7u);
}

TEST_F(FieldFixture, CharacterLimitCountsCharacters) {
    field->Focus();
    EXPECT_EQ(field->CharacterLimit(), 150);
    for (int i = 0; i < 150; ++i) Type("س");  // two bytes each
    EXPECT_EQ(field->GetText().size(), 300u);
    Type("a");  // the 151st character is refused
    EXPECT_EQ(field->GetText().size(), 300u);
    EXPECT_EQ(changes.size(), 150u);
    // Lowering the limit afterwards keeps the first characters.
    field->SetCharacterLimit(20);
    EXPECT_EQ(field->GetText().size(), 40u);
    EXPECT_EQ(field->Caret(), 20);
    field->SetText("");
    Type("abcdefghijklmnopqr😀😀😀");  // typed or pasted beyond the limit: what fits, whole characters
    EXPECT_EQ(field->GetText(), "abcdefghijklmnopqr😀😀");
    field->SetText("123456789012345678901234");
    EXPECT_EQ(field->GetText(), "12345678901234567890");
}

TEST_F(FieldFixture, DeletesWholeCharacters) {
    field->Focus();
    Type("سلام");
    Press(Key::Backspace);
    EXPECT_EQ(field->GetText(), "سلا");
    Type("a😀b");
    Press(Key::Left);
    Press(Key::Backspace);  // the emoji, all four bytes
    EXPECT_EQ(field->GetText(), "سلاab");
    Press(Key::Left);
    Press(Key::Left);
    Press(Key::Delete);  // the alef
    EXPECT_EQ(field->GetText(), "سلab");
    EXPECT_EQ(field->Caret(), 2);
    // Invalid bytes from outside become one replacement character each, never half a character.
    field->SetText(std::string("a\xC3") + "b");
    EXPECT_EQ(field->GetText(),
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(FieldFixture, SelectionCopyCutPaste) {
    field->Focus();
    Type("hello world");
    Press(Key::Left, kShift);
    Press(Key::Left, kShift);
    Press(Key::Left, kShift);
    EXPECT_EQ(field->SelectedText(), "rld");
    Press(Key::C, kCtrl);
    EXPECT_EQ(clipboard.text, "rld");
    Press(Key::X, kCtrl);
    EXPECT_EQ(field->GetText(), "hello wo");
    Press(Key::Home, kShift);  // from the caret back to the start
    EXPECT_EQ(field->SelectedText(), "hello wo");
    Press(Key::Right);  // collapses to the selection's end
    EXPECT_FALSE(field->HasSelection());
    EXPECT_EQ(field->Caret(), 8);
    Press(Key::A, kCtrl);
    Type("new");  // typing replaces the selection
    EXPECT_EQ(field->GetText(), "new");
    clipboard.text = "line\none";
    Press(Key::V, kCtrl);  // a single line keeps no line breaks
    EXPECT_EQ(field->GetText(), "newlineone");
    // Paste clipped to the limit.
    field->SetCharacterLimit(12);
    clipboard.text = "دوستان";
    Press(Key::V, kCtrl);
    EXPECT_EQ(field->GetText(), "newlineoneدو");
    Press(Key::A);  // without ctrl the letter keys do nothing here (letters come as text input)
    EXPECT_FALSE(field->HasSelection());
}

TEST_F(FieldFixture, PointerPlacesCaretAndDragSelects) {
    field->SetText("abcdefgh");
    // The text starts at x 100 on screen, 10 per character.
    scene.PointerDown({127, 130});
    EXPECT_TRUE(field->IsFocused());
    EXPECT_EQ(field->Caret(), 3);
    scene.PointerMove({161, 130});
    scene.PointerUp({161, 130});
    EXPECT_EQ(field->SelectionAnchor(), 3);
    EXPECT_EQ(field->Caret(), 6);
    EXPECT_EQ(field->SelectedText(), "def");
    // A tap elsewhere ends the editing.
    scene.PointerDown({900, 900});
    scene.PointerUp({900, 900});
    EXPECT_FALSE(field->IsFocused());
    EXPECT_EQ(ends, (std::vector<std::string>{"abcdefgh"}));
    ASSERT_FALSE(inputs.empty());
    EXPECT_FALSE(inputs.back().first);
}

TEST_F(FieldFixture, ReturnEndsEditingAndKeyboardTypeIsPassedOn) {
    field->SetKeyboard(Keyboard::NumberPad);
    field->Focus();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].second, Keyboard::NumberPad);
    Type("42");
    Press(Key::Return);
    EXPECT_FALSE(field->IsFocused());
    EXPECT_EQ(ends, (std::vector<std::string>{"42"}));
    EXPECT_EQ(field->GetText(), "42");  // not a new line
    EXPECT_EQ(inputs.back(), std::make_pair(false, Keyboard::Default));
    Type("x");
    EXPECT_EQ(field->GetText(), "42");
}

TEST_F(FieldFixture, CompositionIsShownButNotPartOfTheText) {
    field->Focus();
    Type("ab");
    Press(Key::Left);
    scene.TextEditing("ni", 2);
    EXPECT_EQ(field->GetText(), "ab");
    EXPECT_EQ(text->GetText(), "anib");
    scene.TextInput("你");
    EXPECT_EQ(field->GetText(), "a你b");
    EXPECT_EQ(field->Caret(), 2);
    EXPECT_EQ(text->GetText(), "a你b");
    // A composition on an empty field hides the placeholder.
    field->SetText("");
    scene.TextEditing("k", 1);
    EXPECT_FALSE(placeholder->Active());
    scene.TextEditing("", 0);
    EXPECT_TRUE(placeholder->Active());
}

TEST_F(FieldFixture, CaretFollowsRawTextOfATransparentRightAlignedText) {
    RecordingCanvas canvas;
    text->SetAlign(Align::MiddleRight);
    text->SetColor({0, 0, 0, 0});  // the raw text is hidden; a preview shows it shaped
    EXPECT_EQ(field->CaretColor().a, 0.f);
    field->SetCaretColor({1, 0.9f, 0.8f, 1});
    field->Focus();
    Type("سلام");
    field->Select(1, 3);
    scene.Update(0.01);
    scene.Draw(canvas);
    // The frame draws, the text does not (transparent), then the caret graphic: selection and caret.
    ASSERT_EQ(canvas.calls.size(), 2u);
    const auto& decor = canvas.calls[1];
    ASSERT_EQ(decor.vertices.size(), 8u);
    // The raw text is laid out right-aligned: 4 characters end at 400, so they start at 360.
    EXPECT_FLOAT_EQ(decor.vertices[0].pos.x, 100 + 370);         // selection from stop 1
    EXPECT_FLOAT_EQ(decor.vertices[1].pos.x, 100 + 390);         // to stop 3
    EXPECT_FLOAT_EQ(decor.vertices[4].pos.x, 100 + 390 - 1.5f);  // the caret at 3, 3 units wide
    EXPECT_FLOAT_EQ(decor.vertices[4].color.g, 0.9f);
    // It blinks.
    scene.Update(0.6);
    canvas.calls.clear();
    scene.Draw(canvas);
    ASSERT_EQ(canvas.calls.size(), 2u);
    EXPECT_EQ(canvas.calls[1].vertices.size(), 4u);  // the selection only
}

// A field whose text is shown shaped elsewhere puts its selection and caret where the shaped line
// shows each character: every selected character's band lies over that character's glyph in
// text::persian::Shape's line, and the caret stands at an edge of the character typed before it. Over the
// shaping reference's characters: letters, digits of several scripts (Devanagari digits keep their
// order in a Persian line, as Shape draws them), the marks of left-to-right runs, parentheses.
TEST_F(FieldFixture, ReadingOrderAgreesWithTheShapedLine) {
    // Whether a glyph of the shaped line shows a typed character: a form of its letter (the typed
    // character may be a form too), or a parenthesis turned round to enclose the same text.
    std::map<char32_t, char32_t> letter;
    for (const auto& entry : text::persian::detail::kForms)
        for (char32_t form : entry.Forms()) letter[form] = entry.letter;
    auto base = [&](char32_t c) { return letter.count(c) ? letter[c] : c; };
    auto shows = [&](char32_t glyph, char32_t typed) {
        const char32_t a = base(glyph), b = base(typed);
        return a == b || (a == U'(' && b == U')') || (a == U')' && b == U'(');
    };

    text->SetAlign(Align::MiddleCenter);  // no caret clamped at an edge
    text->SetColor({0, 0, 0, 0});         // the decoration is the last thing drawn
    field->readingOrder = true;
    field->Focus();
    RecordingCanvas canvas;
    auto decoration = [&](int anchor, int caret) {
        field->Select(anchor, caret);
        scene.Update(0);
        canvas.calls.clear();
        scene.Draw(canvas);
        return canvas.calls.empty() ? std::vector<Vertex>{} : canvas.calls.back().vertices;
    };

    std::vector<std::string> texts = {"ب\u0966\u0967\u0968", "\u0966\u0967 کد ۱۲ ab:c", "(سلام) 12.5/3",
                                      "\u0621\u0621 1", "abc"};
    const std::vector<std::string> alphabet = shape_corpus::Alphabet();
    std::mt19937 random(5);
    for (int n = 0; n < 400; ++n) {
        std::string s;
        for (std::size_t k = random() % 20; k > 0; --k) s += alphabet[random() % alphabet.size()];
        texts.push_back(s);
    }
    for (const std::string& s : texts) {
        SCOPED_TRACE(testing::PrintToString(s));
        field->SetText(s);
        const std::u32string cps = text::utf8::Decode(field->GetText());
        const std::u32string shaped = text::utf8::Decode(text::persian::Shape(field->GetText()));
        ASSERT_EQ(shaped.size(), cps.size());
        if (cps.empty()) continue;
        // Each character's band, one glyph (10 units) wide, and the glyph under it.
        std::vector<float> left(cps.size());
        for (size_t i = 0; i < cps.size(); ++i) {
            const auto v = decoration(static_cast<int>(i), static_cast<int>(i) + 1);
            ASSERT_GE(v.size(), 4u);
            left[i] = v[0].pos.x;
            EXPECT_FLOAT_EQ(v[1].pos.x - v[0].pos.x, 10);
        }
        const float lineLeft = *std::min_element(left.begin(), left.end());
        std::vector<bool> taken(cps.size());
        for (size_t i = 0; i < cps.size(); ++i) {
            const auto place = static_cast<size_t>(std::lround((left[i] - lineLeft) / 10));
            ASSERT_LT(place, cps.size()) << "character " << i;
            EXPECT_FALSE(taken[place]) << "character " << i << " on a taken place";
            taken[place] = true;
            EXPECT_TRUE(shows(shaped[place], cps[i])) << "character " << i << " over another's glyph";
        }
        // The caret before character k, 3 units wide around its place.
        for (size_t k = 0; k <= cps.size(); ++k) {
            const auto v = decoration(static_cast<int>(k), static_cast<int>(k));
            ASSERT_EQ(v.size(), 4u);
            const float x = v[0].pos.x + 1.5f;
            const float edge = left[k > 0 ? k - 1 : 0];
            EXPECT_TRUE(std::fabs(x - edge) < 0.01f || std::fabs(x - edge - 10) < 0.01f) << "stop " << k;
        }
    }
}

// The regression the shared order mends: Devanagari digits in a Persian line keep their order on
// screen, and so they do for the caret.
TEST_F(FieldFixture, DigitsOfAnyScriptKeepTheirOrderInAPersianLine) {
    text->SetAlign(Align::MiddleCenter);
    text->SetColor({0, 0, 0, 0});
    field->readingOrder = true;
    field->Focus();
    RecordingCanvas canvas;
    for (const char* digits : {"\u0966\u0967\u0968", "۰۱۲", "012"}) {
        SCOPED_TRACE(digits);
        field->SetText(std::string("ب ") + digits);  // 5 characters from 175 to 225
        std::vector<float> caret;
        for (int k = 2; k <= 5; ++k) {
            field->Select(k, k);
            scene.Update(0);
            canvas.calls.clear();
            scene.Draw(canvas);
            ASSERT_FALSE(canvas.calls.empty());
            caret.push_back(canvas.calls.back().vertices[0].pos.x + 1.5f - 100);
        }
        // The digits stand left of the blank, first to last from the left, and the caret after each
        // at its right edge; after the blank it stands at the blank's left edge.
        EXPECT_EQ(caret, (std::vector<float>{205, 185, 195, 205})) << "carets at stops 2..5";
    }
}
