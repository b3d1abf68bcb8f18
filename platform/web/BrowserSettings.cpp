// Settings in the browser's local storage: one item holding a JSON object of texts, the same form as
// the desktop's file. Local storage belongs to the page's origin, so no other site can read the
// session token; a reload or a closed tab keeps it. Where storage is refused (a private window with
// storage off, a full quota) the values live on in memory for this visit.
#include <emscripten.h>

#include <cstdlib>

#include "platform/MemorySettings.h"
#include "platform/Platform.h"

namespace {

// clang-format off
// The stored item as new UTF-8 text (freed by the caller), or null when there is none or storage
// cannot be read.
EM_JS(char*, velmora_storage_read, (const char* key), {
    try {
        var text = window.localStorage.getItem(UTF8ToString(key));
        return text == null ? 0 : allocateUTF8(text);
    } catch (e) {
        return 0;
    }
});

// False when storage refused the write.
EM_JS(int, velmora_storage_write, (const char* key, const char* value), {
    try {
        window.localStorage.setItem(UTF8ToString(key), UTF8ToString(value));
        return 1;
    } catch (e) {
        return 0;
    }
});
// clang-format on

}  // namespace

namespace platform {
namespace {

constexpr const char* kItem = "velmora.settings";

class BrowserSettings : public MemorySettings {
  public:
    BrowserSettings() {
        char* stored = velmora_storage_read(kItem);
        if (!stored) return;
        values_ = ParseSettings(stored);
        std::free(stored);
    }

    void Flush() override {
        if (!dirty_) return;
        // A refused write stays dirty and is tried again at the next flush.
        if (velmora_storage_write(kItem, SettingsText(values_, -1).c_str())) dirty_ = false;
    }
};

}  // namespace

std::unique_ptr<SettingsStore> MakeSettings(const std::string&) {
    return std::make_unique<BrowserSettings>();
}

}  // namespace platform
