/*
 * Turns an address into a FetchResult, by reading a local file or by making an HTTP request, and
 * works out the media type on the way. On failure both branches fill `error` and leave `body`
 * unset, and the other fields are written only once the bytes are in hand. A file's media type is
 * looked up by its extension, a response's is cut out of its Content-Type header.
 */
#include "converter/PageLoader.h"

#include "platform/Http.h"
#include "platform/Text.h"
#include "platform/Url.h"

namespace converter {
namespace {

FetchResult readFile(const platform::Url& url, const FetchOptions& options) {
    FetchResult r;
    auto path = url.filePath();
    if (!path || path->empty()) {
        r.error = "the file address names no local path";
        return r;
    }
    platform::http::FileRead read = platform::http::readLocalFile(*path, options.maxBodyBytes);
    if (!read.bytes) {
        r.error = std::move(read.error);
        return r;
    }
    r.body = std::move(read.bytes);
    r.mimeType = mimeTypeForPathExtension(platform::path::pathExtension(*path));
    r.finalUrl = url.absoluteString();
    r.status = 200;
    return r;
}

FetchResult fetchOverHttp(const platform::Url& url, std::string_view userAgent, const FetchOptions& options) {
    FetchResult r;
    platform::http::RequestPolicy policy;
    policy.userAgent = std::string(userAgent);
    policy.maxBodyBytes = options.maxBodyBytes;
    policy.inactivityTimeout = options.timeout;
    policy.maxDuration = options.maxDuration;
    policy.maxRedirects = kMaxRedirects;
    policy.bypassCaches = true;
    platform::http::EasyHandle easy(policy);
    if (!easy.valid()) {
        r.error = "cannot set up the request";
        return r;
    }
    // Collected in a local, so a transfer that breaks off midway leaves no partial body in the
    // result. The callback holds a reference to it, so it must outlive perform.
    std::string body;
    easy.prepare(url.absoluteString(), [&body](std::string_view bytes) {
        body.append(bytes);
        return platform::http::WriteAction::Continue;
    });
    CURLcode code = easy.perform();
    if (code != CURLE_OK) {
        r.error = easy.describe(code);
        if (code == CURLE_OPERATION_TIMEDOUT) r.error = "the request timed out (" + r.error + ")";
        return r;
    }
    r.body = std::move(body);
    // The status is passed on without a test: only the code from perform decides failure here.
    r.status = easy.status();
    r.finalUrl = easy.effectiveUrl();
    if (r.finalUrl.empty()) r.finalUrl = url.absoluteString();
    r.contentType = easy.contentType();
    if (!r.contentType.empty()) r.mimeType = mediaTypeOf(r.contentType);
    return r;
}

}  // namespace

std::optional<std::string> mediaTypeOf(std::string_view contentType) {
    // Without a ";" find gives npos and the whole text is taken. "Text/HTML; charset=utf-8" comes
    // out as "text/html".
    std::string_view t = contentType.substr(0, contentType.find(';'));
    t = platform::asciiTrimmed(t, " \t");
    if (t.empty()) return std::nullopt;
    return platform::asciiLowercased(t);
}

std::string mimeTypeForPathExtension(std::string_view extension) {
    // The table is in lower case and compared exactly, so "HTM" matches only after this step.
    const std::string ext = platform::asciiLowercased(extension);
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry table[] = {
        {"html", "text/html"}, {"htm", "text/html"}, {"shtml", "text/html"},
        {"xhtml", "application/xhtml+xml"}, {"xht", "application/xhtml+xml"},
        {"txt", "text/plain"}, {"text", "text/plain"}, {"md", "text/markdown"}, {"mdown", "text/markdown"},
        {"markdown", "text/markdown"}, {"xml", "application/xml"}, {"json", "application/json"},
        {"css", "text/css"}, {"js", "text/javascript"}, {"pdf", "application/pdf"},
        {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"svg", "image/svg+xml"}, {"webarchive", "application/x-webarchive"},
    };
    for (const auto& e : table) {
        if (e.ext == ext) return std::string(e.type);
    }
    return "application/octet-stream";
}

// Only file addresses are told apart here, and any other scheme goes to the HTTP branch.
FetchResult fetchPage(const platform::Url& url, std::string_view userAgent, const FetchOptions& options) {
    if (url.isFileUrl()) return readFile(url, options);
    return fetchOverHttp(url, userAgent, options);
}

}  // namespace converter
