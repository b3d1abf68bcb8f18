#pragma once
#include <string>
#include <string_view>

namespace ui {

// The system clipboard, as text fields and the application use it.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual std::string GetText() = 0;
    virtual void SetText(std::string_view utf8) = 0;
};

}  // namespace ui
