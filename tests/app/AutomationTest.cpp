// The automation of velmora --dump and --script.
#include <gtest/gtest.h>

#include "app/Automation.h"
#include "tests/support/AppFixture.h"

using namespace testing_support;

namespace {
// Searches depth first, a node before its children, and returns the first match or nullptr. The
// pointer leads into the caller's dump, so that must outlive it. A node without text counts as "",
// and so would match a search for "".
const nlohmann::ordered_json* FindByText(const nlohmann::ordered_json& node, const std::string& text) {
    if (node.value("text", "") == text) return &node;
    if (node.contains("children"))
        for (auto& c : node["children"])
            if (auto* hit = FindByText(c, text)) return hit;
    return nullptr;
}
}  // namespace

TEST(Automation, DumpDescribesEveryVisibleNode) {
    AppFixture f;
    f.Frames(2);
    f.app().Toast("پیام");
    const auto dump = f.Dump();
    EXPECT_EQ(dump["kind"], "Node");
    const auto* title = FindByText(dump, "به ولمورا خوش آمدید");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ((*title)["kind"], "Text");
    EXPECT_EQ((*title)["name"], "به ولمورا خوش آمدید");
    EXPECT_EQ((*title)["rect"], nlohmann::ordered_json({60, 140, 960, 90}));
    EXPECT_EQ((*title)["color"], "#EACB83FF");
    EXPECT_EQ((*title)["fontSize"], 55);
    EXPECT_EQ((*title)["layer"], 0);
    const auto* toast = FindByText(dump, "پیام");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ((*toast)["layer"], 20);
    // The button's panel carries interactable; the old loading page is gone.
    const std::string dumped = dump.dump();
    // The search relies on dump() without an indent writing no space after the colon.
    EXPECT_NE(dumped.find("\"interactable\":true"), std::string::npos);
    EXPECT_EQ(FindByText(dump, "اتصال به ولمورا"), nullptr);
}

TEST(Automation, ScriptsParseAndRefuseUnknownSteps) {
    std::string why;
    auto ok = app::automation::Script::Parse(
        "# comment\nframes 3\nwait 0.5\ntap ورود\ntapat 10 20\ntype سارا\n"
        "key return\nkey backspace\nshot a.png\ndump a.json\nquit\n",
        &why);
    EXPECT_TRUE(ok.has_value()) << why;
    for (const char* bad :
         {"fly 3", "frames x", "frames -1", "wait", "tap", "tapat 1", "key escape", "shot"}) {
        EXPECT_FALSE(app::automation::Script::Parse(bad, &why).has_value()) << bad;
        EXPECT_NE(why.find("line 1"), std::string::npos);
    }
}

TEST(Automation, AScriptTypesTapsAndFailsOnWhatItCannotDo) {
    AppFixture f;
    f.Frames(2);
    std::string why;
    // The tap at the field comes first because typing needs a focused node, as the last case below
    // shows. The label to tap runs to the line's end, spaces included.
    auto script = app::automation::Script::Parse(
        "tapat 540 1035\ntype سارا\ntap ورود به شهر • ۱۰۰ سکه هدیه\nframes 1\n", &why);
    ASSERT_TRUE(script.has_value()) << why;
    app::automation::Script::Status st = app::automation::Script::Status::Running;
    // The bound makes a stuck script fail the check below instead of hanging the test.
    for (int i = 0; i < 20 && st == app::automation::Script::Status::Running; ++i) {
        st = script->Step(f.app(), *f.scene, f.clock.AppTime());
        f.Frames(1);
    }
    // The script has no quit step: running out of steps ends in Quit too.
    EXPECT_EQ(st, app::automation::Script::Status::Quit);
    ASSERT_EQ(f.http.Requests().size(), 1u);
    EXPECT_EQ(*f.http.Requests()[0].body, R"({"name":"سارا"})");

    auto missing = app::automation::Script::Parse("tap نیست\n", &why);
    st = app::automation::Script::Status::Running;
    // The larger bound leaves the tap time to go on looking for its label before it fails.
    for (int i = 0; i < 700 && st == app::automation::Script::Status::Running; ++i) {
        st = missing->Step(f.app(), *f.scene, f.clock.AppTime());
        f.Frames(1);
    }
    EXPECT_EQ(st, app::automation::Script::Status::Failed);
    EXPECT_NE(missing->Error().find("نیست"), std::string::npos);

    auto unfocused = app::automation::Script::Parse("type x\n", &why);
    // Takes away any focus the first script left, so that typing fails on its very first step.
    f.scene->SetFocus(nullptr);
    EXPECT_EQ(unfocused->Step(f.app(), *f.scene, 0), app::automation::Script::Status::Failed);
}
