#pragma once
// Settings held in memory, and their stored form (one JSON object of texts) that the settings file
// and the browser's storage share.
#include <map>
#include <string>
#include <string_view>

#include "platform/Settings.h"

namespace platform {

using SettingValues = std::map<std::string, std::string>;

// The values of a stored text; text that is oversized or not a JSON object reads as no values, and
// members that are not texts are skipped.
SettingValues ParseSettings(std::string_view text);
// The stored text of the values (`indent` as JSON's dump takes it: -1 for one line).
std::string SettingsText(const SettingValues& values, int indent);

// Flush only marks the values clean; stores that write through override it.
class MemorySettings : public SettingsStore {
  public:
    std::string Get(const std::string& key, const std::string& fallback) const override;
    bool Has(const std::string& key) const override;
    void Set(const std::string& key, const std::string& value) override;
    void Delete(const std::string& key) override;
    void Flush() override { dirty_ = false; }

  protected:
    SettingValues values_;
    bool dirty_ = false;
};

}  // namespace platform
