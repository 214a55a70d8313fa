#include "engine/RobotsTxt.h"

#include "platform/Text.h"

#include <algorithm>
#include <cctype>

namespace engine {
namespace {

using platform::asciiTrimmed;
using platform::equalsIgnoringAsciiCase;

// "%7e" and "~" are the same character to a server; compare patterns and paths with the
// unreserved characters decoded and the other escapes in upper case. Bytes outside ASCII (a
// rule path written in UTF-8) are percent-encoded, as a request path carries them.
std::string canonicalEscapes(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto hexVal = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        c = platform::asciiLower(c);
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexVal(s[i + 1]) >= 0 && hexVal(s[i + 2]) >= 0) {
            unsigned char c = static_cast<unsigned char>(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2]));
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += platform::asciiUpper(s[i + 1]);
                out += platform::asciiUpper(s[i + 2]);
            }
            i += 2;
        } else if (static_cast<unsigned char>(s[i]) >= 0x80) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

bool robotsPatternMatches(std::string_view pattern, std::string_view path) {
    bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.remove_suffix(1);
    // Greedy-free matching with backtracking on the last "*" (linear in practice).
    std::size_t p = 0, s = 0, starP = std::string_view::npos, starS = 0;
    while (true) {
        if (p == pattern.size()) {
            if (!anchored || s == path.size()) return true;
            if (starP == std::string_view::npos) return false;
        } else if (pattern[p] == '*') {
            starP = p++;
            starS = s;
            continue;
        } else if (s < path.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
            continue;
        } else if (starP == std::string_view::npos) {
            return false;
        }
        // Mismatch (or anchored end not reached): let the last "*" take one more character.
        if (starS >= path.size()) return false;
        p = starP + 1;
        s = ++starS;
    }
}

RobotsRules RobotsRules::allowAll() { return RobotsRules(); }

RobotsRules RobotsRules::disallowAll() {
    RobotsRules r;
    r.disallowAll_ = true;
    return r;
}

RobotsRules RobotsRules::parse(std::string_view text, std::string_view agent) {
    struct Group { std::vector<std::string> agents; std::vector<Rule> rules; };
    std::vector<Group> groups;
    bool lastWasAgent = false;
    // A byte-order mark in front of the first line is no part of it.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view field = asciiTrimmed(line.substr(0, colon));
        std::string_view value = asciiTrimmed(line.substr(colon + 1));
        if (equalsIgnoringAsciiCase(field, "user-agent")) {
            if (!lastWasAgent || groups.empty()) groups.emplace_back();
            groups.back().agents.push_back(platform::asciiLowercased(value));
            lastWasAgent = true;
        } else if (equalsIgnoringAsciiCase(field, "allow") || equalsIgnoringAsciiCase(field, "disallow")) {
            lastWasAgent = false;
            if (groups.empty()) continue;  // rules before any User-agent line belong to nobody
            bool allow = equalsIgnoringAsciiCase(field, "allow");
            if (value.empty()) continue;  // "Disallow:" with no path allows everything
            groups.back().rules.push_back({canonicalEscapes(value), allow});
        }
        // Other records (Sitemap, Crawl-delay, unknown keys) belong to no group: they neither
        // end a run of User-agent lines nor the rules of the group they stand in.
    }

    const std::string wanted = platform::asciiLowercased(agent);
    RobotsRules out;
    bool foundSpecific = false;
    // Every group naming the agent applies (merged); failing that, every "*" group.
    for (const auto& g : groups) {
        if (std::find(g.agents.begin(), g.agents.end(), wanted) != g.agents.end()) {
            if (!foundSpecific) out.rules_.clear();
            foundSpecific = true;
            out.rules_.insert(out.rules_.end(), g.rules.begin(), g.rules.end());
        }
    }
    if (!foundSpecific) {
        for (const auto& g : groups) {
            if (std::find(g.agents.begin(), g.agents.end(), "*") != g.agents.end()) {
                out.rules_.insert(out.rules_.end(), g.rules.begin(), g.rules.end());
            }
        }
    }
    return out;
}

bool RobotsRules::isAllowed(std::string_view pathAndQuery) const {
    if (disallowAll_) return false;
    if (pathAndQuery == "/robots.txt") return true;
    std::string path = canonicalEscapes(pathAndQuery);
    std::size_t bestLength = 0;
    bool decided = false, allowed = true;
    for (const auto& r : rules_) {
        if (!robotsPatternMatches(r.pattern, path)) continue;
        std::size_t length = r.pattern.size();
        if (!decided || length > bestLength || (length == bestLength && r.allow && !allowed)) {
            bestLength = length;
            allowed = r.allow;
            decided = true;
        }
    }
    return allowed;
}

}  // namespace engine
