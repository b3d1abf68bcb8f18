/*
 * Holds settings in a map and converts them to and from JSON text. Changes raise dirty_, which
 * stays set until Flush, so a derived store can tell whether there is anything to write.
 */
#include "platform/MemorySettings.h"

#include <nlohmann/json.hpp>

namespace platform {

namespace {
constexpr size_t kMaxText = 1u << 20;  // anything larger is not ours
}

SettingValues ParseSettings(std::string_view text) {
    SettingValues values;
    if (text.size() > kMaxText) return values;
    // Without exceptions, malformed text gives a discarded value, which is no object, so the check
    // below rejects it too.
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return values;
    for (auto& [k, v] : doc.items())
        if (v.is_string()) values[k] = v.get<std::string>();
    return values;
}

std::string SettingsText(const SettingValues& values, int indent) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (auto& [k, v] : values) doc[k] = v;
    // Invalid UTF-8 in a value becomes U+FFFD here; the default handler would throw.
    return doc.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string MemorySettings::Get(const std::string& key, const std::string& fallback) const {
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

bool MemorySettings::Has(const std::string& key) const {
    return values_.count(key) != 0;
}

void MemorySettings::Set(const std::string& key, const std::string& value) {
    auto it = values_.find(key);
    // A missing key set to an empty text still counts as a change.
    if (it != values_.end() && it->second == value) return;
    values_[key] = value;
    dirty_ = true;
}

void MemorySettings::Delete(const std::string& key) {
    if (values_.erase(key)) dirty_ = true;
}

std::unique_ptr<SettingsStore> MakeMemorySettings() {
    return std::make_unique<MemorySettings>();
}

}  // namespace platform
