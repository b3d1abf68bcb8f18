// The canvas's batches draw exactly what one call per draw drew: the client's screens rendered
// headless both ways are equal pixel for pixel, and the batched frame takes a handful of calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/SdlCanvas.h"
#include "platform/SdlHost.h"
#include "tests/support/AppFixture.h"
#include "tests/support/LateGame.h"
#include "ui/Scene.h"

using testing_support::AppFixture;

namespace {

// One rendering's result: the RGBA bytes read back, four to a pixel, and the draw calls that a
// single rendering of the screen took.
struct Frame {
    std::vector<uint8_t> rgba;
    uint64_t calls = 0;
};

Frame Render(platform::SdlHost& host, ui::Scene& scene, bool batching, bool flatFills) {
    platform::SdlCanvas& canvas = host.RendererCanvas();
    canvas.batching = batching;
    canvas.flatFills = flatFills;
    Frame f;
    host.Render(scene);  // glyphs and textures of the screen are in place from here on
    // The count is taken as a difference around the second rendering alone, so what the first one
    // needed to set the screen up stays out of it.
    const uint64_t before = canvas.DrawCalls();
    host.Render(scene);
    f.calls = canvas.DrawCalls() - before;
    int w = 0, h = 0;
    EXPECT_TRUE(host.ReadPixels(&f.rgba, &w, &h));
    return f;
}

size_t Differing(const Frame& a, const Frame& b) {
    // Buffers of unequal size count as the sum of both sizes, which cannot be zero, so the
    // caller's check fails and no index runs past the shorter buffer.
    if (a.rgba.size() != b.rgba.size()) return a.rgba.size() + b.rgba.size();
    size_t n = 0;
    // Steps by whole pixels and counts a pixel once however many of its channels differ; alpha is
    // not compared.
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        n += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2];
    return n;
}

TEST(FrameBatches, EveryScreenDrawsAsWithOneCallPerDraw) {
    platform::HostOptions o;
    o.headless = true;
    std::string error;
    auto host = platform::SdlHost::Create(o, &error);
    ASSERT_TRUE(host) << error;
    struct Screen {
        const char* name;
        std::function<void(AppFixture&)> show;
    };
    const Screen screens[] = {
        {"loading", [](AppFixture&) {}},
        {"sign-up", [](AppFixture& f) { f.Frames(3); }},
        {"home with a toast",
         [](AppFixture& f) {
             f.ApplyState(AppFixture::HomeDocument("سارا", 1250));
             f.app().Toast("اتصال برقرار نشد");
             f.Frames(2);
         }},
        {"late game with an auction",
         [](AppFixture& f) {
             f.ApplyState(testing_support::LateDocument());
             f.Frames(2);
         }},
    };
    for (const Screen& s : screens) {
        AppFixture f;
        s.show(f);
        for (bool flat : {false, true}) {
            // Both renderings take the same scene with no frame advanced in between, so batching
            // is the one setting that differs.
            const Frame one = Render(*host, *f.scene, false, flat);
            const Frame batched = Render(*host, *f.scene, true, flat);
            EXPECT_EQ(Differing(one, batched), 0u) << s.name << (flat ? ", flat fills" : "");
            // Strictly fewer: a batching switch that did nothing would pass the pixel comparison
            // but fail here.
            EXPECT_LT(batched.calls, one.calls) << s.name;
            EXPECT_LE(batched.calls, 20u) << s.name << (flat ? ", flat fills" : "");
        }
    }
}

}  // namespace
