// Loading one page for conversion: an HTTP(S) GET through the HTTP layer (platform/Http.h), or a
// local file for a file address. One request per page; the text encoding is decided from that response.
#pragma once

#include "converter/LoadLimits.h"
#include "platform/Encoding.h"
#include "platform/Url.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace converter {

struct FetchOptions {
    std::chrono::milliseconds timeout = kRequestTimeout;
    std::chrono::milliseconds maxDuration = kMaxRequestDuration;
    std::size_t maxBodyBytes = kMaxPageBytes;
};

struct FetchResult {
    // The body, or nothing when no response arrived (then `error` says why). An empty body of
    // a response is present and empty.
    std::optional<std::string> body;
    std::string error;
    // The Content-Type header as sent ("" when there was none), and its media type lower-cased
    // without parameters (nothing when the response named none).
    std::string contentType;
    std::optional<std::string> mimeType;
    // The address the response finally came from, after redirects (absolute).
    std::string finalUrl;
    // The HTTP status code; 200 for a local file.
    long status = 0;
};

// Fetches `url` synchronously. HTTP and HTTPS go through libcurl: no cache (the request asks
// caches to revalidate and nothing is stored here), the time-out of `options`, "User-Agent"
// exactly as given (line breaks excepted: each becomes a space, so the text cannot add
// headers), redirects followed up to kMaxRedirects and only to HTTP(S), compressed bodies
// accepted and decoded, TLS certificates verified. A file address reads the file when it is a
// regular file (a pipe or a device is refused at once); its media type comes from the
// extension (mimeTypeForPathExtension). Any other scheme fails.
FetchResult fetchPage(const platform::Url& url, std::string_view userAgent, const FetchOptions& options = {});

// Addresses whose extension (upper-cased) is one of these are refused without a request.
inline constexpr std::array<std::string_view, 8> kRefusedExtensions = {"DOC", "MOV", "WAV", "MP3",
                                                                       "ZIP", "MPG", "MP4", "PDF"};

// True when the address string's file-name extension, taken from the whole string as a path,
// is a refused one (so "file.pdf?dl=1" is not, and "http://example.org" has the extension "org").
bool hasRefusedExtension(std::string_view address);

class CorvMarkdownParser;

// What a page load came to, for callers that report failures themselves.
struct PageLoadReport {
    bool refusedExtension = false;
    // The log line written for the failure ("" on success and for a refused extension).
    std::string failure;
    long status = 0;
    std::string finalUrl;
    platform::StringEncoding encoding = 0;
};

struct Options;
// CorvMarkdownParser::initWithUrl with request options and a report: the parser for the page at
// `address`, converting with `options`, or nothing (with the failure in `report` and in the log).
std::unique_ptr<CorvMarkdownParser> loadPage(std::string_view address, std::string_view userAgent,
                                             const FetchOptions& fetch, PageLoadReport* report,
                                             const Options& options);

// The parser for a response already in hand (an archived one, say), taken through the same
// steps as a fetched page: encoding decision, the HTML media type check, the base address
// (the page's own, else `fetched.finalUrl`, else `address`), converting with `options`.
// Nothing, with the failure in `report` and in the log, when the response is not an HTML page.
std::unique_ptr<CorvMarkdownParser> parserForResponse(std::string_view address, FetchResult fetched,
                                                      PageLoadReport* report, const Options& options);
// The same for a response whose body the caller holds (`head.body` is not read): the parser
// reads `body` in place, without a copy, until preProcessForMarkdown has run, so the caller keeps
// those bytes alive and unchanged until then. A body in an encoding that is not ASCII-compatible
// (UTF-16, UTF-32) is decoded into the parser's own buffer at once.
std::unique_ptr<CorvMarkdownParser> parserForResponseBody(std::string_view address, const FetchResult& head,
                                                          std::string_view body, PageLoadReport* report,
                                                          const Options& options);

// The media type of a Content-Type header, lower-cased without its parameters; nothing when
// the header names none.
std::optional<std::string> mediaTypeOf(std::string_view contentType);

// The media type the platform gives a local file by its extension: the HTML types for
// .html, .htm, .shtml (text/html) and .xhtml, .xht (application/xhtml+xml), a few common
// others, and "application/octet-stream" for the rest.
std::string mimeTypeForPathExtension(std::string_view extension);

}  // namespace converter
