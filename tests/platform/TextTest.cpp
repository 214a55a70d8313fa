/*
 * Table-driven checks of the byte-wise text helpers: each row pairs an input with the exact result
 * expected, and a failing row prints its input. The inputs cluster at the edges of the letter
 * ranges and in bytes above 0x7F, where a locale-aware or bit-flipping version would give itself
 * away.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Text, LowerCasingAndComparingTouchOnlyAsciiLetters) {
    const std::pair<std::string_view, std::string_view> lowered[] = {
        {"Content-TYPE", "content-type"}, {"", ""}, {"@[`{", "@[`{"}, {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},
        {"\xC9", "\xC9"},  // Latin-1 capital E acute stays, whatever the locale says
    };
    for (const auto& [in, out] : lowered) EXPECT_EQ(asciiLowercased(in), out) << in;
    EXPECT_EQ(asciiUpper('f'), 'F');
    // '{' is 0x7B, just past 'z'; clearing the case bit 0x20 without a range check would turn it
    // into '['.
    EXPECT_EQ(asciiUpper('{'), '{');

    EXPECT_TRUE(equalsIgnoringAsciiCase("User-Agent", "user-agent"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("user-agent", "user-agents"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));  // differ by the case bit, but are no letters
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xC9", "\xE9"));
    EXPECT_TRUE(startsWithIgnoringAsciiCase("IMAGE/png", "image/"));
    EXPECT_FALSE(startsWithIgnoringAsciiCase("imag", "image/"));
}

TEST(Text, TrimmingStripsAsciiWhiteSpaceOrTheGivenCharacters) {
    const std::pair<std::string_view, std::string_view> trimmed[] = {
        {" \t\n\v\f\rhttp://a b\r\n", "http://a b"}, {"   ", ""}, {"", ""}, {"x", "x"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII white space
    };
    for (const auto& [in, out] : trimmed) EXPECT_EQ(asciiTrimmed(in), out) << in;
    // A given set replaces the default one: the last space goes, then trimming stops at the
    // newline.
    EXPECT_EQ(asciiTrimmed(" \ttext/html\n ", " \t"), "text/html\n");
}
