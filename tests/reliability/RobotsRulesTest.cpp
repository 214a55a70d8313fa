// robots.txt rules as a site writes them in the wild: rule paths in UTF-8, a byte-order mark in
// front of the first line, and records other than user-agent and rule lines between the agent
// lines of one group. Each row is one robots.txt, one request path and the expected answer.
#include "engine/RobotsTxt.h"

#include <gtest/gtest.h>

namespace {

struct RobotsCase {
    const char* what;
    const char* robots;
    const char* path;  // as requested: percent-encoded
    bool allowed;
};

const RobotsCase kCases[] = {
    // Rule paths with characters outside ASCII match the request's percent-encoded path.
    {"UTF-8 rule, encoded request", "User-agent: *\nDisallow: /a/\xc3\xa9\n", "/a/%C3%A9", false},
    {"UTF-8 rule, lower-case escapes", "User-agent: *\nDisallow: /a/\xc3\xa9\n", "/a/%c3%a9/more", false},
    {"UTF-8 rule, other path", "User-agent: *\nDisallow: /a/\xc3\xa9\n", "/a/e", true},
    {"UTF-8 allow beats shorter disallow", "User-agent: *\nDisallow: /caf\nAllow: /caf\xc3\xa9\n", "/caf%C3%A9", true},
    {"encoded rule, encoded request", "User-agent: *\nDisallow: /a/%C3%A9\n", "/a/%C3%A9", false},
    {"UTF-8 rule with wildcard and anchor", "User-agent: *\nDisallow: /*\xc3\xa9$\n", "/x/caf%C3%A9", false},
    // A byte-order mark at the start belongs to no line.
    {"BOM before the general group", "\xef\xbb\xbfUser-agent: *\nDisallow: /private\n", "/private/x", false},
    {"BOM before an agent group", "\xef\xbb\xbfUser-agent: googlebot\nDisallow: /g\n", "/g", false},
    {"BOM, CRLF lines", "\xef\xbb\xbfUser-agent: *\r\nDisallow: /p\r\n", "/p", false},
    // Other records between agent lines do not split the group.
    {"Sitemap between agent lines", "User-agent: googlebot\nSitemap: http://h/s.xml\nUser-agent: otherbot\nDisallow: /x\n",
     "/x", false},
    {"unknown key between agent lines", "User-agent: googlebot\nFoo: bar\nUser-agent: otherbot\nDisallow: /x\n", "/x",
     false},
    {"Crawl-delay between agent lines", "User-agent: *\nCrawl-delay: 5\nUser-agent: bot\nDisallow: /x\n", "/x", false},
    {"Sitemap inside a group keeps its rules", "User-agent: *\nDisallow: /a\nSitemap: /s.xml\nDisallow: /b\n", "/b", false},
    // What stays as it was: longest match, Allow on a tie, "*", "$", agent without regard to case.
    {"longest match", "User-agent: *\nDisallow: /shop\nAllow: /shop/open\n", "/shop/open/1", true},
    {"allow wins a tie", "User-agent: *\nAllow: /same\nDisallow: /same\n", "/same", true},
    {"wildcard", "User-agent: *\nDisallow: /*.pdf\n", "/docs/a.pdf", false},
    {"anchor", "User-agent: *\nDisallow: /*.pdf$\n", "/docs/a.pdf?x=1", true},
    {"agent case", "User-agent: GoogleBot\nDisallow: /g\n", "/g", false},
    {"a rule line ends the agent run", "User-agent: googlebot\nDisallow: /g\nUser-agent: other\nDisallow: /o\n", "/o",
     true},
};

TEST(RobotsRules, RulesAsSitesWriteThem) {
    for (const RobotsCase& c : kCases) {
        auto rules = engine::RobotsRules::parse(c.robots, "googlebot");
        EXPECT_EQ(rules.isAllowed(c.path), c.allowed) << c.what;
    }
}

}  // namespace
