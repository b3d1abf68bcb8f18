#pragma once
// Reading the state documents' records: a missing or mistyped value reads as absent, never throws.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/App.h"

namespace app::screens {

// The member `key` of `t` when `t` is an object that has it; else none.
inline const Json* Member(const Json* t, const char* key) {
    if (!t || !t->is_object()) return nullptr;
    auto it = t->find(key);
    return it == t->end() ? nullptr : &*it;
}

// The value when it is a JSON object (or array); anything else counts as absent.
inline const Json* Object(const Json* v) {
    return v && v->is_object() ? v : nullptr;
}
inline const Json* Array(const Json* v) {
    return v && v->is_array() ? v : nullptr;
}
inline const Json* Object(const Json* t, const char* key) {
    return Object(Member(t, key));
}

// Record i of an array read as an object, or none (a missing or mistyped record reads as empty).
inline const Json* Record(const Json* array, int64_t i) {
    if (!array || !array->is_array() || i < 0 || i >= static_cast<int64_t>(array->size())) return nullptr;
    const Json& r = (*array)[static_cast<size_t>(i)];
    return r.is_object() ? &r : nullptr;
}

// The last `count` entries of the room's story, oldest first, one a line, each in its text form.
inline std::string StoryLines(const Json* room, size_t count) {
    const Json* log = Array(Member(room, "log"));
    if (!log) return "";
    std::string text;
    const size_t n = log->size();
    const size_t first = n > count ? n - count : 0;
    for (size_t i = first; i < n; ++i) {
        if (i > first) text += "\n";
        text += App::TextOf((*log)[i]);
    }
    return text;
}

}  // namespace app::screens
