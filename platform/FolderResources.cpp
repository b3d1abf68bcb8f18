// Resources as files under one folder: "<path>.json" texts, "<path>.png" textures through SDL_image,
// "<path>.ttf" fonts through FreeType.
#include <SDL.h>
#include <SDL_image.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>

#include "platform/FreeTypeFont.h"
#include "platform/Resources.h"

namespace platform {
namespace {

// Callers name resources without folder or extension; File adds both, so the same path can name a
// text, a texture and a font. A resource that cannot be loaded comes back as nullopt or null.
class FolderResources : public Resources {
  public:
    explicit FolderResources(std::string folder) : folder_(std::move(folder)) {}

    std::optional<std::string> Text(const std::string& path) override {
        std::ifstream in(File(path, ".json"), std::ios::binary);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return text;
    }

    std::shared_ptr<ui::Bitmap> Texture(const std::string& path) override {
        SDL_Surface* loaded = IMG_Load(File(path, ".png").c_str());
        if (!loaded) return nullptr;
        // A PNG may load as palette or 24-bit pixels; RGBA32 means bytes in the order R, G, B, A
        // on any byte order, four per pixel as the copy below expects.
        SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(loaded);
        if (!rgba) return nullptr;
        auto bitmap = std::make_shared<ui::Bitmap>(rgba->w, rgba->h);
        SDL_LockSurface(rgba);
        // Copied row by row because the surface's pitch may be larger than w * 4.
        for (int y = 0; y < rgba->h; ++y)
            std::memcpy(bitmap->Pixel(0, y), static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch,
                        static_cast<size_t>(rgba->w) * 4);
        SDL_UnlockSurface(rgba);
        SDL_FreeSurface(rgba);
        bitmap->version = 1;
        return bitmap;
    }

    // Null when the file does not open as a font; the caller decides whether to turn to
    // DefaultFont.
    std::unique_ptr<ui::Font> LoadFont(const std::string& path) override {
        return FreeTypeFont::Open(File(path, ".ttf"));
    }

  private:
    std::string File(const std::string& path, const char* ext) const { return folder_ + "/" + path + ext; }
    std::string folder_;
};

}  // namespace

// Prefers the folder beside the executable, so the working directory does not matter:
// /opt/app/client gives /opt/app/resources. Where /proc is absent, SDL's base path is used, and
// last a relative folder.
std::string DefaultResourceFolder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        // readlink writes no terminating zero, so the string is built from the returned length.
        std::string exe(buf, static_cast<size_t>(n));
        auto slash = exe.find_last_of('/');
        if (slash != std::string::npos) return exe.substr(0, slash) + "/resources";
    }
    // SDL allocates this string and the caller must free it, hence the copy first.
    if (char* base = SDL_GetBasePath()) {
        std::string dir = base;  // ends in a separator
        SDL_free(base);
        return dir + "resources";
    }
    return "resources";
}

// An empty folder selects the default. Trailing slashes are dropped, as File adds its own:
// "assets//" becomes "assets", while "/" alone is kept.
std::unique_ptr<Resources> MakeFolderResources(std::string folder) {
    if (folder.empty()) folder = DefaultResourceFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return std::make_unique<FolderResources>(std::move(folder));
}

std::unique_ptr<ui::Font> DefaultFont() {
    // Well-known places of a font with wide coverage (Arabic presentation forms included in DejaVu
    // Sans and Noto Sans Arabic), without asking fontconfig.
    static const char* const kCandidates[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/TTF/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf",
        "/usr/local/share/fonts/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
        "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
        "/Library/Fonts/Arial Unicode.ttf",
        "/System/Library/Fonts/Supplemental/Arial.ttf",
    };
    // The list is in order of preference: the first file that opens wins, and missing ones cost
    // just a failed open. Without any, the box font keeps text measurable.
    for (const char* path : kCandidates)
        if (auto font = FreeTypeFont::Open(path)) return font;
    return MakeBoxFont();
}

}  // namespace platform
