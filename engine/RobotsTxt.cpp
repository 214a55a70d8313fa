#include "engine/RobotsTxt.h"

#include <algorithm>
#include <cctype>

namespace engine {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "%7e" and "~" are the same character to a server; compare patterns and paths with the
// unreserved characters decoded and the other escapes in upper case. Bytes outside ASCII (a
// rule path written in UTF-8) are percent-encoded, as a request path carries them.
std::string canonicalEscapes(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto hexVal = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
                out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 1])));
                out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 2])));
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
        std::string_view field = trim(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        if (equalsNoCase(field, "user-agent")) {
            if (!lastWasAgent || groups.empty()) groups.emplace_back();
            std::string name(value);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            groups.back().agents.push_back(name);
            lastWasAgent = true;
        } else if (equalsNoCase(field, "allow") || equalsNoCase(field, "disallow")) {
            lastWasAgent = false;
            if (groups.empty()) continue;  // rules before any User-agent line belong to nobody
            bool allow = equalsNoCase(field, "allow");
            if (value.empty()) continue;  // "Disallow:" with no path allows everything
            groups.back().rules.push_back({canonicalEscapes(value), allow});
        }
        // Other records (Sitemap, Crawl-delay, unknown keys) belong to no group: they neither
        // end a run of User-agent lines nor the rules of the group they stand in.
    }

    std::string wanted(agent);
    std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
