/*
 * Checks how a stored HTTP response is turned back into its body, through chunked transfer, gzip
 * and deflate codings and a limit on the body size. The decoded helper folds success and failure
 * into one string, so a table row states its expected body or its exact error text in the same
 * field. Rows build their input with compress from the shared test helpers, and the head parser is
 * also tried alone.
 */
#include "tests/warc/WarcTestFiles.h"
#include "warc/ArchivedResponse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testwarc::compress;
using warc::ResponseFailure;

// The body a response decodes to, or "!" and the failure kind and reason.
std::string decoded(const std::string& block, std::size_t cap = 1 << 20) {
    // A kind other than TooLarge prints as "unreadable", including None, so a parser that failed
    // without setting the kind would still show up as a failure.
    ResponseFailure failure = ResponseFailure::None;
    std::string why;
    auto r = warc::parseHttpResponse(block, cap, &failure, &why);
    if (!r) return std::string("!") + (failure == ResponseFailure::TooLarge ? "large: " : "unreadable: ") + why;
    return r->body;
}

TEST(ArchivedResponse, CodingsAreUndone) {
    const std::string page = "<p>caf\xC3\xA9</p>";
    // Stops before the empty line on purpose: a case adds its own fields, then the "\r\n" that
    // closes the head.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    // Sizes in the chunked rows are hexadecimal and count bytes, not characters. In "chunked with
    // extensions" the second size is A, or 10: "af", two bytes for the accented letter, "</p>" and
    // a CRLF that belongs to the body. That is why the expected body ends in a line break.
    struct Case {
        const char* name;
        std::string block;
        std::string body;
    } cases[] = {
        {"identity", head + "\r\n" + page, page},
        {"gzip", head + "Content-Encoding: gzip\r\n\r\n" + compress(page), page},
        {"x-gzip, two members", head + "Content-Encoding: x-gzip\r\n\r\n" + compress("<p>") + compress("x</p>"), "<p>x</p>"},
        {"deflate as zlib", head + "Content-Encoding: deflate\r\n\r\n" + compress(page, 15), page},
        {"deflate raw", head + "Content-Encoding: deflate\r\n\r\n" + compress(page, -15), page},
        {"chunked with extensions", head + "Transfer-Encoding: chunked\r\n\r\n4;x=y\r\n<p>c\r\nA\r\naf\xC3\xA9</p>\r\n\r\n0\r\n\r\n",
         "<p>caf\xC3\xA9</p>\r\n"},
        {"chunked then gzip", head + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" + [&] {
             std::string z = compress(page);
             char size[16];
             std::snprintf(size, sizeof size, "%zx", z.size());
             return std::string(size) + "\r\n" + z + "\r\n0\r\n\r\n";
         }(),
         page},
        {"two codings, last applied first", head + "Content-Encoding: deflate, gzip\r\n\r\n" + compress(compress(page, 15)), page},
        {"bare line ends", "HTTP/1.0 404 Not Found\nContent-Type: text/html\n\n" + page, page},
        {"status line", "HTTP/2 200\r\n\r\nx", "!unreadable: an HTTP status line that does not parse"},
        {"no empty line", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "!unreadable: an HTTP head without its empty line"},
        {"damaged gzip", head + "Content-Encoding: gzip\r\n\r\n" + [&] {
             std::string z = compress(page);
             // The gzip trailer is eight bytes, CRC-32 first, so the data still inflates to its
             // end and just the final comparison fails.
             z[z.size() - 8] = static_cast<char>(z[z.size() - 8] ^ 1);  // the checksum
             return z;
         }(),
         "!unreadable: the compressed body is damaged (incorrect data check)"},
        {"cut gzip", head + "Content-Encoding: gzip\r\n\r\n" + compress(page).substr(0, 15), "!unreadable: the compressed body is cut short"},
        {"unknown coding", head + "Content-Encoding: br\r\n\r\nxx", "!unreadable: a Content-Encoding that is not decoded here: br"},
        {"chunk cut short", head + "Transfer-Encoding: chunked\r\n\r\n10\r\nabc", "!unreadable: the chunked body is cut short"},
        {"chunk size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc", "!unreadable: a chunk size that is not a hexadecimal number"},
        {"chunk end", head + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", "!unreadable: a chunk that does not end where its size says"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.block), c.body) << c.name;
}

TEST(ArchivedResponse, BodiesOverTheCapAreRefusedAsTooLarge) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
    // A small compressed body that would decode to 2 MB: refused without decoding it all.
    EXPECT_EQ(decoded(head + compress(std::string(2 << 20, 'a')), 1 << 20), "!large: the decoded body is larger than 1048576 bytes");
    // Without a coding the limit applies to the stored bytes, 11 against 10, and the message says
    // "body" instead of "decoded body".
    EXPECT_EQ(decoded("HTTP/1.1 200 OK\r\n\r\n" + std::string(11, 'a'), 10), "!large: the body is larger than 10 bytes");
    // The reason pointer may be null. The field name is in lower case here, and the value must
    // keep its charset parameter.
    auto head2 = warc::parseHttpHead("HTTP/1.1 301 Moved\r\nLocation: /\r\ncontent-type: text/html; charset=x\r\n\r\n", nullptr);
    ASSERT_TRUE(head2);
    EXPECT_EQ(head2->status, 301);
    EXPECT_EQ(head2->contentType, "text/html; charset=x");
}

}  // namespace
