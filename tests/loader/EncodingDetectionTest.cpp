/*
 * Feeds content types and page bodies to the encoding detector and checks which encoding it
 * settles on. A usable charset in the header beats the page's own declaration, and so does a
 * byte-order mark; without any of these the bytes themselves decide, with UTF-8 as the fallback.
 * An optional third argument reports whether the whole body was read and found to be valid UTF-8,
 * and the table checks that report as well. A second test feeds declarations that break off in the
 * middle.
 */
#include "converter/EncodingDetection.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using converter::detectEncoding;
namespace enc = platform::enc;

// The name is both the failure message and the key looked up in checkedWhole, so it must be unique
// and spelled the same in both places.
struct DetectionCase {
    const char* name;
    // Empty when the server names no type.
    std::string contentType;
    // A std::string and not a char pointer, because the UTF-16 and UTF-32 bodies contain zero
    // bytes; those rows give their length explicitly for the same reason.
    std::string body;
    platform::StringEncoding expected;
};

std::string latin1Prose() {
    // French prose in ISO 8859-1 with many accented letters: enough for a confident guess.
    std::string s = "<html><body><p>";
    // A hex escape swallows every hex digit after it, so each one here is followed by a character
    // that is none. Where a letter such as e must follow, the literal has to be split in two, as
    // one of the table's rows does.
    for (int i = 0; i < 20; ++i) s += "Le caf\xE9 \xE9tait ferm\xE9 \xE0 cause de la gr\xE8ve; les \xE9l\xE8ves ont d\xE9j\xE0 mang\xE9. ";
    return s + "</p></body></html>";
}

TEST(EncodingDetection, FollowsTheOrderOfEvidence) {
    const std::string metaLatin1 = "<html><head><meta charset=\"ISO-8859-1\"></head><body>x</body></html>";
    // Some rows depend on exact bytes. The UTF-32LE mark, FF FE 00 00, begins with the UTF-16LE
    // mark FF FE, so the longer one has to be recognised first. In the row about the first 1024
    // bytes, the declaration starts at 3 + 1100 + 4 = 1107, past the window.
    const DetectionCase cases[] = {
        {"header charset", "text/html; charset=ISO-8859-1", "<p>plain</p>", enc::ISOLatin1},
        {"header charset quoted, odd case", "text/html;Charset=\"utf-8\"", "<p>x</p>", enc::UTF8},
        {"header beats the page's meta", "text/html; charset=utf-8", metaLatin1, enc::UTF8},
        {"unknown header charset falls through", "text/html; charset=no-such-thing", metaLatin1, enc::ISOLatin1},
        {"header without charset", "text/html", metaLatin1, enc::ISOLatin1},
        {"byte-order mark UTF-8", "", "\xEF\xBB\xBF<p>x</p>", enc::UTF8},
        {"byte-order mark beats meta", "", "\xEF\xBB\xBF" + metaLatin1, enc::UTF8},
        {"byte-order mark UTF-16LE", "", std::string("\xFF\xFE<\0p\0>\0", 8), enc::UTF16LittleEndian},
        {"byte-order mark UTF-16BE", "", std::string("\xFE\xFF\0<\0p", 6), enc::UTF16BigEndian},
        {"byte-order mark UTF-32LE", "", std::string("\xFF\xFE\0\0<\0\0\0", 8), enc::UTF32LittleEndian},
        {"meta charset unquoted", "", "<meta charset=windows-1252><p>x</p>", enc::WindowsCP1252},
        {"meta http-equiv", "",
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-2\"><p>x</p>", enc::ISOLatin2},
        {"http-equiv with content first", "",
         "<meta content='text/html;charset=Shift_JIS' http-equiv='content-type'>", enc::ShiftJIS},
        {"content without http-equiv is no declaration", "", "<meta name=x content=\"charset=iso-8859-2\"><p>x</p>", enc::UTF8},
        {"meta in a comment is ignored", "", "<!-- <meta charset=iso-8859-2> --><p>x</p>", enc::UTF8},
        {"'>' inside a quoted attribute does not hide the meta", "",
         "<div title=\"a>b\"><meta charset=iso-8859-2>", enc::ISOLatin2},
        {"a declared UTF-16 in readable bytes means UTF-8", "", "<meta charset=utf-16><p>x</p>", enc::UTF8},
        {"meta beyond the first 1024 bytes is ignored", "",
         "<p>" + std::string(1100, 'a') + "</p><meta charset=iso-8859-2>", enc::UTF8},
        // A page saved again as UTF-8 with its old declaration: the bytes win over the page's
        // word, not over the server's.
        {"meta gb2312 over UTF-8 text", "", "<meta charset=gb2312><p>\xE8\x85\xBE\xE8\xAE\xAF</p>", enc::UTF8},
        {"meta windows-1252 over UTF-8 text", "", "<meta charset=windows-1252><p>caf\xC3\xA9</p>", enc::UTF8},
        {"meta windows-1252 over ASCII", "", "<meta charset=windows-1252><p>cafe</p>", enc::WindowsCP1252},
        {"meta iso-8859-2 over Latin-2 bytes", "", "<meta charset=iso-8859-2><p>\xB1\xE6</p>", enc::ISOLatin2},
        {"header gb2312 over UTF-8 text", "text/html; charset=gb2312", "<p>\xE8\x85\xBE\xE8\xAE\xAF</p>",
         platform::encodingForCharsetName("gb2312")},
        {"undeclared ASCII is UTF-8", "", "<html><body><p>Hello world</p></body></html>", enc::UTF8},
        {"undeclared valid UTF-8", "", "<p>caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e</p>", enc::UTF8},
        {"empty body", "", "", enc::UTF8},
        {"undeclared Latin-1 prose is detected", "", latin1Prose(), enc::ISOLatin1},
        {"a few stray high bytes are not trusted", "", "<p>just one odd byte \xE9 here</p>", enc::UTF8},
    };
    // The decisions that read the whole body and found it valid UTF-8 say so; no other does (a
    // byte-order mark or a declaration is taken unread, and bytes the detector gave up on are
    // read as UTF-8 without being valid).
    const std::set<std::string> checkedWhole = {
        "content without http-equiv is no declaration", "meta in a comment is ignored",
        "meta beyond the first 1024 bytes is ignored", "meta gb2312 over UTF-8 text", "meta windows-1252 over UTF-8 text",
        "undeclared ASCII is UTF-8", "undeclared valid UTF-8", "empty body"};
    for (const auto& c : cases) {
        // Called without the third argument first, to show that the answer does not depend on
        // asking for the report.
        EXPECT_EQ(detectEncoding(c.contentType, c.body), c.expected) << c.name;
        // Starts as the opposite of what is expected, so a detector that left the flag untouched
        // would fail in either direction.
        bool checked = !checkedWhole.count(c.name);
        EXPECT_EQ(detectEncoding(c.contentType, c.body, &checked), c.expected) << c.name;
        EXPECT_EQ(checked, checkedWhole.count(c.name) == 1) << c.name;
    }
}

TEST(EncodingDetection, ToleratesTruncatedDeclarations) {
    // Declarations cut off at the end of the body or of the window find nothing and never
    // read past the bytes given.
    for (std::string body : {"<meta", "<meta charset=", "<meta charset=\"iso-8859-2", "<meta http-equiv=content-type content=",
                             "<!-- <meta charset=iso-8859-2>", "<div title=\"unterminated", "<", "<meta/charset"}) {
        // UTF-8 here means that no declaration was accepted. The value without its closing quote
        // is not used although it names an encoding, and the comment that never ends keeps its
        // meta tag hidden.
        EXPECT_EQ(detectEncoding("", body), enc::UTF8) << body;
    }
    // A charset without a value counts as no charset, and the plain ASCII body then gives UTF-8.
    EXPECT_EQ(detectEncoding("text/html; charset", "<p>x</p>"), enc::UTF8);
    EXPECT_EQ(detectEncoding("text/html; charset=", "<p>x</p>"), enc::UTF8);
}

}  // namespace
