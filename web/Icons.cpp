// velmora_icons: paints the app's icons for the page's manifest at build time: the drawn city on the
// theme's background, square, with the picture inside the middle 80 % that a round or rounded mask
// keeps. Usage: velmora_icons OUT.png SIZE (run under Node.js by the web build).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/SdlHost.h"
#include "ui/CityArt.h"
#include "ui/Image.h"
#include "ui/Scene.h"

int main(int argc, char** argv) {
    const int size = argc == 3 ? std::atoi(argv[2]) : 0;
    if (size < 16 || size > 2048) {
        std::fprintf(stderr, "usage: velmora_icons OUT.png SIZE (16 to 2048)\n");
        return 2;
    }
    platform::HostOptions options;
    options.headless = true;
    options.width = options.height = size;
    std::string why;
    auto host = platform::SdlHost::Create(options, &why);
    if (!host) {
        std::fprintf(stderr, "velmora_icons: %s\n", why.c_str());
        return 1;
    }

    ui::Scene scene;
    scene.SetScreenSize(host->ScreenSize());
    auto* background = scene.Root().Add<ui::Image>("Background");
    auto white = std::make_shared<ui::Bitmap>(1, 1);
    white->rgba = {255, 255, 255, 255};
    background->SetBitmap(white);
    background->SetColor(ui::ParseHex("#09272F"));
    background->SetRect(0, 0, static_cast<float>(size), static_cast<float>(size));
    // The city's drawing space is 900 x 520.
    const float w = size * 0.78f, h = w * 520 / 900;
    auto* city = scene.Root().Add<ui::CityArt>();
    city->SetRect((size - w) / 2, (size - h) / 2 + size * 0.02f, w, h);

    host->Render(scene);
    if (!host->SaveScreenshot(argv[1])) {
        std::fprintf(stderr, "velmora_icons: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
