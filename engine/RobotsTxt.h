// robots.txt: the rules of one site for the crawler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engine {

class RobotsRules {
public:
    // Everything allowed (no robots.txt, or one that does not apply).
    static RobotsRules allowAll();
    // Nothing allowed (the site's robots.txt could not be read because of a server error).
    static RobotsRules disallowAll();
    // Parses a robots.txt and keeps the group for `agent` (a product token compared without
    // regard to case) if the file has one, else the group for "*", else no rules.
    static RobotsRules parse(std::string_view text, std::string_view agent);

    // Whether a path (with its query, percent-encoded as requested) may be fetched. The rule
    // with the longest pattern that matches decides; on equal length Allow wins. "*" matches any
    // run of characters, "$" at the end anchors the pattern. No matching rule allows.
    bool isAllowed(std::string_view pathAndQuery) const;

    std::size_t ruleCount() const { return rules_.size(); }

private:
    struct Rule { std::string pattern; bool allow; };
    std::vector<Rule> rules_;
    bool disallowAll_ = false;
};

// Whether a robots.txt pattern matches the start of `path`.
bool robotsPatternMatches(std::string_view pattern, std::string_view path);

}  // namespace engine
