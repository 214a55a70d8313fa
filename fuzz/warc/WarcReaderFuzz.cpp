// The web archive reader on arbitrary bytes: plain, or cut into pieces that are each
// gzip-compressed as a member of their own. It must end, without a crash, having made progress
// at every step, and every record it hands out must hold exactly its Content-Length. Each
// record's block also goes through the HTTP response decoding (head, chunks, codings). Reading
// with the members decoded ahead on a thread, or in stretches on several threads or on a thread
// that helps, must give exactly what reading without does.
#include "warc/ArchivedResponse.h"
#include "warc/WarcReader.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::string gzipMember(std::string_view piece) {
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, piece.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs.avail_in = static_cast<uInt>(piece.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string bytes;
    if (mode & 0x80) {
        // Members split at each "\x01"; a "\x02" in a member's bytes flips one compressed byte.
        std::size_t start = 0;
        while (start <= rest.size()) {
            std::size_t end = rest.find('\x01', start);
            if (end == std::string_view::npos) end = rest.size();
            std::string piece(rest.substr(start, end - start));
            std::size_t flip = piece.find('\x02');
            std::string member = gzipMember(piece);
            if (flip != std::string::npos && !member.empty()) member[(flip * 7) % member.size()] ^= 0x5a;
            bytes += member;
            start = end + 1;
        }
        if (mode & 0x40 && !bytes.empty()) bytes.resize(bytes.size() - 1 - (mode & 0x0f) % bytes.size());  // truncated
    } else {
        bytes.assign(rest);
    }
    const std::size_t chunk = 1 + (mode & 0x3f) * 37;

    // Read as the members are decoded, again with them decoded ahead on a thread of the
    // reader's own, again in small stretches on two threads, and again in small stretches
    // decoded by a thread that helps and by the reading thread: all readings must hand out the
    // same records and damage. The last three keep the decoded bytes in small pieces of memory,
    // so that blocks often span pieces.
    const std::size_t stretch = 8 + (size * 7) % 300;
    const std::size_t piece = 1 + (size * 13) % 500;
    const warc::ReaderOptions ways[] = {{},
                                        {.decodeAhead = true, .bufferBytes = piece},
                                        {.decodeThreads = 2, .stretchBytes = stretch, .bufferBytes = piece},
                                        {.decodeHelpers = 2, .stretchBytes = stretch, .bufferBytes = piece}};
    std::string seen[4];
    for (int ahead = 0; ahead < 4; ++ahead) {
        warc::Reader reader(warc::memorySource(bytes, chunk), ways[ahead]);
        std::atomic<bool> stop{false};
        std::thread helper;
        if (ways[ahead].decodeHelpers > 0)
            helper = std::thread([&] {
                while (!stop.load()) {
                    if (!reader.help()) std::this_thread::yield();
                }
            });
        struct Stop {
            std::atomic<bool>& stop;
            std::thread& helper;
            ~Stop() {
                stop = true;
                if (helper.joinable()) helper.join();
            }
        } stopHelper{stop, helper};
        warc::Record record;
        warc::Damage damage;
        // Each step consumes at least one byte of the decoded stream or ends the reading; the
        // decoded stream of these inputs is at most a few times their size.
        const std::size_t bound = 4 * (bytes.size() + rest.size()) + 64;
        std::size_t steps = 0;
        for (;;) {
            warc::Next n = reader.next(record, damage);
            if (n == warc::Next::End) break;
            if (n == warc::Next::Record && !record.tooLarge && record.block.size() != record.contentLength) std::abort();
            if (n == warc::Next::Record) {
                seen[ahead] += "R" + std::to_string(record.offset) + " " + record.recordId + " " + record.type + " " +
                               std::to_string(record.block.size()) + "\n";
                seen[ahead] += record.block.view();
                if (ahead > 0) continue;  // the same blocks as the first reading
                // A small cap, so that decoding bombs are refused quickly.
                constexpr std::size_t kCap = 1 << 20;
                warc::ResponseFailure failure = warc::ResponseFailure::None;
                std::string why;
                auto response = warc::parseHttpResponse(record.block, kCap, &failure, &why);
                if (response && response->body.size() > kCap) std::abort();
                if (!response && (failure == warc::ResponseFailure::None || why.empty())) std::abort();
            }
            if (n == warc::Next::Damage) {
                if (damage.reason.empty()) std::abort();
                seen[ahead] += "D" + std::to_string(damage.offset) + " " + damage.recordId + " " + damage.reason + "\n";
            }
            if (++steps > bound) std::abort();  // no progress: a hang
        }
    }
    if (seen[0] != seen[1] || seen[0] != seen[2] || seen[0] != seen[3]) std::abort();
    return 0;
}
