#pragma once
// The outside world of this build: on the desktop libcurl and a settings file, in a browser page the
// browser's own HTTP and storage. The program picks nothing itself; tests make the parts directly.
#include <memory>
#include <string>

#include "platform/Http.h"
#include "platform/Settings.h"

namespace platform {

std::unique_ptr<HttpTransport> MakeHttpTransport();
// `path` is the desktop's settings file ("" for the default); a page keeps its settings in the
// browser's storage for its own origin and ignores it.
std::unique_ptr<SettingsStore> MakeSettings(const std::string& path);

}  // namespace platform
