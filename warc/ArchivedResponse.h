// The HTTP response inside an archived record: its status, headers and body with the transfer
// and content codings undone, ready to be converted as a fetched page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace warc {

struct HttpResponse {
    long status = 0;
    std::string contentType;  // the Content-Type header as sent ("" when there was none)
    std::string body;         // chunked coding and Content-Encoding undone
};

struct HttpHead {
    long status = 0;
    std::string contentType;
    bool chunked = false;
    std::vector<std::string> codings;  // Content-Encoding (and non-chunked transfer codings), in the order applied
    std::size_t bodyOffset = 0;        // where the body starts in the block
};

// The status line and header fields of an HTTP/1.x response; nothing (with `why`) when they
// do not parse.
std::optional<HttpHead> parseHttpHead(std::string_view block, std::string* why);

enum class ResponseFailure {
    None,
    Unreadable,  // the head does not parse, or a coding is broken
    TooLarge,    // the decoded body would be larger than the cap
};

// Parses an HTTP/1.x response (a response record's block): the status line, the header fields
// up to the empty line, and the body, which is the rest of the block. A chunked body is
// de-chunked; a Content-Encoding of gzip, x-gzip or deflate (zlib or raw) is decoded, several
// in the order given; identity is nothing. A body that would decode beyond `maxBody` bytes is
// refused as too large. On failure `why` says what was wrong.
std::optional<HttpResponse> parseHttpResponse(std::string_view block, std::size_t maxBody, ResponseFailure* failure,
                                              std::string* why);

// The pieces, for tests and the fuzz target.
std::optional<std::string> decodeChunked(std::string_view body, std::size_t maxBody, ResponseFailure* failure,
                                         std::string* why);
std::optional<std::string> decodeContentCoding(std::string_view body, std::string_view coding, std::size_t maxBody,
                                               ResponseFailure* failure, std::string* why);

}  // namespace warc
