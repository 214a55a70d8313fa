// Tag recognition and cursor movement: where each routine stops and what it reports.
#include "tests/converter/ConverterTestSupport.h"

#include <functional>

using converter::CorvMarkdownParser;

namespace {

// Adds nothing to ConverterTest. The tests check both the answer of a routine and the byte it
// stops on, since the next routine carries on from there.
class ScannerTest : public convtest::ConverterTest {};

// A parser on `html` with the cursor at the start and no tag entered.
std::unique_ptr<CorvMarkdownParser> atStart(std::string_view html) {
    auto p = convtest::parserFor(html);
    // Set by hand because reset leaves the bracket state as construction left it. Clearing aBuffer
    // as well removes the last byte that was read then, so the tests start without traces of that
    // scan.
    p->insideBrackets = false;
    p->reset();
    p->aBuffer = 0;
    return p;
}

// moveIntoNextTag leaves the first byte of the tag's name in aBuffer. It reports false when the
// data ends first, with the cursor then at the end.
TEST_F(ScannerTest, NextTagPassesDeclarationsAndComments) {
    auto p = atStart("<!DOCTYPE html><a href=x>");
    ASSERT_TRUE(p->moveIntoNextTag());
    EXPECT_EQ(p->aBuffer, 'a');
    // The declaration takes 15 bytes, so "<" is at 15 and "a" at 16; 17 is the position just after
    // the "a".
    EXPECT_EQ(p->lastTagPassed, 15 + 2);

    p = atStart("<!-- <a href=x> --><p>");
    ASSERT_TRUE(p->moveIntoNextTag());
    EXPECT_EQ(p->aBuffer, 'p');
    EXPECT_FALSE(p->isScriptOrComment);

    p = atStart("<!-> <b>");  // the dash after "<!" counts towards the comment end
    ASSERT_TRUE(p->moveIntoNextTag());
    EXPECT_EQ(p->aBuffer, 'b');

    p = atStart("x <!-- never closed <a href=y>");
    EXPECT_FALSE(p->moveIntoNextTag());
    // An unclosed comment swallows the rest of the page, and the flag stays set because nothing
    // ended it.
    EXPECT_TRUE(p->isScriptOrComment);
    EXPECT_EQ(p->counter, p->l);

    p = atStart("<!x<a href=y>");  // the byte after a declaration's first byte is examined
    ASSERT_TRUE(p->moveIntoNextTag());
    EXPECT_EQ(p->aBuffer, 'a');

    p = atStart("<!<a href=y><i>");  // the byte right after "<!" is not a tag start
    ASSERT_TRUE(p->moveIntoNextTag());
    EXPECT_EQ(p->aBuffer, 'i');

    p = atStart("no tag at all");
    EXPECT_FALSE(p->moveIntoNextTag());
    EXPECT_EQ(p->counter, p->l);
}

// One row for a name test. The test reads bytes as it compares, and stopsOn is the byte left in
// aBuffer: the first that did not fit, or the one at which the name was accepted.
struct NameCase {
    const char* html;
    bool (CorvMarkdownParser::*test)();
    bool expected;
    char stopsOn;
};

TEST_F(ScannerTest, TagNameTests) {
    // An anchor needs white space after its "a", so "<a>" fails, while a script start tag is
    // accepted with ">". "<area" is accepted on its last letter. In "</script" the data ends
    // before the byte after the name, so the test fails and the "t" stays in aBuffer.
    const NameCase cases[] = {
        {"<a href=x>", &CorvMarkdownParser::isThisAnATag, true, ' '},
        {"<  A\thref=x>", &CorvMarkdownParser::isThisAnATag, true, '\t'},
        {"<a>", &CorvMarkdownParser::isThisAnATag, false, '>'},
        {"<area shape=rect>", &CorvMarkdownParser::isThisAnATag, true, 'a'},
        {"<article>", &CorvMarkdownParser::isThisAnATag, false, 't'},
        {"<abbr>", &CorvMarkdownParser::isThisAnATag, false, 'b'},
        {"<base href=x>", &CorvMarkdownParser::isThisABaseTag, true, ' '},
        {"<basefont>", &CorvMarkdownParser::isThisABaseTag, false, 'f'},
        {"<IMG src=x>", &CorvMarkdownParser::isThisAnImgTag, true, ' '},
        {"<img>", &CorvMarkdownParser::isThisAnImgTag, false, '>'},
        {"<img/>", &CorvMarkdownParser::isThisAnImgTag, false, '/'},
        {"<script>", &CorvMarkdownParser::isThisAScriptTag, true, '>'},
        {"<scripts>", &CorvMarkdownParser::isThisAScriptTag, false, 's'},
        {"<frame>", &CorvMarkdownParser::isThisAFrameTag, true, '>'},
        {"<frameset>", &CorvMarkdownParser::isThisAFrameTag, false, 's'},
        {"</script>", &CorvMarkdownParser::isThisEndScriptTag, true, '>'},
        {"</SCRIPTx", &CorvMarkdownParser::isThisEndScriptTag, true, 'x'},
        {"</script", &CorvMarkdownParser::isThisEndScriptTag, false, 't'},
        {"</style>", &CorvMarkdownParser::isThisEndScriptTag, false, 't'},
    };
    for (const auto& c : cases) {
        // A fresh parser for each row, because the name tests move the cursor and do not put it
        // back.
        auto p = atStart(c.html);
        ASSERT_TRUE(p->moveIntoNextTag()) << c.html;
        EXPECT_EQ(((*p).*(c.test))(), c.expected) << c.html;
        EXPECT_EQ(p->aBuffer, static_cast<unsigned char>(c.stopsOn)) << c.html;
    }
}

// One row for an attribute locator. On success stopsOn is the byte in aBuffer where the value
// begins, and the flags tell which opening quotes were passed on the way to it.
struct LocatorCase {
    const char* html;  // the locator runs right after moveIntoNextTag and the tag-name test
    bool (CorvMarkdownParser::*nameTest)();
    bool (CorvMarkdownParser::*locator)();
    bool expected;
    char stopsOn;
    bool quotes, singleQuotes, zref;
};

TEST_F(ScannerTest, AttributeLocators) {
    using P = CorvMarkdownParser;
    // The href locator passes over "data-href" and "ahref", while the src locator accepts
    // "data-src". Neither asks for "=" right after the name: "hreflang" stops on its "l". For alt
    // the first match decides, so "alternative" in a title ends the search on its "e" before the
    // real alt is reached. A search also ends at the tag's own ">", and an unquoted alt value is
    // reported as false.
    const LocatorCase cases[] = {
        {"<A\tHREF='x'>", &P::isThisAnATag, &P::moveToStartOfUrl, true, 'x', false, true, false},
        {"<area shape=rect href=x>", &P::isThisAnATag, &P::moveToStartOfUrl, true, 'x', false, false, false},
        {"<a hreflang=en href=x>", &P::isThisAnATag, &P::moveToStartOfUrl, true, 'l', false, false, false},
        {"<a data-href=y href=x>", &P::isThisAnATag, &P::moveToStartOfUrl, true, 'x', false, false, false},
        {"<a ahref=y>", &P::isThisAnATag, &P::moveToStartOfUrl, false, '>', false, false, false},
        {"<a hhref=y>", &P::isThisAnATag, &P::moveToStartOfUrl, true, 'y', false, false, false},
        {"<a hrhref=y>", &P::isThisAnATag, &P::moveToStartOfUrl, true, 'y', false, false, false},
        {"<a zref=x>", &P::isThisAnATag, &P::moveToStartOfUrl, true, 'x', false, false, true},
        {"<a href>", &P::isThisAnATag, &P::moveToStartOfUrl, false, '>', false, false, false},
        {"<a href=>", &P::isThisAnATag, &P::moveToStartOfUrl, true, '>', false, false, false},
        {"<a href=\"\">", &P::isThisAnATag, &P::moveToStartOfUrl, true, '"', true, false, false},
        {"<a href\n=\r\"'v'\">", &P::isThisAnATag, &P::moveToStartOfUrl, true, 'v', true, true, false},
        {"<a href=\t'v'>", &P::isThisAnATag, &P::moveToStartOfUrl, true, '\t', false, false, false},
        {"<a title=x>", &P::isThisAnATag, &P::moveToStartOfUrl, false, '>', false, false, false},
        {"<img class=js>text<p src=q>", &P::isThisAnImgTag, &P::moveToStartOfSrc, false, '>', false, false, false},
        {"<img srcset=\"a.png 1x\">", &P::isThisAnImgTag, &P::moveToStartOfSrc, true, 'a', true, false, false},
        {"<img data-src = 'd.png'>", &P::isThisAnImgTag, &P::moveToStartOfSrc, true, 'd', false, true, false},
        {"<img ssrc=s>", &P::isThisAnImgTag, &P::moveToStartOfSrc, true, 's', false, false, false},
        {"<img src= >", &P::isThisAnImgTag, &P::moveToStartOfSrc, false, '>', false, false, false},
        {"<img src=a.png alt=b>", &P::isThisAnImgTag, &P::digOutAlt, false, 'b', false, false, false},
        {"<img src=a.png alt=\"\">", &P::isThisAnImgTag, &P::digOutAlt, true, '"', true, false, false},
        {"<img alt = 'Pic'>", &P::isThisAnImgTag, &P::digOutAlt, true, 'P', false, true, false},
        {"<img title=\"alternative\" alt=\"x\">", &P::isThisAnImgTag, &P::digOutAlt, false, 'e', false, false, false},
        {"<img src=salt.png>", &P::isThisAnImgTag, &P::digOutAlt, false, '.', false, false, false},
    };
    for (const auto& c : cases) {
        auto p = atStart(c.html);
        ASSERT_TRUE(p->moveIntoNextTag()) << c.html;
        // Has to run before the locator, which continues from the byte where the name test
        // stopped; in the area row that is the final "a" of the name.
        ASSERT_TRUE(((*p).*(c.nameTest))()) << c.html;
        EXPECT_EQ(((*p).*(c.locator))(), c.expected) << c.html;
        EXPECT_EQ(p->aBuffer, static_cast<unsigned char>(c.stopsOn)) << c.html;
        EXPECT_EQ(p->insideQuotes, c.quotes) << c.html;
        EXPECT_EQ(p->insideSingleQuotes, c.singleQuotes) << c.html;
        EXPECT_EQ(p->zrefFound, c.zref) << c.html;
    }
}

// Running out of data after "href=" is a failure, whereas "<a href=>" in the table above succeeds
// with ">" in aBuffer.
TEST_F(ScannerTest, LocatorFailsWhenTheDataEnds) {
    auto p = atStart("<a href=");
    ASSERT_TRUE(p->moveIntoNextTag());
    ASSERT_TRUE(p->isThisAnATag());
    EXPECT_FALSE(p->moveToStartOfUrl());
    EXPECT_EQ(p->counter, p->l);
}

TEST_F(ScannerTest, Trimming) {
    struct Case {
        char c;
        const char* in;
        const char* out;
    };
    // Repeated characters go from both ends, but one in the middle stays, as in a"b. A text made
    // up of nothing but the character becomes empty, and an empty one is left empty.
    for (const Case& t : {Case{'\'', "''x''", "x"}, Case{'\'', "'''", ""}, Case{'"', "\"a\"b\"", "a\"b"},
                          Case{' ', "", ""}}) {
        std::string s = t.in;
        CorvMarkdownParser::trimThisCharacter(t.c, s);
        EXPECT_EQ(s, t.out) << t.in;
    }
    // More than white space goes from the ends: control bytes and bytes outside ASCII are cut as
    // well, so the leading "é" disappears. The space inside "x y" stays.
    for (auto [in, out] : {std::pair{"", ""}, std::pair{" \tx\n", "x"}, std::pair{"\xC3\xA9x y\x01\xFF", "x y"}}) {
        std::string s = in;
        CorvMarkdownParser::trimWhitespaceFromUrl(s);
        EXPECT_EQ(s, out) << in;
    }
}

}  // namespace
