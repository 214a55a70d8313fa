// Decoding the gzip members of a compressed web archive: zlib's streaming inflate (what the
// reader falls back to) against libdeflate's whole-member decoder (what it uses first), and the
// whole reader with its record parsing.
// MB/s is decoded bytes (decimal megabytes) per second, on one thread.
//
//   build/<dir>/bin/warc_gzip_bench FILE.warc.gz [--runs N]
#include "warc/WarcReader.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Where one gzip member lies: offset and size count compressed bytes of the file, decoded is its
// length once unpacked. members() builds the list before any timing, and zlibPass and
// libdeflatePass walk that same list, so both decode the same bytes; readerPass takes the whole
// file and finds the records itself. main() divides the decoded total by each pass's median time.
struct Member {
    std::size_t offset, size, decoded;
};

// The members' places in the file, found with zlib.
std::vector<Member> members(const std::string& file) {
    std::vector<Member> out;
    std::size_t at = 0;
    std::vector<char> sink(1 << 20);
    while (at < file.size()) {
        // A new stream for each member makes total_in and total_out count that member alone.
        // Members of 300 and 500 bytes get the offsets 0 and 300, and the walk ends at 800.
        z_stream zs{};
        inflateInit2(&zs, 16 + MAX_WBITS);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + at));
        zs.avail_in = static_cast<uInt>(file.size() - at);
        int rc;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(sink.data());
            zs.avail_out = static_cast<uInt>(sink.size());
            rc = inflate(&zs, Z_NO_FLUSH);
        } while (rc == Z_OK);
        // A member cut short uses up its input without reaching Z_STREAM_END, so it stops the
        // program here and the timed passes get complete members only.
        if (rc != Z_STREAM_END) {
            std::fprintf(stderr, "not a clean gzip file at offset %zu\n", at);
            std::exit(1);
        }
        out.push_back({at, zs.total_in, zs.total_out});
        at += zs.total_in;
        inflateEnd(&zs);
    }
    return out;
}

double zlibPass(const std::string& file, const std::vector<Member>& ms) {
    std::vector<char> out(256 * 1024);
    z_stream zs{};
    inflateInit2(&zs, 16 + MAX_WBITS);
    auto t0 = Clock::now();
    for (const auto& m : ms) {
        // Resetting keeps the stream's allocations, so the measured time holds the decoding and
        // not one setup per member.
        inflateReset(&zs);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + m.offset));
        zs.avail_in = static_cast<uInt>(m.size);
        int rc;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&zs, Z_NO_FLUSH);
        } while (rc == Z_OK);
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    inflateEnd(&zs);
    return s;
}

double libdeflatePass(const std::string& file, const std::vector<Member>& ms) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<char> out;
    auto t0 = Clock::now();
    for (const auto& m : ms) {
        // libdeflate unpacks a member in a single call and needs room for all of it, hence the
        // recorded decoded size. The buffer only grows, so a smaller member after a large one
        // costs no allocation.
        if (out.size() < m.decoded) out.resize(m.decoded);
        std::size_t inUsed = 0, outUsed = 0;
        if (libdeflate_gzip_decompress_ex(d, file.data() + m.offset, m.size, out.data(), out.size(), &inUsed, &outUsed) !=
            LIBDEFLATE_SUCCESS) {
            std::fprintf(stderr, "libdeflate failed at offset %zu\n", m.offset);
            std::exit(1);
        }
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    libdeflate_free_decompressor(d);
    return s;
}

double readerPass(const std::string& file) {
    auto t0 = Clock::now();
    warc::Reader reader(warc::memorySource(file));
    warc::Record r;
    warc::Damage d;
    std::size_t records = 0;
    while (reader.next(r, d) == warc::Next::Record) ++records;
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (records == 0) std::exit(1);
    return s;
}

// Sorts its own copy. An even count takes the upper of the two middle values: 1, 2, 3, 4 gives 3.
// The list must not be empty, which main() ensures by keeping runs at 1 or more.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: warc_gzip_bench FILE.warc.gz [--runs N]\n");
        return 2;
    }
    int runs = 5;
    if (argc >= 4 && std::string(argv[2]) == "--runs") runs = std::max(1, std::atoi(argv[3]));
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string file = ss.str();
    const auto ms = members(file);
    std::size_t decoded = 0;
    for (const auto& m : ms) decoded += m.decoded;
    std::vector<double> z, l, r;
    // The passes take turns within each run, so a slow spell of the machine does not fall on one
    // decoder alone.
    for (int i = 0; i < runs; ++i) {
        z.push_back(zlibPass(file, ms));
        l.push_back(libdeflatePass(file, ms));
        r.push_back(readerPass(file));
    }
    // Decoded bytes are the common measure for all three rates: 250,000,000 bytes in a median of
    // 0.5 s print as 500.0 MB/s.
    const double mb = static_cast<double>(decoded) / 1e6;
    std::printf("file\t%zu bytes\t%zu members\t%zu decoded bytes\n", file.size(), ms.size(), decoded);
    std::printf("zlib inflate (streaming)\t%.1f MB/s\n", mb / median(z));
    std::printf("libdeflate (whole members)\t%.1f MB/s\n", mb / median(l));
    std::printf("reader (libdeflate where members fit, records parsed)\t%.1f MB/s\n", mb / median(r));
    return 0;
}
