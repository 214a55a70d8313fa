// Reading web archive files (WARC/1.0 and 1.1) record by record, plain or gzip-compressed
// (one member per record, or the whole file as one stream), without holding more than one
// record in memory. Damaged input never stops the reading: each damaged stretch is reported
// once with its byte offset, and reading goes on at the next record.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace warc {

// A record's content block larger than this is not held in memory: the record is passed over
// and reported as too large. The same cap as a fetched page's body.
inline constexpr std::uint64_t kMaxBlockBytes = 256ull * 1024 * 1024;
// A record's header (its named fields) may take this much; a longer one is damage.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// How much of a too-large block is kept, so that its HTTP head can still be read.
inline constexpr std::size_t kKeptHeadOfLargeBlock = 64 * 1024;

// Where the bytes come from: a file descriptor read in large pieces, or bytes in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`; 0 at the end; -1 on a read error (then `error()` says why).
    virtual long read(char* buffer, std::size_t size) = 0;
    virtual std::string error() const { return {}; }

    // Reading at any place, for a source that allows it (a regular file read from its start,
    // bytes in memory): its size, or -1 when it does not.
    virtual std::int64_t positionedSize() const { return -1; }
    // Up to `size` bytes from `offset` on, without moving where read() goes on; may be called
    // from several threads at once. 0 at the end, -1 on an error.
    virtual long readAt(std::uint64_t /*offset*/, char* /*buffer*/, std::size_t /*size*/) { return -1; }
    // Makes read() go on at `offset`.
    virtual bool seek(std::uint64_t /*offset*/) { return false; }
};
// Does not close the descriptor. A regular file whose descriptor stands at its start allows
// positioned reads.
std::unique_ptr<ByteSource> fileSource(int fd);
// The bytes must outlive it. Each read hands out at most `piece` bytes (tests and the fuzz target
// make it small, so that every buffer boundary is reached).
std::unique_ptr<ByteSource> memorySource(std::string_view bytes, std::size_t piece = SIZE_MAX);

// A record's content block: a view of bytes that it keeps alive. The reader hands out views of
// its decoded bytes, shared by the records read from the same piece of memory, which is freed
// (or taken again for decoding) when the last of them goes; copies and moves share it too.
class Block {
public:
    Block() = default;
    Block(std::string_view bytes, std::shared_ptr<const void> owner) : bytes_(bytes), owner_(std::move(owner)) {}
    // A block that holds bytes of its own.
    explicit Block(std::string bytes);

    std::string_view view() const { return bytes_; }
    operator std::string_view() const { return bytes_; }
    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    friend bool operator==(const Block& a, std::string_view b) { return a.bytes_ == b; }

private:
    std::string_view bytes_;
    std::shared_ptr<const void> owner_;
};
std::ostream& operator<<(std::ostream& out, const Block& block);

struct Record {
    // The byte offset in the file where the record starts: its gzip member for a compressed
    // file, its "WARC/1." line for a plain one.
    std::uint64_t offset = 0;
    std::string version;     // "WARC/1.0", "WARC/1.1"
    std::string type;        // WARC-Type, as written
    std::string recordId;    // WARC-Record-ID
    std::string targetUri;   // WARC-Target-URI, without the angle brackets some writers add
    std::string date;        // WARC-Date
    std::string contentType; // the record's own Content-Type
    std::uint64_t contentLength = 0;
    // The content block; for a block over kMaxBlockBytes only its first kKeptHeadOfLargeBlock
    // bytes, with `tooLarge` set.
    Block block;
    bool tooLarge = false;
};

struct Damage {
    std::uint64_t offset = 0;
    std::string recordId;  // "" when the damage lies outside a record or before its id
    std::string reason;
};

enum class Next { Record, Damage, End };

struct ReaderOptions {
    // Decode a compressed file's gzip members on a thread of the reader's own, ahead of the
    // reading (at most a few MB), so that the reading thread only finds the records.
    // What the reader hands out is the same either way. The reader must then be read to its end
    // or destroyed while the source still answers (a read that blocks holds up its destruction).
    bool decodeAhead = false;
    // With a source that allows positioned reads, decode a compressed file on this many threads
    // instead: each decodes whole stretches of the file (the members that start in it) ahead of
    // the reading, which takes the stretches in order and decodes as it reads wherever a
    // stretch does not follow on exactly (damage, bytes between members, a very large member).
    // What the reader hands out is the same as without. 0: as decodeAhead says.
    unsigned decodeThreads = 0;
    // The same, but with the stretches decoded by the threads that call Reader::help() instead
    // of threads of the reader's own; this many sets how many stretches may be decoded ahead,
    // as decodeThreads does. The reading thread decodes a stretch itself when none of them has
    // taken it, so the reading never waits for help that does not come. Takes the place of
    // decodeThreads.
    unsigned decodeHelpers = 0;
    // The compressed bytes of a stretch (0: the standard size); small ones serve tests.
    std::size_t stretchBytes = 0;
    // The most the reading side's pieces of memory for decoded bytes grow to (0: the standard
    // size); small ones serve tests, so that blocks span pieces often.
    std::size_t bufferBytes = 0;
};

class Reader {
public:
    explicit Reader(std::unique_ptr<ByteSource> source, ReaderOptions options = {});
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next record, or the next damaged stretch, or the end. A read error of the source is
    // reported as damage and ends the reading.
    Next next(Record& record, Damage& damage);

    bool compressed() const;

    // With decodeHelpers: decodes the next stretch of a compressed file ahead of the reading on
    // the calling thread, once the file is known to be compressed (compressed() or the first
    // next()) and while few enough are decoded ahead.
    // True when it decoded one; false when there was nothing to do now (it never waits for the
    // reading). Any thread may call it while another reads, but none may be inside it when the
    // reader is destroyed.
    bool help();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace warc
