/*
 * Builds a small resource folder on disk and reads it back through the folder loader. Text, a
 * picture and a font are found by names without their extensions, while absent or damaged files
 * give an empty result. The default folder is checked separately.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Resources.h"
#include "tests/support/TempFolder.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(FolderResources, TextTextureFontAndMissingFiles) {
    support::TempFolder folder("velmora-res");
    ASSERT_TRUE(folder.Ok());
    fs::path dir = folder.Path();
    fs::create_directories(dir / "Art");
    std::ofstream(dir / "config.json") << R"({"serverUrl":"http://127.0.0.1:5080"})";
    // A 3 x 2 picture with a known pixel.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 3, 2, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_TRUE(s);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 10, 20, 30, 255));
    // The last column of the last row, so swapped axes or flipped rows would show. The fill writes
    // the colour without blending, and the file must keep 200, 100, 50 unscaled by the alpha of
    // 128.
    SDL_Rect one{2, 1, 1, 1};
    SDL_FillRect(s, &one, SDL_MapRGBA(s->format, 200, 100, 50, 128));
    ASSERT_EQ(IMG_SavePNG(s, (dir / "Art/CityHero.png").c_str()), 0);
    SDL_FreeSurface(s);
    fs::create_directories(dir / "Fonts");
    fs::copy_file(VELMORA_RESOURCE_DIR "/Fonts/Vazirmatn.ttf", dir / "Fonts/Vazirmatn.ttf");

    auto res = MakeFolderResources(dir.string() + "/");
    EXPECT_EQ(res->Text("config"), R"({"serverUrl":"http://127.0.0.1:5080"})");
    auto tex = res->Texture("Art/CityHero");
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->width, 3);
    EXPECT_EQ(tex->height, 2);
    const uint8_t* p = tex->Pixel(2, 1);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{200, 100, 50, 128}));
    EXPECT_EQ(tex->Pixel(0, 0)[0], 10);
    EXPECT_TRUE(res->LoadFont("Fonts/Vazirmatn"));

    EXPECT_FALSE(res->Text("nothing"));
    EXPECT_FALSE(res->Texture("Art/Nothing"));
    EXPECT_FALSE(res->LoadFont("Fonts/Nothing"));
    // The file exists this time, so it is the decoding that fails.
    std::ofstream(dir / "Art/Broken.png") << "not a png";
    EXPECT_FALSE(res->Texture("Art/Broken"));
}

TEST(FolderResources, DefaultFolderIsBesideTheExecutable) {
    EXPECT_EQ(DefaultResourceFolder(), VELMORA_BIN_DIR "/resources");
}
