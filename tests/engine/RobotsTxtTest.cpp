/*
 * Checks how robots.txt text becomes allow or disallow decisions for one user agent. The pattern
 * matcher is tried alone first, on pairs of pattern and path. The later tests parse whole texts
 * and ask the resulting rules about paths, so group choice, precedence and escapes are covered
 * through the same two calls a crawler would make.
 */
#include "engine/RobotsTxt.h"

#include <gtest/gtest.h>

using engine::RobotsRules;

TEST(RobotsTxt, PatternsWithWildcardAndAnchor) {
    struct Case { const char* pattern; const char* path; bool matches; };
    const Case cases[] = {
        {"/private", "/private/x", true},
        {"/private", "/privateer", true},  // a plain pattern is a prefix
        {"/private/", "/private", false},
        {"/*.pdf", "/docs/a.pdf", true},
        {"/*.pdf$", "/docs/a.pdf?x=1", false},
        {"/*.pdf$", "/docs/a.pdf", true},
        {"/a*b*c", "/axxbyyc/z", true},
        {"/a*b*c", "/axxbyy", false},
        {"/$", "/", true},
        {"/$", "/index.html", false},
        {"*", "/anything", true},
        {"/fish*", "/fish.html", true},
        {"/*?", "/page?x", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::robotsPatternMatches(c.pattern, c.path), c.matches) << c.pattern << " on " << c.path;
    }
}

TEST(RobotsTxt, ChoosesTheAgentGroupElseTheGeneralOne) {
    const char* text =
        "# comment\n"
        "User-agent: *\n"
        "Disallow: /all-agents/\n"
        "\n"
        "User-agent: OtherBot\n"
        "User-agent: Googlebot\n"
        "Disallow: /private/\n"
        "Allow: /private/open\n"
        "Sitemap: /sitemap.xml\n";
    // The agent is given in lower case while the text says "Googlebot", so names compare without
    // regard to case. Two User-agent lines in a row share the rules below them.
    auto rules = RobotsRules::parse(text, "googlebot");
    EXPECT_FALSE(rules.isAllowed("/private/x"));
    EXPECT_TRUE(rules.isAllowed("/private/open/page"));
    EXPECT_TRUE(rules.isAllowed("/all-agents/x"));  // the general group does not apply

    auto general = RobotsRules::parse(text, "somebot");
    EXPECT_FALSE(general.isAllowed("/all-agents/x"));
    EXPECT_TRUE(general.isAllowed("/private/x"));

    auto none = RobotsRules::parse("User-agent: OtherBot\nDisallow: /\n", "googlebot");
    EXPECT_TRUE(none.isAllowed("/anything"));
}

TEST(RobotsTxt, LongestMatchWinsAndAllowWinsTies) {
    auto rules = RobotsRules::parse(
        "User-agent: *\r\n"
        "Disallow: /shop\r\n"
        "Allow: /shop/public\r\n"
        "Disallow: /shop/public/secret\r\n"
        "Allow: /same\r\n"
        "Disallow: /same\r\n"
        "Disallow: /*.cgi$\r\n"
        "Disallow:\r\n",
        "googlebot");
    // Length decides, not position: "/shop/public/secret/b" fits rules of 5, 12 and 19 characters,
    // and the longest one forbids it. A carriage return kept in a pattern would stop these rules
    // from matching.
    EXPECT_FALSE(rules.isAllowed("/shop/cart"));
    EXPECT_TRUE(rules.isAllowed("/shop/public/a"));
    EXPECT_FALSE(rules.isAllowed("/shop/public/secret/b"));
    EXPECT_TRUE(rules.isAllowed("/same/x"));
    EXPECT_FALSE(rules.isAllowed("/bin/run.cgi"));
    EXPECT_TRUE(rules.isAllowed("/bin/run.cgi?x"));
    EXPECT_TRUE(rules.isAllowed("/other"));
    EXPECT_TRUE(rules.isAllowed("/robots.txt"));
}

TEST(RobotsTxt, EscapesCompareAsTheCharactersTheyStandFor) {
    auto rules = RobotsRules::parse("User-agent: *\nDisallow: /%7euser/\nDisallow: /a%2fb\n", "googlebot");
    EXPECT_FALSE(rules.isAllowed("/~user/page"));
    EXPECT_FALSE(rules.isAllowed("/%7Euser/page"));
    EXPECT_FALSE(rules.isAllowed("/a%2Fb"));
    EXPECT_TRUE(rules.isAllowed("/a/b"));  // an escaped slash is not a slash
}

TEST(RobotsTxt, AllowAllAndDisallowAll) {
    EXPECT_TRUE(RobotsRules::allowAll().isAllowed("/x"));
    EXPECT_FALSE(RobotsRules::disallowAll().isAllowed("/x"));
    EXPECT_TRUE(RobotsRules::parse("garbage\n\0\xff: x\nDisallow: /x\n", "googlebot").isAllowed("/x"));
}
