// Colour texts, the rounded sprite and the drawn city.
#include <gtest/gtest.h>

#include <string>

#include "tests/ui/Fakes.h"
#include "ui/CityArt.h"
#include "ui/Rounded.h"
#include "ui/Scene.h"

using namespace ui;

TEST(ParseHex, SixDigitFormOnly) {
    Color c = ParseHex("#EACB83");
    EXPECT_FLOAT_EQ(c.r, 234 / 255.f);
    EXPECT_FLOAT_EQ(c.g, 203 / 255.f);
    EXPECT_FLOAT_EQ(c.b, 131 / 255.f);
    EXPECT_FLOAT_EQ(c.a, 1);
    Color lower = ParseHex("#eacb83");
    EXPECT_FLOAT_EQ(lower.g, 203 / 255.f);
    for (const char* bad :
         {"", "#", "EACB83", "#EACB8", "#EACB830", "#EACB8G", "#FFF", "#EACB83FF", " #EACB83"}) {
        Color z = ParseHex(bad);
        EXPECT_EQ(z.r + z.g + z.b + z.a, 0.f) << '"' << bad << '"';
    }
    EXPECT_FLOAT_EQ(CityArt::C("#09272F").b, 0x2F / 255.f);
}

TEST(Rounded, AlphaOfTheCornersAndEdges) {
    auto bmp = MakeRoundedBitmap();
    ASSERT_EQ(bmp->width, 64);
    ASSERT_EQ(bmp->height, 64);
    EXPECT_TRUE(bmp->linear);
    struct Case {
        int x, y;
        float alpha;
    };
    const Case cases[] = {{0, 32, 0},  {1, 32, 1},  {32, 32, 1},      {0, 0, 0},
                          {5, 5, 0},   {6, 6, 1},   {5, 6, 0.308f},   {4, 8, 0.795f},
                          {63, 32, 0}, {62, 32, 1}, {58, 57, 0.308f}, {32, 63, 0}};
    for (const auto& c : cases) {
        const uint8_t* p = bmp->Pixel(c.x, c.y);
        EXPECT_NEAR(p[3] / 255.f, c.alpha, 0.003f) << c.x << "," << c.y;
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[1], 255);
        EXPECT_EQ(p[2], 255);
    }
    Sprite s = MakeRoundedSprite();
    EXPECT_EQ(s.borderLeft, 20);
    EXPECT_EQ(s.borderBottom, 20);
}

namespace {

struct City : ::testing::Test {
    Scene scene;
    CityArt* art = nullptr;
    void SetUp() override {
        art = scene.Root().Add<CityArt>();
        art->SetRect(0, 0, 900, 520);
    }
    // A vertex in drawing space, as it lands in a rect of w x h (y down from the top-left).
    static Vec2 Map(float px, float py, float w, float h) { return {px * w / 900, h - py * h / 520}; }
    void ExpectAt(size_t i, float px, float py, float w = 900, float h = 520) {
        const auto& v = art->Data().vertices.at(i);
        Vec2 want = Map(px, py, w, h);
        EXPECT_NEAR(v.pos.x, want.x, 1e-3) << "vertex " << i;
        EXPECT_NEAR(v.pos.y, want.y, 1e-3) << "vertex " << i;
    }
};

}  // namespace

TEST_F(City, PolygonCountsAndColours) {
    const MeshData& m = art->Data();
    EXPECT_EQ(m.vertices.size(), 199u);
    EXPECT_EQ(m.indices.size(), 97u * 3);
    for (int i : m.indices) {
        EXPECT_GE(i, 0);
        EXPECT_LT(i, 199);
    }
    for (const auto& v : m.vertices) {
        EXPECT_EQ(v.color.a, 1.f);
        EXPECT_EQ(v.uv.x, 0.f);
        EXPECT_EQ(v.uv.y, 0.f);
    }
    EXPECT_FLOAT_EQ(m.vertices[0].color.r, 0x10 / 255.f);    // the lower diamond
    EXPECT_FLOAT_EQ(m.vertices[198].color.g, 0x7F / 255.f);  // the last tree's crown
    EXPECT_FALSE(art->IsPointerTarget());
}

TEST_F(City, BuildingThreeAsWorkedOut) {
    // Ground 16 vertices; building 1 has 12 + 2 rows x 2 windows x 4, building 2 12 + 3 x 2 x 4.
    size_t b3 = 16 + 28 + 36;
    ExpectAt(b3 + 0, 385, 120);  // front face
    ExpectAt(b3 + 1, 490, 85);
    ExpectAt(b3 + 2, 490, 365);
    ExpectAt(b3 + 3, 385, 400);
    ExpectAt(b3 + 4, 490, 85);  // side face
    ExpectAt(b3 + 5, 555, 125);
    ExpectAt(b3 + 6, 555, 405);
    ExpectAt(b3 + 7, 490, 365);
    ExpectAt(b3 + 8, 385, 400);  // roof
    ExpectAt(b3 + 9, 450, 440);
    ExpectAt(b3 + 10, 555, 405);
    ExpectAt(b3 + 11, 490, 365);
    const float firstRow[8][2] = {{403, 150}, {416, 146}, {416, 167}, {403, 171},
                                  {437, 140}, {450, 136}, {450, 157}, {437, 161}};
    for (int k = 0; k < 8; ++k) ExpectAt(b3 + 12 + k, firstRow[k][0], firstRow[k][1]);
    // The roof is the highest point, the ground's front corner (below the rect) the lowest.
    EXPECT_FLOAT_EQ(art->Data().vertices[b3 + 9].pos.y, 80);
    EXPECT_FLOAT_EQ(art->Data().vertices[3].pos.y, 560);
    Color roof = art->Data().vertices[b3 + 8].color;
    EXPECT_FLOAT_EQ(roof.r, 0xF7 / 255.f);
}

TEST_F(City, WindowRowsFollowTheHeight) {
    // Building 3 has 5 rows; building 4 (height 90) one row; building 5 (height 85) none.
    size_t b4 = 16 + 28 + 36 + 12 + 40;
    ExpectAt(b4, 185, 120);
    ExpectAt(b4 + 12, 185 + 18, 120 + 30);  // its one window row
    size_t b5 = b4 + 12 + 8;
    ExpectAt(b5, 630, 115);
    ExpectAt(b5 + 12, 310, 93);                // straight on to the first tree's trunk: no windows
    ExpectAt(b5 + 12 + 4, 310 - 18, 93 + 23);  // its crown
    ExpectAt(198, 610 + 33, 93 + 20);          // the last tree
}

TEST_F(City, StretchedToTheRectAndRefilledOnResize) {
    uitest::RecordingCanvas canvas;
    scene.Draw(canvas);
    scene.Draw(canvas);
    EXPECT_EQ(art->FillCount(), 1);
    art->SetSize({960, 535});
    scene.Draw(canvas);
    EXPECT_EQ(art->FillCount(), 2);
    ExpectAt(80, 385, 120, 960, 535);
    ExpectAt(89, 450, 440, 960, 535);
    EXPECT_NEAR(art->Data().vertices[89].pos.x, 450 * 960.f / 900, 1e-3);
    EXPECT_NEAR(art->Data().vertices[89].pos.y, 535 - 440 * 535.f / 520, 1e-3);
    // Drawn in screen pixels: moved with its node, in one flat-coloured call.
    art->SetPosition({60, 530});
    canvas.calls.clear();
    scene.Draw(canvas);
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(canvas.calls[0].texture, nullptr);
    EXPECT_NEAR(canvas.calls[0].vertices[89].pos.x, 60 + 450 * 960.f / 900, 1e-3);
    EXPECT_EQ(art->FillCount(), 2);
}
