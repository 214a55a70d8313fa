// Hand-made web archive files for tests: records, gzip members, and ways to damage them.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace testwarc {

// Builds archive bytes in memory as plain strings, with no shared state. An HTTP response can
// serve as a record's block, and the finished record can then be compressed into a member of its
// own.
inline std::string record(std::string_view type, std::string_view id, std::string_view uri, std::string_view block,
                          std::string_view contentType = "application/http; msgtype=response",
                          std::string_view lengthText = {}) {
    std::string r = "WARC/1.0\r\nWARC-Type: " + std::string(type) + "\r\nWARC-Record-ID: " + std::string(id) + "\r\n";
    if (!uri.empty()) r += "WARC-Target-URI: " + std::string(uri) + "\r\n";
    r += "WARC-Date: 2024-05-06T07:08:09Z\r\n";
    if (!contentType.empty()) r += "Content-Type: " + std::string(contentType) + "\r\n";
    // A given `lengthText` is written unchecked, so a 5-byte block can claim "99"; an empty one
    // means the real size.
    r += "Content-Length: " + (lengthText.empty() ? std::to_string(block.size()) : std::string(lengthText)) + "\r\n\r\n";
    r += block;
    r += "\r\n\r\n";
    return r;
}

// `headers` must end in CRLF unless empty, because Content-Length is appended straight after it.
inline std::string httpResponse(std::string_view body, std::string_view headers = "Content-Type: text/html; charset=utf-8\r\n",
                                std::string_view status = "200 OK") {
    return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// One gzip member (or a zlib or raw deflate stream, by `windowBits`); level 0 stores the bytes
// as they are.
inline std::string compress(std::string_view bytes, int windowBits = 16 + MAX_WBITS, int level = 6) {
    // Zeroed allocator fields make zlib use its default ones.
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // Asked after deflateInit2, since the bound depends on the stream's settings; this much room
    // lets one Z_FINISH call complete the stream.
    std::string out(deflateBound(&zs, bytes.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace testwarc
