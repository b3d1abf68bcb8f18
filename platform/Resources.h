#pragma once
// App resources loaded by path from a resource folder: the font, the optional illustration and the
// configuration text. Paths are given without extension ("Fonts/Vazirmatn", "Art/CityHero", "config").
#include <memory>
#include <optional>
#include <string>

#include "ui/Bitmap.h"
#include "ui/Font.h"

namespace platform {

class Resources {
  public:
    virtual ~Resources() = default;
    virtual std::optional<std::string> Text(const std::string& path) = 0;      // "config" -> config.json
    virtual std::shared_ptr<ui::Bitmap> Texture(const std::string& path) = 0;  // .png; null if missing
    virtual std::unique_ptr<ui::Font> LoadFont(const std::string& path) = 0;   // .ttf; null if missing
};

// Files under `folder` (default: the "resources" folder beside the executable).
std::unique_ptr<Resources> MakeFolderResources(std::string folder = "");
std::string DefaultResourceFolder();
// The platform's built-in default font, used when the app's font is missing. Never null.
std::unique_ptr<ui::Font> DefaultFont();

}  // namespace platform
