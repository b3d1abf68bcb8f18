/*
 * Turns text into JSON values and back, and compares values as if both had been written out.
 * Parsing reports failure as an empty optional, and ParseObject adds a check of the top-level type
 * to Parse. SameText walks both values together and recurses into arrays and objects.
 */
#include "app/JsonText.h"

#include <cmath>

#include "text/JsonDepth.h"

namespace app {

namespace json_text {

std::optional<Json> Parse(std::string_view text) {
    // Has to come before the parse, which builds the nested value.
    if (text::JsonTooDeep(text, kMaxDepth)) return std::nullopt;
    try {
        Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (...) {
        // The non-throwing parser should not throw; an allocation failure still might.
        return std::nullopt;
    }
}

std::optional<Json> ParseObject(std::string_view text) {
    auto value = Parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::string Compact(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

bool SameText(const Json& a, const Json& b) {
    using T = Json::value_t;
    // A number's sign type is storage only: the parser keeps 5 as unsigned, while code may have
    // stored a signed 5, and both are written "5".
    const T ta = a.type(), tb = b.type();
    const bool ia = ta == T::number_integer || ta == T::number_unsigned;
    const bool ib = tb == T::number_integer || tb == T::number_unsigned;
    if (ia && ib) {
        // Both are written as their decimal digits.
        if (ta == tb)
            return ta == T::number_integer ? a.get<int64_t>() == b.get<int64_t>()
                                           : a.get<uint64_t>() == b.get<uint64_t>();
        const Json& s = ta == T::number_integer ? a : b;
        const Json& u = ta == T::number_integer ? b : a;
        const int64_t sv = s.get<int64_t>();
        // The sign test comes first, since the cast would turn -1 into 18446744073709551615 and
        // match that unsigned value.
        return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
    }
    // An integer never equals a float here: 1 is written "1", 1.0 is written "1.0".
    if (ta != tb) return false;
    switch (ta) {
        case T::null:
        case T::discarded:
            return true;
        case T::boolean:
            return a.get<bool>() == b.get<bool>();
        case T::number_float: {
            // Equal doubles are written alike, except 0.0 and -0.0.
            const double x = a.get<double>(), y = b.get<double>();
            return x == y && std::signbit(x) == std::signbit(y);
        }
        case T::string:
            return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case T::binary:
            return a.get_binary() == b.get_binary();
        case T::array: {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (!SameText(a[i], b[i])) return false;
            return true;
        }
        case T::object: {
            if (a.size() != b.size()) return false;
            auto ib2 = b.begin();
            // Keys are compared in stored order, which ordered_json keeps as inserted:
            // {"a":1,"b":2} and {"b":2,"a":1} differ. The size check above lets both iterators
            // advance together.
            for (auto ia2 = a.begin(); ia2 != a.end(); ++ia2, ++ib2) {
                if (ia2.key() != ib2.key() || !SameText(ia2.value(), ib2.value())) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace json_text

}  // namespace app
