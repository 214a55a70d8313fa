// Small ASCII text helpers shared by the layers: protocol texts (header names, media types,
// robots.txt keys, schemes, host names, file extensions) compare and trim by ASCII rules only,
// whatever the locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";

constexpr bool isAsciiSpace(char c) { return kAsciiWhitespace.find(c) != std::string_view::npos; }

// The text without leading and trailing characters of `strip` (ASCII white space unless given).
constexpr std::string_view asciiTrimmed(std::string_view s, std::string_view strip = kAsciiWhitespace) {
    while (!s.empty() && strip.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && strip.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace platform
