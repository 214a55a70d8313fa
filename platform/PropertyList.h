// Property lists (XML and binary) read into a value tree, through libplist.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct PlistValue {
    enum class Kind { Dictionary, Array, String, Data, Integer, Real, Boolean, Date, Other };
    PlistValue() = default;
    explicit PlistValue(Kind k) : kind(k) {}

    Kind kind = Kind::Other;
    std::string text;  // String: UTF-8 text; Data: the bytes
    std::int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    std::map<std::string, PlistValue> dictionary;
    std::vector<PlistValue> array;

    const PlistValue* find(const std::string& key) const;
};

// Nothing when the bytes are not a property list in either form.
std::optional<PlistValue> parsePropertyList(std::string_view bytes);

// Writes a value tree as an XML or binary property list (tests build web archives with it).
std::string writePropertyList(const PlistValue& value, bool binary);

}  // namespace platform
