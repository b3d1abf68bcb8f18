// The desktop's outside world: libcurl and the settings file; scripts come from --script.
#include "platform/Platform.h"
#include "platform/Remote.h"

namespace platform {

std::unique_ptr<HttpTransport> MakeHttpTransport() {
    return MakeCurlTransport();
}

std::unique_ptr<SettingsStore> MakeSettings(const std::string& path) {
    return MakeFileSettings(path);
}

// A desktop run is driven by --script.
void OfferRemoteControl(RemoteControl) {}

}  // namespace platform
