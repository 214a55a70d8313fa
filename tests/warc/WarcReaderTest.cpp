#include "tests/warc/WarcTestFiles.h"
#include "warc/WarcReader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using testwarc::compress;
using testwarc::httpResponse;
using testwarc::record;

// Threads that call help() on a reader until they are stopped (before the reader goes).
class Helpers {
public:
    Helpers(warc::Reader& reader, unsigned count) {
        for (unsigned t = 0; t < count; ++t)
            threads_.emplace_back([this, &reader] {
                while (!stop_.load()) {
                    if (!reader.help()) std::this_thread::yield();
                }
            });
    }
    ~Helpers() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// What reading a file gave: "R <id> <offset>" per record, "D <id> <offset> <reason>" per damage.
// `helpers` threads help decode the stretches when the options ask for that.
std::vector<std::string> readWith(const std::string& bytes, std::size_t* blocks, warc::ReaderOptions options,
                                  unsigned helpers = 0) {
    warc::Reader reader(warc::memorySource(bytes), options);
    const Helpers helping(reader, helpers);
    std::vector<std::string> seen;
    warc::Record r;
    warc::Damage d;
    for (int guard = 0; guard < 1000; ++guard) {
        warc::Next n = reader.next(r, d);
        if (n == warc::Next::End) return seen;
        if (n == warc::Next::Record) {
            seen.push_back("R " + r.recordId + " " + std::to_string(r.offset));
            EXPECT_EQ(r.block.size(), r.contentLength) << r.recordId;
            if (blocks) *blocks += r.block.size();
        } else {
            seen.push_back("D " + d.recordId + " " + std::to_string(d.offset) + " " + d.reason);
        }
    }
    ADD_FAILURE() << "the reader did not come to an end";
    return seen;
}

// The same, read as the members are decoded, with them decoded ahead on a thread of their own,
// with the decoded bytes in small pieces of memory, and in stretches on several threads
// (stretches of many sizes, so that members start at, span and fill stretch ends): all must
// give the same records, blocks and damage.
std::vector<std::string> readAll(const std::string& bytes, std::size_t* blocks = nullptr) {
    std::size_t blocksRead = 0;
    std::vector<std::string> seen = readWith(bytes, &blocksRead, {});
    struct Way {
        std::string name;
        warc::ReaderOptions options;
        unsigned helpers = 0;
    };
    std::vector<Way> ways = {{"decoded ahead", {.decodeAhead = true}},
                             {"decoded bytes in pieces of 50", {.bufferBytes = 50}},
                             {"stretches of 200 with 1 helping, in pieces of 300",
                              {.decodeHelpers = 2, .stretchBytes = 200, .bufferBytes = 300},
                              1}};
    for (std::size_t stretch : {8, 64, 200, 1000, 4096, 1 << 20})
        for (unsigned threads : {1u, 3u})
            ways.push_back({"stretches of " + std::to_string(stretch) + " on " + std::to_string(threads),
                            {.decodeThreads = threads, .stretchBytes = stretch}});
    // Stretches decoded by threads that help, and by the reading thread alone when none does.
    for (std::size_t stretch : {8, 200, 4096})
        for (unsigned helpers : {0u, 1u, 3u})
            ways.push_back({"stretches of " + std::to_string(stretch) + " with " + std::to_string(helpers) + " helping",
                            {.decodeHelpers = 2, .stretchBytes = stretch}, helpers});
    for (const Way& way : ways) {
        std::size_t blocksWay = 0;
        EXPECT_EQ(readWith(bytes, &blocksWay, way.options, way.helpers), seen) << way.name << " against decoded while reading";
        EXPECT_EQ(blocksWay, blocksRead) << way.name;
    }
    if (blocks) *blocks += blocksRead;
    return seen;
}

// These constants are built in the order written, and kA copies kPage, so kPage has to stay first.
// Their sizes feed the expected offsets and one damage case below.
const std::string kPage = httpResponse("<p>One <a href=\"two.html\">two</a></p>");
const std::string kA = record("response", "<a>", "http://example.org/", kPage);
const std::string kB = record("resource", "<b>", "http://example.org/b", "<p>b</p>", "text/html");
const std::string kC = record("revisit", "<c>", "http://example.org/", "");

TEST(WarcReader, ReadsPlainAndCompressedFilesAlike) {
    const std::string plain = kA + kB + kC;
    EXPECT_EQ(readAll(plain), (std::vector<std::string>{"R <a> 0", "R <b> " + std::to_string(kA.size()),
                                                        "R <c> " + std::to_string(kA.size() + kB.size())}));
    // One member per record: offsets are those of the members.
    const std::string ga = compress(kA), gb = compress(kB), gc = compress(kC);
    // With the whole file in a single member, as in the check after this one, the three records
    // share offset 0, because that member starts there.
    EXPECT_EQ(readAll(ga + gb + gc), (std::vector<std::string>{"R <a> 0", "R <b> " + std::to_string(ga.size()),
                                                               "R <c> " + std::to_string(ga.size() + gb.size())}));
    // The whole file as one gzip stream.
    EXPECT_EQ(readAll(compress(plain)), (std::vector<std::string>{"R <a> 0", "R <b> 0", "R <c> 0"}));
    // Blocks survive byte for byte, header fields are read.
    warc::Reader reader(warc::memorySource(ga));
    warc::Record r;
    warc::Damage d;
    ASSERT_EQ(reader.next(r, d), warc::Next::Record);
    EXPECT_EQ(r.block, kPage);
    EXPECT_EQ(r.type, "response");
    EXPECT_EQ(r.targetUri, "http://example.org/");
    EXPECT_EQ(r.date, "2024-05-06T07:08:09Z");
    EXPECT_EQ(r.version, "WARC/1.0");
    EXPECT_TRUE(reader.compressed());
}

TEST(WarcReader, TargetAddressInAngleBracketsAndFoldedFields) {
    // Uses bare LF line ends throughout. The record id stands on a continuation line that begins
    // with a space, and the brackets are dropped from the address but kept in the id.
    std::string r = "WARC/1.1\nWARC-Type: resource\nWARC-Record-ID:\n <x>\nWARC-Target-URI: <http://e.org/p>\n"
                    "Content-Length: 3\n\nabc\n\n";
    warc::Reader reader(warc::memorySource(r));
    warc::Record rec;
    warc::Damage d;
    ASSERT_EQ(reader.next(rec, d), warc::Next::Record) << d.reason;
    EXPECT_EQ(rec.targetUri, "http://e.org/p");
    EXPECT_EQ(rec.recordId, "<x>");
    EXPECT_EQ(rec.block, "abc");
    EXPECT_EQ(reader.next(rec, d), warc::Next::End);
}

// Each kind of damage is reported once, where it is, and the records after it are still read.
TEST(WarcReader, DamagedPlainFilesGoOnAtTheNextRecord) {
    // Offset at which whatever follows kA begins. Where a damage line has two spaces after "D",
    // the id is empty because none had been read in full.
    const std::string a = std::to_string(kA.size());
    // Several rows depend on exact sizes. In "length too long" 388 bytes follow the header: 9 of
    // its own block and ending, 182 of kB and 197 of kC. That is less than the claimed 400, so the
    // file ends first; longer constants could break this. "truncated at the end" removes 12 bytes,
    // which is the 8-byte block of kB and its 4-byte ending, so the header is whole and the id is
    // known.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"garbage between records", kA + "not a record at all\r\n" + kB,
         {"R <a> 0", "D  " + a + " bytes that are not a WARC record",
          "R <b> " + std::to_string(kA.size() + 21)}},
        {"length too short", record("response", "<s>", "http://e/", kPage, "application/http", "10") + kB,
         {"D <s> 0 a Content-Length of 10 that does not end where the record ends",
          "R <b> " + std::to_string(record("response", "<s>", "http://e/", kPage, "application/http", "10").size())}},
        {"length too long", record("response", "<l>", "http://e/", "short", "text/html", "400") + kB + kC,
         {"D <l> 0 the file ends inside the record (truncated, or a wrong Content-Length)",
          "R <b> " + std::to_string(record("response", "<l>", "http://e/", "short", "text/html", "400").size()),
          "R <c> " + std::to_string(record("response", "<l>", "http://e/", "short", "text/html", "400").size() + kB.size())}},
        {"length not a number", record("response", "<n>", "http://e/", "x", "text/html", "12a") + kB,
         {"D <n> 0 a Content-Length that is not a number: '12a'",
          "R <b> " + std::to_string(record("response", "<n>", "http://e/", "x", "text/html", "12a").size())}},
        {"truncated at the end", kA + kB.substr(0, kB.size() - 12),
         {"R <a> 0", "D <b> " + a + " the file ends inside the record (truncated, or a wrong Content-Length)"}},
        {"truncated inside a header", kA + "WARC/1.0\r\nWARC-Type: resp",
         {"R <a> 0", "D  " + a + " the file ends inside a record header (truncated)"}},
        {"no length", kA + "WARC/1.0\r\nWARC-Record-ID: <q>\r\n\r\n" + kB,
         {"R <a> 0", "D <q> " + a + " a record without Content-Length", "R <b> " + std::to_string(kA.size() + 33)}},
        {"garbage only", "\x7f\x45LF and nothing else", {"D  0 bytes that are not a WARC record"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(readAll(c.bytes), c.expected) << c.name;
}

// After damage the next record is found wherever the reads of the file end, also when one
// ends just after the line end before it or inside its first bytes.
TEST(WarcReader, RecordAfterDamageIsFoundWhereverAReadEnds) {
    const std::string bytes = "junk\n" + kA + kB;
    const std::vector<std::string> expected = {"D  0 bytes that are not a WARC record", "R <a> 5",
                                               "R <b> " + std::to_string(5 + kA.size())};
    for (std::size_t piece = 1; piece <= 24; ++piece) {
        warc::Reader reader(warc::memorySource(bytes, piece));
        std::vector<std::string> seen;
        warc::Record r;
        warc::Damage d;
        for (warc::Next n; (n = reader.next(r, d)) != warc::Next::End && seen.size() < 10;) {
            seen.push_back(n == warc::Next::Record ? "R " + r.recordId + " " + std::to_string(r.offset)
                                                   : "D " + d.recordId + " " + std::to_string(d.offset) + " " + d.reason);
        }
        EXPECT_EQ(seen, expected) << "reads of " << piece << " bytes";
    }
}

TEST(WarcReader, DamagedCompressedFilesGoOnAtTheNextMember) {
    const std::string ga = compress(kA), gb = compress(kB), gc = compress(kC);
    const std::string a = std::to_string(ga.size()), ab = std::to_string(ga.size() + gb.size());
    // One byte in the middle is changed and the length stays the same, so the member after it
    // still starts at the offset held in ab.
    std::string flipped = gb;
    flipped[gb.size() / 2] = static_cast<char>(flipped[gb.size() / 2] ^ 0x55);
    // Both records are whole gzip members with a false length inside, 3 and 900 for a block of 6
    // bytes. The member boundary shows where the next record starts, whatever the length claims.
    const std::string shortRecord = compress(record("resource", "<s>", "http://e/", "abcdef", "text/html", "3"));
    const std::string longRecord = compress(record("resource", "<l>", "http://e/", "abcdef", "text/html", "900"));
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"a damaged member", ga + flipped + gc, {"R <a> 0", "D  " + a + " a damaged gzip member (", "R <c> " + ab}},
        {"garbage between members", ga + "GARBAGE!" + gb,
         {"R <a> 0", "D  " + a + " bytes that are not a gzip member before the next member",
          "R <b> " + std::to_string(ga.size() + 8)}},
        {"truncated member", ga + gb.substr(0, gb.size() - 20),
         {"R <a> 0", "D  " + a + " the file ends inside a gzip member (truncated)"}},
        {"trailing garbage", ga + "zz", {"R <a> 0", "D  " + a + " bytes that are not a gzip member up to the end of the file"}},
        {"length shorter than the member", shortRecord + gc,
         {"D <s> 0 a Content-Length of 3 that does not end where the record ends", "R <c> " + std::to_string(shortRecord.size())}},
        {"length longer than the member", longRecord + gb + gc,
         {"D <l> 0 a Content-Length of 900 that runs past the end of its gzip member",
          "R <b> " + std::to_string(longRecord.size()), "R <c> " + std::to_string(longRecord.size() + gb.size())}},
    };
    for (const auto& c : cases) {
        auto seen = readAll(c.bytes);
        // A damaged member's reason comes from the decoder; only its start is fixed.
        if (std::string(c.name) == "a damaged member" && seen.size() == 3) seen[1] = seen[1].substr(0, c.expected[1].size());
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

TEST(WarcReader, BlockOverTheCapIsPassedOverWithItsHead) {
    // The length claims more than the cap; the reader keeps the first bytes only and goes on.
    const std::string head = httpResponse("<p>big</p>");
    // One byte over the cap is enough to take the oversized path, and the real data stays tiny
    // because the claimed block is never written.
    std::string big = "WARC/1.0\r\nWARC-Type: response\r\nWARC-Record-ID: <big>\r\nContent-Length: " +
                      std::to_string(warc::kMaxBlockBytes + 1) + "\r\n\r\n" + head;
    warc::Reader reader(warc::memorySource(big));
    warc::Record r;
    warc::Damage d;
    ASSERT_EQ(reader.next(r, d), warc::Next::Damage);  // the file ends long before the length
    EXPECT_EQ(d.recordId, "<big>");
    // Differs from the text for a record under the cap, which also mentions a wrong
    // Content-Length, so it shows which path was taken.
    EXPECT_EQ(d.reason, "the file ends inside the record (truncated)");
}

}  // namespace

namespace {

// Many members, with damage among them and bytes that look like a member's start inside
// blocks: decoding ahead on a thread hands them over in many pieces and reads the same.
TEST(WarcReader, ManyMembersReadAlikeHoweverDecoded) {
    std::uint32_t x = 99;
    std::string bytes;
    std::size_t members = 0;
    for (int i = 0; i < 600; ++i) {
        std::string noise(1500 + i % 700, '\0');
        for (char& c : noise) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        if (i % 50 == 3) noise.replace(100, 4, "\x1f\x8b\x08\x00");
        std::string member = compress(record("resource", "<m" + std::to_string(i) + ">", "http://e/", noise, "text/html"));
        if (i % 97 == 40) member[member.size() / 2] = static_cast<char>(member[member.size() / 2] ^ 0x55);
        if (i % 131 == 70) member = "junk" + member;
        bytes += member;
        ++members;
    }
    bytes.resize(bytes.size() - 7);  // the last member cut short
    const std::vector<std::string> seen = readAll(bytes);  // compares both ways
    std::size_t records = 0, damage = 0;
    for (const auto& line : seen) (line[0] == 'R' ? records : damage) += 1;
    EXPECT_GE(records, members - 7);
    EXPECT_GE(damage, 6u);  // the junk, the flipped members' checks and the cut end
    EXPECT_EQ(seen.back().substr(0, 2), "D ");
}

// A member too large to be decoded in one go is streamed, with the same result.
TEST(WarcReader, LargeMembersAreStreamedAlike) {
    std::string noise(6 * 1024 * 1024, '\0');
    // A fixed seed gives the same bytes on each run, and unsigned arithmetic wraps by definition.
    // The top byte is used because the low bits of such a generator repeat after short periods and
    // would compress better.
    std::uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    const std::string big = record("resource", "<big>", "http://example.org/big", noise, "application/octet-stream");
    const std::string small = record("resource", "<small>", "http://example.org/s", "<p>s</p>", "text/html");
    const std::string gzBig = compress(big);
    // Stops the test if the noise packs too well, since a smaller member would not try what is
    // meant here.
    ASSERT_GT(gzBig.size(), 4u * 1024 * 1024);
    std::size_t blocks = 0;
    EXPECT_EQ(readAll(gzBig + compress(small), &blocks),
              (std::vector<std::string>{"R <big> 0", "R <small> " + std::to_string(gzBig.size())}));
    // The 8 is the length of "<p>s</p>", the block of the small record.
    EXPECT_EQ(blocks, noise.size() + 8);
}

}  // namespace

namespace {

// A record over the cap whose header is split over two gzip members: passing over its block
// must not step back before the bytes already dropped (found by the fuzz target as a hang).
TEST(WarcReader, OversizedRecordWithItsHeaderAcrossMembers) {
    // Has no empty line, so the header is still open when the first member ends and the length
    // arrives with the second.
    const std::string head1 = "WARC/1.0\r\nWARC-Type: response\r\nWARC-Record-ID: <split>\r\n";
    const std::string head2 = "Content-Length: " + std::to_string(warc::kMaxBlockBytes + 10) + "\r\n\r\nHTTP/1.1 200 OK\r\n\r\n<p>";
    const std::string first = compress(head1), second = compress(head2);
    const std::vector<std::string> seen = readAll(first + second + compress(kB));
    // front and back on an empty vector are undefined, so the test has to end here in that case.
    ASSERT_FALSE(seen.empty());
    // The ten characters cover the kind and the id; the offset and the reason are left open.
    EXPECT_EQ(seen.front().substr(0, 10), "D <split> ");
    EXPECT_EQ(seen.back(), "R <b> " + std::to_string(first.size() + second.size()));
}

}  // namespace

namespace {

// Blocks that hold whole gzip members of their own, stored as they are: a stretch that starts
// inside such a block finds a member that decodes, but the file's members do not start there.
TEST(WarcReader, MembersInsideBlocksAreNotTakenForTheFilesMembers) {
    // A gzip member of stored (uncompressed) blocks.
    auto stored = [](std::string_view bytes) { return compress(bytes, 16 + MAX_WBITS, 0); };
    std::string bytes;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string inner = compress(record("resource", "<inner" + std::to_string(i) + ">", "http://e/", std::string(300 + i, 'x'), "text/html"));
        const std::string block = std::string(50 + 37 * i, 'p') + inner + std::string(20, 'q');
        expected.push_back("R <outer" + std::to_string(i) + "> " + std::to_string(bytes.size()));
        bytes += stored(record("resource", "<outer" + std::to_string(i) + ">", "http://e/", block, "application/octet-stream"));
    }
    ASSERT_NE(bytes.find(compress(record("resource", "<inner7>", "http://e/", std::string(307, 'x'), "text/html"))), std::string::npos);
    EXPECT_EQ(readAll(bytes), expected);  // and alike however decoded
}

}  // namespace

namespace {

// A record's block views the reader's decoded bytes: it must keep them while the reader reads
// on (into new memory, and into memory that records let go of), and after the reader is gone.
TEST(WarcReader, BlocksKeepTheirBytesWhileTheReaderReadsOn) {
    std::uint32_t x = 7;
    std::string plain, members;
    std::vector<std::string> blocks;
    for (int i = 0; i < 300; ++i) {
        std::string block(6000 + (i * 7919) % 30000, '\0');
        for (char& c : block) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>('a' + (x >> 28));
        }
        const std::string r = record("resource", "<k" + std::to_string(i) + ">", "http://e/", block, "text/html");
        plain += r;
        members += compress(r);
        blocks.push_back(std::move(block));
    }
    ASSERT_GT(plain.size(), 6u * 1024 * 1024);
    struct Way {
        const char* name;
        std::string bytes;
        warc::ReaderOptions options;
        unsigned helpers = 0;
    };
    const Way ways[] = {
        {"plain", plain, {}},
        {"plain, in small pieces of memory", plain, {.bufferBytes = 5000}},
        {"one gzip stream", compress(plain), {}},
        {"a member per record", members, {}},
        {"a member per record, in small pieces of memory", members, {.bufferBytes = 5000}},
        {"members decoded ahead", members, {.decodeAhead = true}},
        {"stretches on threads", members, {.decodeThreads = 2, .stretchBytes = 64 * 1024}},
        {"stretches with threads helping", members, {.decodeHelpers = 2, .stretchBytes = 64 * 1024}, 2},
    };
    for (const Way& way : ways) {
        std::vector<warc::Record> kept;
        warc::Next last = warc::Next::Record;
        {
            warc::Reader reader(warc::memorySource(way.bytes, 100000), way.options);
            const Helpers helping(reader, way.helpers);
            warc::Record r;
            warc::Damage d;
            for (std::size_t index = 0; (last = reader.next(r, d)) == warc::Next::Record; ++index) {
                if (index % 2 == 0) kept.push_back(r);  // every other record is let go at once
            }
        }
        EXPECT_EQ(last, warc::Next::End) << way.name;
        ASSERT_EQ(kept.size(), blocks.size() / 2) << way.name;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            EXPECT_TRUE(kept[k].block == blocks[2 * k]) << way.name << ": record " << 2 * k;
        }
    }
}

}  // namespace
