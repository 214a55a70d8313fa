// The parser object: construction from bytes, the byte cursor, insertion, the size limit of
// the text extraction and the cached result.
#include "tests/converter/ConverterTestSupport.h"

#include "converter/LoadLimits.h"
#include "platform/Encoding.h"
#include "platform/Log.h"

using convtest::parserFor;

namespace {

// Adds nothing to ConverterTest; the tests here drive the parser object directly through its
// public cursor and flags.
class ParserTest : public convtest::ConverterTest {};

TEST_F(ParserTest, CursorTracksBracketsAndStopsAtTheEnd) {
    auto p = parserFor("a<b>c");
    // Construction leaves this flag in a state that depends on the page, and reset does not touch
    // it, so the test sets it by hand.
    p->insideBrackets = false;
    p->reset();
    std::vector<bool> inside;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(p->getNextByte(), 1);
        inside.push_back(p->insideBrackets);
    }
    // The flag changes on the bracket itself: it is already true once "<" has been read and false
    // again once ">" has.
    EXPECT_EQ(inside, (std::vector<bool>{false, true, true, false, false}));
    EXPECT_EQ(p->aBuffer, 'c');
    // Reading at the end returns 0 and changes neither the cursor nor aBuffer, so the last byte
    // read is still there to look at.
    EXPECT_EQ(p->getNextByte(), 0);
    EXPECT_EQ(p->counter, 5u);
    EXPECT_EQ(p->aBuffer, 'c');
    p->reset();
    EXPECT_EQ(p->counter, 0u);
    EXPECT_FALSE(p->insideBrackets);  // reset leaves the bracket state alone
}

TEST_F(ParserTest, InsertionOutsideTheBufferIsRefused) {
    auto p = parserFor("<p>abc");
    // The page is six bytes long, and a point equal to the length is refused like one beyond it.
    // Text can go in front of the last byte but not after it.
    for (std::int32_t point : {6, 7, -1}) {
        platform::LogCapture log;
        p->insertIntoData("X", point);
        EXPECT_TRUE(log.contains("attempt to insert subdata at point beyond data")) << point;
        EXPECT_EQ(p->bytes(), "<p>abc");
        EXPECT_EQ(p->l, 6u);
    }
    p->insertIntoData("X", 0);
    EXPECT_EQ(p->bytes(), "X<p>abc");
}

TEST_F(ParserTest, InsertionKeepsTheCursorOnItsByte) {
    auto p = parserFor("<p>abcdef");
    p->reset();
    for (int i = 0; i < 5; ++i) p->getNextByte();  // the cursor designates 'c'
    p->insertIntoData("\xC3\xA9", 1);              // one character, two bytes, behind the cursor
    // 5 + 2 = 7 for the cursor and 9 + 2 = 11 for the length: both count bytes, not characters.
    EXPECT_EQ(p->counter, 7u);
    EXPECT_EQ(p->l, 11u);
    ASSERT_EQ(p->getNextByte(), 1);
    EXPECT_EQ(p->aBuffer, 'c');
    p->insertIntoData("[x]", 9);  // ahead of the cursor: it still moves on by the bytes inserted
    // After "c" was read the cursor stood at 8, and 8 + 3 = 11. The insertion at 9 lies ahead, so
    // the cursor now points into the inserted text and "d" will not be the next byte read.
    EXPECT_EQ(p->counter, 11u);
    EXPECT_EQ(p->bytes(), "<\xC3\xA9p>abcd[x]ef");
}

TEST_F(ParserTest, InsertionEncodesIntoThePageEncoding) {
    auto p = parserFor("<p>x", platform::enc::ISOLatin1);
    p->insertIntoData("\xC3\xA9\xE2\x80\x94", 0);  // é is Latin 1, the em dash is not
    // Inserted text arrives as UTF-8 and is converted to the page's encoding. What the encoding
    // can't hold is written as a decimal reference; the em dash is U+2014, which is 8212.
    EXPECT_EQ(p->bytes(), "\xE9&#8212;<p>x");
}

// Absent data gives a null pointer, while empty data gives a working parser of length 0. An
// encoding of 0 is logged and replaced by UTF-8.
TEST_F(ParserTest, ConstructionFromBytes) {
    {
        platform::LogCapture log;
        EXPECT_EQ(converter::CorvMarkdownParser::initWithData(std::nullopt, "", false, false, false, false, 4, converter::Options{}), nullptr);
        EXPECT_TRUE(log.contains("data is invalid"));
    }
    {
        auto p = parserFor("");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->l, 0u);
        EXPECT_EQ(p->getNextByte(), 0);
    }
    {
        platform::LogCapture log;
        auto p = parserFor("<p>x</p>", 0);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(log.contains("parser initiated with nil text encoding"));
        EXPECT_EQ(p->useEncoding, platform::enc::UTF8);
    }
    // After construction the flag is true for a page with no tag at all as well as for one whose
    // last tag is still open.
    EXPECT_TRUE(parserFor("no tags here")->insideBrackets);
    EXPECT_FALSE(parserFor("<p>closed</p>")->insideBrackets);
    EXPECT_TRUE(parserFor("<p>open <b")->insideBrackets);
}

TEST_F(ParserTest, BaseAddressFromTheBaseTag) {
    auto with = parserFor("<head><base href=\"http://example.com/dir/\"></head><a href=x>x</a>");
    ASSERT_TRUE(with->getBaseHref().has_value());
    EXPECT_EQ(with->getBaseHref()->absoluteString(), "http://example.com/dir/");
    // The search for the base tag reads through the page during construction; the cursor has to be
    // back at the start afterwards.
    EXPECT_EQ(with->counter, 0u);
    EXPECT_FALSE(parserFor("<a href=x>x</a>")->getBaseHref().has_value());
    EXPECT_FALSE(parserFor("<base zref=\"/x\">")->getBaseHref().has_value());  // "MCMS zref" does not parse
    EXPECT_FALSE(parserFor("<base href=\"ab\">")->getBaseHref().has_value());  // no scheme: no base
}

TEST_F(ParserTest, WideEncodingsAreScannedAsUTF8) {
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    // The eight bytes are a byte order mark and three two-byte characters, and they become three
    // bytes of UTF-8.
    auto p = parserFor(std::string("\xFF\xFE<\0a\0>\0", 8), platform::enc::Unicode);
    EXPECT_EQ(p->useEncoding, platform::enc::UTF8);
    EXPECT_EQ(p->bytes(), "<a>");
}

TEST_F(ParserTest, TextExtractionSizeLimit) {
    // Pages of more than ten million bytes are text like any other.
    std::string page = "<b>" + std::string(12'000'000 - 3, 'x');
    {
        auto p = parserFor(page);
        platform::LogCapture log;
        // The tag's three bytes are gone and the extraction adds one byte of its own.
        EXPECT_EQ(p->getTextContent().size(), 12'000'000u - 3 + 1);
        EXPECT_FALSE(log.contains("very large file"));
    }
    // Only a buffer beyond the loader's body cap is refused.
    page.resize(converter::kLargestExtractedPage + 1, 'y');
    auto p = parserFor(page);
    // Frees the test's copy of the huge page before the extraction runs. This relies on the parser
    // keeping its own bytes.
    std::string().swap(page);
    platform::LogCapture log;
    EXPECT_EQ(p->getTextContent(), "");
    EXPECT_TRUE(log.contains("very large file - may not be a text file. Not going to try and parse it for word count etc"));
}

TEST_F(ParserTest, PageUnderTheBodyCapConvertsWhenItsLinksTakeItBeyondTheCap) {
    // Long links about double the page once written: 140 MB of them grow past 256 MiB.
    const std::string anchor = "<a href=\"http://e.org/" + std::string(970, 'a') + "\"></a>";
    std::string page;
    page.reserve(anchor.size() * 140'000);
    for (int i = 0; i < 140'000; ++i) page += anchor;
    ASSERT_LT(page.size(), converter::kMaxPageBytes);
    auto p = parserFor(page);
    std::string().swap(page);
    p->preProcessForMarkdown();
    EXPECT_GT(p->l, converter::kMaxPageBytes);
    platform::LogCapture log;
    EXPECT_GT(p->getTextContent().size(), 140'000u * 980);
    EXPECT_FALSE(log.contains("very large file"));
}

TEST_F(ParserTest, ResultIsComputedOnce) {
    auto p = parserFor("<p>x</p>");
    p->preProcessForMarkdown();
    std::string first = p->getPostProcessedTextContent();
    // The two newlines come from the substitution in front of "<p", the last one from the tidying
    // of lines.
    EXPECT_EQ(first, "\n\nx\n");
    set("parserContentOnlyParas", true);  // would change a second extraction
    EXPECT_EQ(p->getPostProcessedTextContent(), first);
}

TEST_F(ParserTest, UndecodablePagesAreLoggedAndGiveAnEmptyResult) {
    // Opened before the parser is made, so that it catches messages from construction as well as
    // from pre-processing.
    platform::LogCapture log;
    auto p = parserFor("<p>x</p>", 999);
    p->preProcessForMarkdown();
    EXPECT_FALSE(p->hasData());
    EXPECT_EQ(p->getPostProcessedTextContent(), "");
    EXPECT_TRUE(log.contains("unknown text encoding 999"));
    EXPECT_TRUE(log.contains("getNextHref returning nil (no data)"));
}

// Each of the two invalid bytes becomes one U+FFFD, yet the page as a whole gives a single log
// line.
TEST_F(ParserTest, InvalidBytesAreReplacedAndLoggedOnce) {
    platform::LogCapture log;
    EXPECT_EQ(converter::convertToMarkdown("<p>a\xFF" "b\xFE</p>", 4, converter::Options{}), "\n\na\xEF\xBF\xBD" "b\xEF\xBF\xBD\n");
    int lines = 0;
    // The comparison adds 1 for a line that holds the text and 0 for one that doesn't.
    for (const auto& line : log.lines()) lines += line.find("not valid UTF-8") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

TEST_F(ParserTest, ByteOrderMarkIsDropped) {
    EXPECT_EQ(converter::convertToMarkdown("\xEF\xBB\xBF<p>x", 4, converter::Options{}), "\n\nx\n");
}

// A caller that has found the page to be valid UTF-8 says so and the pre-processing does not
// check it again: the result is the same as without, and a page read in another encoding
// converts as before even when the caller says it.
TEST_F(ParserTest, PageTakenAsValidUTF8ConvertsTheSame) {
    const std::string utf8Page = "\xEF\xBB\xBF<h1>Caf\xC3\xA9</h1><p>na\xC3\xAFve <a href=\"/x?q=\xC3\xA9\">\xE2\x82\xAC 5</a>"
                                 "<br><img src=i.png alt=\"\xF0\x9F\x98\x80\"></p>";
    struct Case {
        std::string bytes;
        platform::StringEncoding encoding;
    } cases[] = {
        {utf8Page, platform::enc::UTF8},
        {"<p>\x93quoted\x94 caf\xE9 <a href=/y>\x80</a></p>", platform::enc::WindowsCP1252},
        {"<p>caf\xE9 <a href=/y>\xE9t\xE9</a></p>", platform::enc::ISOLatin1},
        {std::string("\0<\0p\0>\0\xE9\0<\0/\0p\0>", 16), platform::enc::UTF16BigEndian},
        // Two-byte characters whose bytes read "<p" and "<d": only the decoded text shows
        // that no tag is there.
        {"<p>\x1B$B<p<d\x1B(B x</p>", platform::enc::ISO2022JP},
    };
    for (const Case& c : cases) {
        std::string converted[2], rewritten[2];
        for (int told = 0; told < 2; ++told) {
            auto p = parserFor(c.bytes, c.encoding);
            if (told) p->takePageAsValidUTF8();
            p->preProcessForMarkdown();
            rewritten[told] = std::string(p->bytes());
            converted[told] = p->getPostProcessedTextContent();
        }
        EXPECT_EQ(rewritten[1], rewritten[0]) << "encoding " << c.encoding;
        EXPECT_EQ(converted[1], converted[0]) << "encoding " << c.encoding;
        EXPECT_FALSE(converted[0].empty()) << "encoding " << c.encoding;
    }
}

}  // namespace
