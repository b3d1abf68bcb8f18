#pragma once
// A persistent store of short texts (the session token, the chosen server address).
#include <memory>
#include <string>

namespace platform {

// The keys the client keeps in its settings: spelled here only, wherever they are read or written.
namespace settings_key {
inline constexpr char kSession[] = "session";  // the session token of the signed-in player
inline constexpr char kServer[] = "server";    // the server address the player chose
}  // namespace settings_key

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    virtual std::string Get(const std::string& key, const std::string& fallback = "") const = 0;
    virtual bool Has(const std::string& key) const = 0;
    virtual void Set(const std::string& key, const std::string& value) = 0;
    virtual void Delete(const std::string& key) = 0;
    virtual void Flush() = 0;  // writes through to storage
};

// One small file (folder 0700, file 0600, written atomically). A missing or unreadable file reads
// as empty. Default path: $VELMORA_SETTINGS when set, else $XDG_CONFIG_HOME/velmora/settings.json (or
// ~/.config/velmora/...). Folders it has to create are made 0700; existing folders are left alone.
std::unique_ptr<SettingsStore> MakeFileSettings(std::string path = "");
std::string DefaultSettingsPath();
// Kept in memory only (tests).
std::unique_ptr<SettingsStore> MakeMemorySettings();

}  // namespace platform
