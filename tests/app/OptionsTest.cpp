// The client's command line: every flag, and the refusals with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Options.h"

namespace {

// Runs the command-line parser on argument lists shaped like those main receives, and checks the
// outcome, the filled options and the message. The helper puts a program name in front, then
// points argv at the vector's own strings. That order matters: inserting after the pointers were
// taken could move the strings and leave the pointers stale. The strings live until the call
// returns, and the options and message come back through references.
app::ParseOutcome Parse(std::vector<std::string> args, app::Options& o, std::string& message) {
    args.insert(args.begin(), "velmora");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return app::ParseArgs(static_cast<int>(argv.size()), argv.data(), o, message);
}

TEST(ClientOptions, DefaultsAndEveryFlag) {
    app::Options o;
    std::string message;
    ASSERT_EQ(Parse({}, o, message), app::ParseOutcome::Run);
    EXPECT_EQ(o.server, "");
    EXPECT_EQ(o.settings, "");
    EXPECT_FALSE(o.headless);
    EXPECT_EQ(o.frames, 0);
    EXPECT_EQ(o.width, 0);

    // The four insets get different numbers, so a value stored in the wrong field would show.
    ASSERT_EQ(Parse({"--server",
                     "http://127.0.0.1:6000",
                     "--settings",
                     "/tmp/s.json",
                     "--resources",
                     "/r",
                     "--screenshot",
                     "/tmp/a.png",
                     "--dump",
                     "/tmp/a.json",
                     "--script",
                     "/tmp/a.script",
                     "--headless",
                     "--software",
                     "--no-draw",
                     "--frames",
                     "12",
                     "--size",
                     "300X400",
                     "--inset-top",
                     "1",
                     "--inset-bottom",
                     "2",
                     "--inset-left",
                     "3",
                     "--inset-right",
                     "4"},
                    o, message),
              app::ParseOutcome::Run)
        << message;
    EXPECT_EQ(o.server, "http://127.0.0.1:6000");
    EXPECT_EQ(o.settings, "/tmp/s.json");
    EXPECT_EQ(o.resources, "/r");
    EXPECT_EQ(o.screenshot, "/tmp/a.png");
    EXPECT_EQ(o.dump, "/tmp/a.json");
    EXPECT_EQ(o.script, "/tmp/a.script");
    EXPECT_TRUE(o.headless);
    EXPECT_TRUE(o.software);
    EXPECT_TRUE(o.noDraw);
    EXPECT_EQ(o.frames, 12);
    // The size was given as 300X400, so a capital X must separate the numbers too.
    EXPECT_EQ(o.width, 300);
    EXPECT_EQ(o.height, 400);
    EXPECT_EQ(o.insetTop, 1);
    EXPECT_EQ(o.insetBottom, 2);
    EXPECT_EQ(o.insetLeft, 3);
    EXPECT_EQ(o.insetRight, 4);
}

TEST(ClientOptions, HelpAndRefusals) {
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        app::Options o;
        std::string message;
        // Help wins over the unknown flag behind it, and the valid flag in front does not prevent
        // it.
        EXPECT_EQ(Parse({"--frames", "3", help, "--frobnicate"}, o, message), app::ParseOutcome::Help);
        EXPECT_EQ(message, app::Usage());
        // Comparing with Usage alone would also pass if both texts were empty, so one known line
        // is looked for.
        EXPECT_NE(message.find("--script FILE"), std::string::npos);
    }
    // Numbers must be whole and complete: a sign or a trailing unit is refused, and so is a width
    // of zero. The message quotes the text as it was typed.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--server"}, "velmora: --server needs a value"},
        {{"--frames"}, "velmora: --frames needs a value"},
        {{"--frames", "many"}, "velmora: --frames needs a whole number, not \"many\""},
        {{"--frames", "-1"}, "velmora: --frames needs a whole number, not \"-1\""},
        {{"--inset-top", "3px"}, "velmora: --inset-top needs a whole number, not \"3px\""},
        {{"--size", "300"}, "velmora: --size needs WxH, not \"300\""},
        {{"--size", "0x400"}, "velmora: --size needs WxH, not \"0x400\""},
        {{"--size", "300*400"}, "velmora: --size needs WxH, not \"300*400\""},
        {{"--size"}, "velmora: --size needs a value"},
        {{"--frobnicate"}, "velmora: unknown option --frobnicate (see --help)"},
        {{"--headless", "server"}, "velmora: unknown option server (see --help)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Fresh options and an empty message for each case, so nothing carries over from the
        // refusal before.
        app::Options o;
        std::string message;
        EXPECT_EQ(Parse(c.args, o, message), app::ParseOutcome::Error);
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace
