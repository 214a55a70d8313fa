/*
 * Turns the stored bytes of an HTTP/1.x response into a status, a content type and a decoded body.
 * parseHttpResponse reads the head, which decides the steps that follow: the chunk framing comes
 * off first, then the codings are undone, each step working on the output of the one before. A
 * step that fails returns an empty result and leaves the kind of failure and its wording in two
 * pointers, either of which may be null; parseHttpHead gives only the wording.
 */
#include "warc/ArchivedResponse.h"

#include "platform/Text.h"

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace warc {
namespace {

// A carriage return is removed only at the end, where it is left over from a CRLF line cut at its
// newline.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Returns false so that a caller with a bool result can report and leave in one statement.
bool fail(ResponseFailure* failure, std::string* why, ResponseFailure kind, std::string text) {
    if (failure) *failure = kind;
    if (why) *why = std::move(text);
    return false;
}

// Inflates `in` with the given window bits into `out`; a gzip input may hold several members.
bool inflateAll(std::string_view in, int windowBits, std::size_t maxBody, std::string& out, ResponseFailure* failure,
                std::string* why) {
    z_stream zs{};
    if (inflateInit2(&zs, windowBits) != Z_OK) return fail(failure, why, ResponseFailure::Unreadable, "cannot start the decoder");
    // Frees the decoder on every way out from here on. It comes after the start-up test because a
    // failed start leaves nothing to free.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    constexpr std::size_t kStep = 64 * 1024;
    std::vector<char> scratch(kStep);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(scratch.data());
        zs.avail_out = static_cast<uInt>(kStep);
        int rc = inflate(&zs, Z_NO_FLUSH);
        out.append(scratch.data(), kStep - zs.avail_out);
        // Tested after each step of at most 64 KiB, so a small input that expands hugely is
        // stopped no more than one step past the limit.
        if (out.size() > maxBody) {
            return fail(failure, why, ResponseFailure::TooLarge, "the decoded body is larger than " + std::to_string(maxBody) + " bytes");
        }
        if (rc == Z_STREAM_END) {
            // Another gzip member may follow (only whitespace or nothing otherwise).
            if (windowBits > MAX_WBITS && zs.avail_in >= 2 && zs.next_in[0] == 0x1f && zs.next_in[1] == 0x8b) {
                // Starts a new stream but keeps the input position, and out goes on growing, so
                // the members' contents are joined.
                inflateReset(&zs);
                continue;
            }
            return true;
        }
        if (rc == Z_OK) continue;
        // No progress with the input used up means the end of the stream never came; an empty
        // input ends here too.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
            return fail(failure, why, ResponseFailure::Unreadable, "the compressed body is cut short");
        }
        return fail(failure, why, ResponseFailure::Unreadable,
                    std::string("the compressed body is damaged (") + (zs.msg ? zs.msg : "invalid data") + ")");
    }
}

}  // namespace

std::optional<std::string> decodeChunked(std::string_view body, std::size_t maxBody, ResponseFailure* failure,
                                         std::string* why) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t eol = body.find('\n', at);
        if (eol == std::string_view::npos) {
            fail(failure, why, ResponseFailure::Unreadable, "the chunked body is cut short");
            return std::nullopt;
        }
        std::string_view line = trim(body.substr(at, eol - at));
        // Drops a chunk extension: "1A;x=1" leaves "1A", which the loop below turns into 1 * 16 +
        // 10 = 26.
        line = line.substr(0, line.find(';'));
        line = trim(line);
        std::uint64_t size = 0;
        // Fifteen hexadecimal digits are 60 bits, so size cannot overflow its 64.
        if (line.empty() || line.size() > 15) {
            fail(failure, why, ResponseFailure::Unreadable, "a chunk size that is not a hexadecimal number");
            return std::nullopt;
        }
        for (char c : line) {
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) {
                fail(failure, why, ResponseFailure::Unreadable, "a chunk size that is not a hexadecimal number");
                return std::nullopt;
            }
            size = size * 16 + static_cast<std::uint64_t>(digit);
        }
        at = eol + 1;
        if (size == 0) return out;  // trailer fields, if any, are not needed
        // The position is at most body.size() here, so the subtraction cannot wrap.
        if (size > body.size() - at) {
            fail(failure, why, ResponseFailure::Unreadable, "the chunked body is cut short");
            return std::nullopt;
        }
        if (out.size() + size > maxBody) {
            fail(failure, why, ResponseFailure::TooLarge, "the body is larger than " + std::to_string(maxBody) + " bytes");
            return std::nullopt;
        }
        out.append(body.substr(at, static_cast<std::size_t>(size)));
        at += static_cast<std::size_t>(size);
        // The line end after the chunk's data.
        if (body.substr(at, 2) == "\r\n") at += 2;
        else if (body.substr(at, 1) == "\n") at += 1;
        else {
            fail(failure, why, ResponseFailure::Unreadable, "a chunk that does not end where its size says");
            return std::nullopt;
        }
    }
}

std::optional<std::string> decodeContentCoding(std::string_view body, std::string_view coding, std::size_t maxBody,
                                               ResponseFailure* failure, std::string* why) {
    const std::string c = platform::asciiLowercased(trim(coding));
    std::string out;
    if (c.empty() || c == "identity") return std::string(body);
    if (c == "gzip" || c == "x-gzip") {
        // Adding 16 makes zlib expect a gzip header and trailer.
        if (!inflateAll(body, 16 + MAX_WBITS, maxBody, out, failure, why)) return std::nullopt;
        return out;
    }
    if (c == "deflate") {
        // Meant as a zlib stream; some servers send raw deflate data instead.
        if (inflateAll(body, MAX_WBITS, maxBody, out, failure, why)) return out;
        // When the caller asks for the kind, a body over the limit is not decoded a second time;
        // the raw attempt is for data that did not decode as a zlib stream.
        if (failure && *failure == ResponseFailure::TooLarge) return std::nullopt;
        // Removes what the first attempt decoded before it failed. If the raw attempt succeeds,
        // failure and why still hold what the first one left, so callers must go by the returned
        // value.
        out.clear();
        if (!inflateAll(body, -MAX_WBITS, maxBody, out, failure, why)) return std::nullopt;
        return out;
    }
    fail(failure, why, ResponseFailure::Unreadable, "a Content-Encoding that is not decoded here: " + c.substr(0, 40));
    return std::nullopt;
}

std::optional<HttpHead> parseHttpHead(std::string_view block, std::string* why) {
    auto refuse = [&](std::string text) -> std::optional<HttpHead> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    // The status line: "HTTP/1.x NNN reason".
    std::size_t eol = block.find('\n');
    if (eol == std::string_view::npos) return refuse("an HTTP response without a status line");
    std::string_view status = trim(block.substr(0, eol));
    // The shortest line accepted is like "HTTP/1.1 200", 12 characters: the space at index 8, the
    // digits at 9 to 11.
    if (!status.starts_with("HTTP/1.") || status.size() < 12 || status[8] != ' ') return refuse("an HTTP status line that does not parse");
    long code = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (status[i] < '0' || status[i] > '9') return refuse("an HTTP status line that does not parse");
        code = code * 10 + (status[i] - '0');
    }
    // The reason may be missing, but a fourth digit is refused.
    if (status.size() > 12 && status[12] != ' ') return refuse("an HTTP status line that does not parse");

    HttpHead h;
    h.status = code;
    bool haveType = false;
    std::size_t at = eol + 1;
    for (;;) {
        std::size_t end = block.find('\n', at);
        if (end == std::string_view::npos) return refuse("an HTTP head without its empty line");
        std::string_view line = block.substr(at, end - at);
        // Moved on before the line is looked at, so that after the empty line it stands at the
        // first byte of the body.
        at = end + 1;
        if (trim(line).empty()) break;
        if (line[0] == ' ' || line[0] == '\t') continue;  // a folded line: nothing used here folds
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return refuse("an HTTP header line without a name");
        const std::string name = platform::asciiLowercased(trim(line.substr(0, colon)));
        std::string_view value = trim(line.substr(colon + 1));
        // The first Content-Type wins; a later one is ignored.
        if (name == "content-type" && !haveType) {
            h.contentType = std::string(value);
            haveType = true;
        } else if (name == "content-encoding" || name == "transfer-encoding") {
            std::size_t from = 0;
            // For "gzip, br", 8 characters long, from goes 0, 5, 9 and the loop ends. Repeated
            // headers add to the same list in the order they appear.
            while (from <= value.size()) {
                std::size_t comma = value.find(',', from);
                if (comma == std::string_view::npos) comma = value.size();
                std::string one = platform::asciiLowercased(trim(value.substr(from, comma - from)));
                from = comma + 1;
                if (one.empty() || one == "identity") continue;
                if (name == "transfer-encoding" && one == "chunked") h.chunked = true;
                else h.codings.push_back(one);  // a transfer coding other than chunked is undone as a content coding
            }
        }
    }
    h.bodyOffset = at;
    return h;
}

std::optional<HttpResponse> parseHttpResponse(std::string_view block, std::size_t maxBody, ResponseFailure* failure,
                                              std::string* why) {
    if (failure) *failure = ResponseFailure::None;
    auto head = parseHttpHead(block, why);
    if (!head) {
        if (failure) *failure = ResponseFailure::Unreadable;
        return std::nullopt;
    }
    HttpResponse r;
    r.status = head->status;
    r.contentType = head->contentType;
    std::string_view rest = block.substr(head->bodyOffset);
    std::string body;
    if (head->chunked) {
        auto d = decodeChunked(rest, maxBody, failure, why);
        if (!d) return std::nullopt;
        body = std::move(*d);
    } else {
        // A body without chunks is measured before it is copied; decodeChunked does its own
        // measuring.
        if (rest.size() > maxBody) {
            fail(failure, why, ResponseFailure::TooLarge, "the body is larger than " + std::to_string(maxBody) + " bytes");
            return std::nullopt;
        }
        body = std::string(rest);
    }
    // Codings are undone last applied first.
    for (auto it = head->codings.rbegin(); it != head->codings.rend(); ++it) {
        // The decoder reads body through a view while it fills a string of its own, so body is
        // replaced only afterwards. The limit applies to each inflated output by itself.
        auto d = decodeContentCoding(body, *it, maxBody, failure, why);
        if (!d) return std::nullopt;
        body = std::move(*d);
    }
    r.body = std::move(body);
    return r;
}

}  // namespace warc
