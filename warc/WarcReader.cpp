#include "warc/WarcReader.h"

#include "platform/Text.h"

#include <libdeflate.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>

namespace warc {
namespace {

// Compressed bytes read from the source at a time.
constexpr std::size_t kReadBytes = 256 * 1024;
// Decoded bytes produced per decoding step.
constexpr std::size_t kDecodeBytes = 256 * 1024;
// A member is first decoded whole in one call, which is several times faster than streaming
// it (bench/warc), when it fits these bounds; a larger member, and a damaged or truncated one,
// is streamed through zlib instead, which bounds the memory and tells what is wrong.
constexpr std::size_t kWholeMemberInput = 4 * 1024 * 1024;
constexpr std::size_t kWholeMemberOutput = 64 * 1024 * 1024;
constexpr std::size_t kWholeMemberFirstOutput = 1024 * 1024;
// Decoded bytes a decoding thread may have ready ahead of the reading (besides the piece it is
// decoding and the one being read): enough to ride out a few large members.
constexpr std::size_t kDecodedAhead = 8 * 1024 * 1024;
// Decoding stretches of the file on several threads: the compressed bytes of a stretch (the
// first ones shorter, so that the reading starts soon), the bytes read past its end for the
// member that starts last in it, the decoded bytes a stretch and one member of it may hold (a
// member beyond that is left to the reading side), and how many stretches may be decoded or
// waiting at a time besides one per thread.
constexpr std::size_t kStretchBytes = 512 * 1024;
constexpr std::size_t kStretchOverhang = 256 * 1024;
constexpr std::size_t kStretchDecodedMax = 24 * 1024 * 1024;
constexpr std::size_t kStretchMemberOutput = 16 * 1024 * 1024;
constexpr std::size_t kStretchesBeyondThreads = 2;
// The reading side's decoded bytes are kept in pieces of memory that the records' blocks view:
// a block that does not lie in one piece is copied into the next (with what is left of the
// piece before it), so the pieces grow from the first size to the standard one, which keeps
// those copies rare; a small file takes a small piece. The standard size stays small enough
// that the pieces a reading on one thread goes round in stay in the processor's caches
// (bench/warc: 4 MB pieces read 6% slower than 256 kB or 1 MB ones). A stretch's piece starts
// at a few times its compressed size and grows as its members need. Pieces are kept for reuse
// up to a total, each up to the size of a stretch (fresh memory costs a page fault per page; a
// piece larger than that held one very large record).
constexpr std::size_t kFirstBufferChunk = 64 * 1024;
constexpr std::size_t kBufferChunk = 1024 * 1024;
constexpr std::size_t kStretchChunkPerByte = 8;
constexpr std::size_t kSmallestChunk = 4 * 1024;
constexpr std::size_t kSpareBytes = 128 * 1024 * 1024;
constexpr std::size_t kLargestSpareChunk = kStretchDecodedMax;

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0) size_ = st.st_size;
    }
    long read(char* buffer, std::size_t size) override {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            error_ = std::strerror(errno);
            return -1;
        }
    }
    std::string error() const override { return error_; }
    std::int64_t positionedSize() const override { return size_; }
    long readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
        if (size_ < 0) return -1;
        for (;;) {
            ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
            if (n >= 0) return static_cast<long>(n);
            if (errno != EINTR) return -1;
        }
    }
    bool seek(std::uint64_t offset) override {
        return size_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
    }

private:
    int fd_;
    std::int64_t size_ = -1;
    std::string error_;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(std::string_view bytes, std::size_t piece) : all_(bytes), bytes_(bytes), piece_(piece) {}
    long read(char* buffer, std::size_t size) override {
        std::size_t n = std::min({size, bytes_.size(), piece_});
        std::memcpy(buffer, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return static_cast<long>(n);
    }
    std::int64_t positionedSize() const override { return static_cast<std::int64_t>(all_.size()); }
    long readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
        if (offset >= all_.size()) return 0;
        std::size_t n = std::min({size, all_.size() - static_cast<std::size_t>(offset), piece_});
        std::memcpy(buffer, all_.data() + offset, n);
        return static_cast<long>(n);
    }
    bool seek(std::uint64_t offset) override {
        if (offset > all_.size()) return false;
        bytes_ = all_.substr(offset);
        return true;
    }

private:
    std::string_view all_;
    std::string_view bytes_;
    std::size_t piece_;
};

bool isGzipMagic(std::string_view s, std::size_t at) {
    return at + 3 <= s.size() && static_cast<unsigned char>(s[at]) == 0x1f &&
           static_cast<unsigned char>(s[at + 1]) == 0x8b && s[at + 2] == 8;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

Block::Block(std::string bytes) {
    auto owned = std::make_shared<const std::string>(std::move(bytes));
    bytes_ = *owned;
    owner_ = std::move(owned);
}

std::ostream& operator<<(std::ostream& out, const Block& block) { return out << block.view(); }

std::unique_ptr<ByteSource> fileSource(int fd) { return std::make_unique<FileSource>(fd); }
std::unique_ptr<ByteSource> memorySource(std::string_view bytes, std::size_t piece) {
    return std::make_unique<MemorySource>(bytes, piece);
}

namespace {

// A piece of memory for decoded bytes: `size` of its `capacity` bytes are written. Its memory
// is not zero-filled first, and bytes once written are not moved or changed while anything
// views them.
struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// Chunks handed out shared; each comes back here when the last one holding it lets it go (on
// whichever thread that is, the reader perhaps gone by then) and is handed out again.
class ChunkPool : public std::enable_shared_from_this<ChunkPool> {
public:
    // An empty chunk of at least `capacity` bytes: the smallest spare one that is large enough,
    // else a new one.
    std::shared_ptr<Chunk> get(std::size_t capacity) {
        std::unique_ptr<Chunk> c;
        {
            std::lock_guard lock(mutex_);
            auto best = spare_.end();
            for (auto it = spare_.begin(); it != spare_.end(); ++it) {
                if ((*it)->capacity >= capacity && (best == spare_.end() || (*it)->capacity < (*best)->capacity)) best = it;
            }
            if (best != spare_.end()) {
                c = std::move(*best);
                spare_.erase(best);
                spareBytes_ -= c->capacity;
            }
        }
        if (!c) {
            c = std::make_unique<Chunk>();
            c->data.reset(new char[capacity]);
            c->capacity = capacity;
        }
        c->size = 0;
        return std::shared_ptr<Chunk>(c.release(), [pool = shared_from_this()](Chunk* back) { pool->put(std::unique_ptr<Chunk>(back)); });
    }

private:
    void put(std::unique_ptr<Chunk> c) {
        if (c->capacity <= kLargestSpareChunk) {
            std::lock_guard lock(mutex_);
            if (spareBytes_ + c->capacity <= kSpareBytes) {
                spareBytes_ += c->capacity;
                spare_.push_back(std::move(c));
                return;
            }
        }
        // Freed here, outside the lock.
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Chunk>> spare_;
    std::size_t spareBytes_ = 0;
};

// Where the decoder's bytes go.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual std::size_t size() const = 0;
    // Room for `n` more bytes at the end, for commit() to take up.
    virtual char* reserve(std::size_t n) = 0;
    // Room for at least `least` and at most `most` bytes; `got` says how much.
    virtual char* reserveUpTo(std::size_t least, std::size_t most, std::size_t& got) {
        (void)least;
        got = most;
        return reserve(most);
    }
    virtual void commit(std::size_t n) = 0;
    void append(const char* bytes, std::size_t n) {
        if (n == 0) return;
        std::memcpy(reserve(n), bytes, n);
        commit(n);
    }
};

// The decoded bytes not yet consumed: [start, size) of a chunk shared with the blocks that
// view it. More bytes go after them while the chunk has room, and into a new chunk, with the
// unconsumed bytes copied over, when it has none; consuming bytes moves nothing.
class SharedBytes final : public ByteSink {
public:
    SharedBytes(std::shared_ptr<ChunkPool> pool, std::size_t largest)
        : pool_(std::move(pool)), next_(std::min(kFirstBufferChunk, largest)), largest_(largest) {}

    std::string_view view() const {
        return chunk_ ? std::string_view(chunk_->data.get() + start_, chunk_->size - start_) : std::string_view();
    }
    std::size_t size() const override { return chunk_ ? chunk_->size - start_ : 0; }
    bool empty() const { return size() == 0; }
    char operator[](std::size_t i) const { return chunk_->data[start_ + i]; }
    std::size_t find(char c, std::size_t from) const { return view().find(c, from); }

    char* reserve(std::size_t n) override {
        std::size_t got = 0;
        return reserveUpTo(n, n, got);
    }
    // Room for at least `least` and at most `most` bytes, as much as the piece has left; `got`
    // says how much.
    char* reserveUpTo(std::size_t least, std::size_t most, std::size_t& got) override {
        if (!chunk_ || chunk_->capacity - chunk_->size < least) {
            const std::size_t have = size();
            std::shared_ptr<Chunk> fresh = pool_->get(std::max(next_, 2 * (have + least)));
            next_ = std::min(largest_, 2 * next_);
            if (have > 0) std::memcpy(fresh->data.get(), chunk_->data.get() + start_, have);
            fresh->size = have;
            chunk_ = std::move(fresh);
            start_ = 0;
        }
        got = std::min(most, chunk_->capacity - chunk_->size);
        return chunk_->data.get() + chunk_->size;
    }
    void commit(std::size_t n) override { chunk_->size += n; }

    void consume(std::size_t n) { start_ += n; }
    // With nothing left unconsumed: takes [from, size) of `chunk` as the bytes, in place.
    void adopt(std::shared_ptr<Chunk> chunk, std::size_t from) {
        chunk_ = std::move(chunk);
        start_ = from;
    }
    // The `n` bytes at `at`, viewed where they lie.
    Block block(std::size_t at, std::size_t n) const { return Block(view().substr(at, n), chunk_); }

private:
    std::shared_ptr<ChunkPool> pool_;
    std::shared_ptr<Chunk> chunk_;
    std::size_t start_ = 0;
    std::size_t next_, largest_;  // the size of the next piece, and the most it grows to
};

// A string as the decoder's sink, for the pieces a decoding thread hands over.
class StringSink final : public ByteSink {
public:
    explicit StringSink(std::string& s) : s_(s) {}
    std::size_t size() const override { return s_.size() - reserved_; }
    char* reserve(std::size_t n) override {
        s_.resize(size() + n);
        reserved_ = n;
        return s_.data() + s_.size() - n;
    }
    void commit(std::size_t n) override {
        s_.resize(s_.size() - reserved_ + n);
        reserved_ = 0;
    }

private:
    std::string& s_;
    std::size_t reserved_ = 0;
};

struct MemberStart {
    std::uint64_t decoded;
    std::uint64_t file;
};

struct Break {
    std::uint64_t decoded;  // where the good bytes end in the decoded stream
    std::uint64_t file;
    std::string reason;
};

// What one decoding step gave, handed from the decoding thread to the reading one.
struct Piece {
    std::string bytes;
    std::vector<MemberStart> members;
    std::vector<Break> breaks;
    bool more = false;  // what the step returned
    bool ended = false;
};

// The decoded byte stream: the file as it stands, or the gzip members one after another. Each
// step appends decoded bytes to `out` and notes where each member starts in both the decoded and
// the compressed bytes (so that a position in the stream can be named by the file offset of its
// member) and where the stream breaks. `out`, `outBase` (the decoded offset of out[0]) and the
// two lists are the reader's own when it decodes as it reads, a piece's when a thread of its
// own decodes ahead.
struct Decoder {
    std::unique_ptr<ByteSource> source;

    // Raw input.
    std::string in;
    std::size_t inPos = 0;
    std::uint64_t inBase = 0;  // file offset of in[0]
    bool sourceEnded = false;
    bool sourceFailed = false;

    bool detected = false;
    bool gzip = false;
    z_stream zs{};
    bool zsReady = false;
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> whole;
    std::vector<char> wholeOut;
    bool inMember = false;
    std::uint64_t memberOffset = 0;  // file offset of the member being decoded

    // Where reads and the decoder write before the bytes are appended (no zero-filling of
    // string growth on every step).
    std::unique_ptr<char[]> scratch{new char[std::max(kReadBytes, kDecodeBytes)]};

    ByteSink* out = nullptr;
    const std::uint64_t* outBase = nullptr;
    std::vector<MemberStart>* members = nullptr;
    std::vector<Break>* breaks = nullptr;
    bool ended = false;

    ~Decoder() {
        if (zsReady) inflateEnd(&zs);
    }

    std::uint64_t decodedEnd() const { return *outBase + out->size(); }

    // Goes on between members at file offset `offset`, as if it had just been reached.
    void restartAt(std::uint64_t offset) {
        in.clear();
        inPos = 0;
        inBase = offset;
        inMember = false;
        ended = false;
        sourceEnded = false;
        if (!source->seek(offset)) {
            sourceEnded = sourceFailed = true;
            breaks->push_back({decodedEnd(), offset, "cannot read the file: cannot go on at offset " + std::to_string(offset)});
        }
    }

    // More raw input; false at the end of the source.
    bool readMore() {
        if (sourceEnded) return false;
        if (inPos > 0 && inPos >= in.size() / 2) {
            in.erase(0, inPos);
            inBase += inPos;
            inPos = 0;
        }
        long n = source->read(scratch.get(), kReadBytes);
        if (n <= 0) {
            sourceEnded = true;
            if (n < 0) {
                sourceFailed = true;
                breaks->push_back({decodedEnd(), inBase + in.size(), "cannot read the file: " + source->error()});
            }
            return false;
        }
        in.append(scratch.get(), static_cast<std::size_t>(n));
        return true;
    }

    void detect() {
        while (in.size() - inPos < 2 && readMore()) {
        }
        detected = true;
        gzip = in.size() - inPos >= 2 && static_cast<unsigned char>(in[inPos]) == 0x1f &&
               static_cast<unsigned char>(in[inPos + 1]) == 0x8b;
        if (!gzip) members->push_back({0, 0});
    }

    // Looks for the next gzip member from `from` (an index into `in`) on; true when one was
    // found (inPos is then at it), false at the end of the input.
    bool seekMember(std::size_t from) {
        inPos = std::min(from, in.size());
        for (;;) {
            std::string_view view(in);
            for (std::size_t i = inPos; i + 3 <= view.size(); ++i) {
                if (static_cast<unsigned char>(view[i]) == 0x1f && isGzipMagic(view, i)) {
                    inPos = i;
                    return true;
                }
            }
            // Keep the last two bytes: a magic may straddle the next read.
            inPos = in.size() >= 2 ? std::max(inPos, in.size() - 2) : inPos;
            if (!readMore()) {
                inPos = in.size();
                return false;
            }
        }
    }

    // Appends decoded bytes to `out`; false when the stream has ended.
    bool produce() {
        if (ended) return false;
        if (!detected) detect();
        if (!gzip) {
            // The file as it stands: what finding out read, then reads straight into `out`.
            if (inPos < in.size()) {
                out->append(in.data() + inPos, in.size() - inPos);
                inPos = in.size();
                return true;
            }
            if (!sourceEnded) {
                std::size_t room = 0;
                char* into = out->reserveUpTo(1, kReadBytes, room);
                const long n = source->read(into, room);
                out->commit(n > 0 ? static_cast<std::size_t>(n) : 0);
                if (n > 0) return true;
                sourceEnded = true;
                if (n < 0) {
                    sourceFailed = true;
                    breaks->push_back({decodedEnd(), decodedEnd(), "cannot read the file: " + source->error()});
                }
            }
            ended = true;
            return false;
        }
        return produceGzip();
    }

    bool startMember() {
        while (in.size() - inPos < 3 && readMore()) {
        }
        if (inPos >= in.size()) return false;
        if (!isGzipMagic(in, inPos)) {
            const std::uint64_t at = inBase + inPos;
            if (!seekMember(inPos + 1)) {
                if (!sourceFailed) breaks->push_back({decodedEnd(), at, "bytes that are not a gzip member up to the end of the file"});
                return false;
            }
            breaks->push_back({decodedEnd(), at, "bytes that are not a gzip member before the next member"});
        }
        if (!zsReady) {
            if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
            zsReady = true;
        } else {
            inflateReset2(&zs, 16 + MAX_WBITS);
        }
        inMember = true;
        memberOffset = inBase + inPos;
        members->push_back({decodedEnd(), memberOffset});
        return true;
    }

    // Decodes the member at inPos in one call; false (nothing consumed) when it does not fit
    // the bounds or does not decode, and the member is then streamed.
    bool decodeWholeMember() {
        if (!whole) {
            whole.reset(libdeflate_alloc_decompressor());
            if (!whole) return false;
            wholeOut.resize(kWholeMemberFirstOutput);
        }
        for (;;) {
            const std::size_t available = in.size() - inPos;
            std::size_t used = 0, produced = 0;
            libdeflate_result rc = libdeflate_gzip_decompress_ex(whole.get(), in.data() + inPos, available, wholeOut.data(),
                                                                 wholeOut.size(), &used, &produced);
            if (rc == LIBDEFLATE_SUCCESS) {
                out->append(wholeOut.data(), produced);
                inPos += used;
                return true;
            }
            if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
                if (wholeOut.size() >= kWholeMemberOutput) return false;
                wholeOut.resize(wholeOut.size() * 2);
                continue;
            }
            // Bad data: the member may go on past what has been read so far.
            if (available >= kWholeMemberInput || !readMore()) return false;
        }
    }

    bool produceGzip() {
        if (!inMember) {
            if (!startMember()) {
                ended = true;
                return false;
            }
            if (decodeWholeMember()) {
                inMember = false;
                return true;
            }
        }
        const std::size_t before = out->size();
        for (;;) {
            if (inPos >= in.size() && !readMore()) {
                if (!sourceFailed) breaks->push_back({decodedEnd(), memberOffset, "the file ends inside a gzip member (truncated)"});
                inMember = false;
                ended = true;
                return out->size() > before;
            }
            zs.next_in = reinterpret_cast<Bytef*>(in.data() + inPos);
            zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size() - inPos, 1u << 30));
            zs.next_out = reinterpret_cast<Bytef*>(scratch.get());
            zs.avail_out = static_cast<uInt>(kDecodeBytes);
            const std::size_t availIn = zs.avail_in;
            int rc = inflate(&zs, Z_NO_FLUSH);
            inPos += availIn - zs.avail_in;
            out->append(scratch.get(), kDecodeBytes - zs.avail_out);
            if (rc == Z_STREAM_END) {
                inMember = false;
                return true;
            }
            if (rc == Z_OK || (rc == Z_BUF_ERROR && zs.avail_in == 0)) {
                if (out->size() > before) return true;
                continue;
            }
            // A damaged member: its bytes so far stay (the reader decides what they are worth);
            // decoding goes on at the next member.
            const char* msg = zs.msg ? zs.msg : "invalid data";
            breaks->push_back({decodedEnd(), memberOffset, std::string("a damaged gzip member (") + msg + ")"});
            inMember = false;
            const std::size_t pastStart = memberOffset >= inBase ? static_cast<std::size_t>(memberOffset - inBase) + 1 : 0;
            seekMember(std::max(inPos, pastStart));
            return true;
        }
    }
};

// A stretch of a compressed file decoded on a thread of its own: the members that start in it,
// each where the one before ended, from the first place that decodes as a whole member on.
struct StretchMember {
    std::uint64_t file;   // where the member starts in the file
    std::size_t decoded;  // where its bytes start in `bytes`
};
struct Stretch {
    std::size_t index = 0;
    std::uint64_t begin = 0, end = 0;  // the compressed bytes the members start in
    std::shared_ptr<Chunk> bytes;      // shared with the blocks read from it
    std::vector<StretchMember> members;
    std::uint64_t chainEnd = 0;  // where the last member ends
    bool ready = false;
};

// Compressed bytes read for decoding: memory that is read over at once, so it is grown without
// zero-filling it first.
class ReadBytes {
public:
    std::size_t size() const { return size_; }
    const char* data() const { return data_.get(); }
    char operator[](std::size_t i) const { return data_[i]; }
    operator std::string_view() const { return {data_.get(), size_}; }
    void clear() { size_ = 0; }
    // Room for `n` bytes in all, the bytes there are kept; resize() then says how many hold data.
    char* room(std::size_t n) {
        if (n > capacity_) {
            const std::size_t capacity = std::max(n, capacity_ + capacity_ / 2);
            std::unique_ptr<char[]> bigger(new char[capacity]);
            if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
            data_ = std::move(bigger);
            capacity_ = capacity;
        }
        return data_.get();
    }
    void resize(std::size_t n) { size_ = n; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0, capacity_ = 0;
};

// What a stretch-decoding thread keeps from stretch to stretch.
struct StretchWorker {
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor{libdeflate_alloc_decompressor()};
    ReadBytes in;
};

// Decodes the members that start in [s.begin, s.end) of `source` (of `size` bytes) into
// s.bytes, memory from `pool`, reading `overhang` bytes past the end at first. Only a member
// that the reading side's own decoding would take in one piece as well (at most kWholeMemberInput
// compressed bytes, decoded whole) is taken, so that its bytes are those that decoding would give.
void decodeStretch(ByteSource& source, std::uint64_t size, std::size_t overhang, Stretch& s, StretchWorker& w, ChunkPool& pool) {
    s.bytes = pool.get(std::clamp<std::size_t>(kStretchChunkPerByte * static_cast<std::size_t>(s.end - s.begin + overhang),
                                               kSmallestChunk, kStretchDecodedMax));
    w.in.clear();
    bool readFailed = false;
    // Makes `w.in` hold the file from s.begin up to `upTo` (or its end).
    auto cover = [&](std::uint64_t upTo) {
        upTo = std::min(upTo, size);
        if (upTo <= s.begin) return;
        std::size_t have = w.in.size();
        const std::size_t want = static_cast<std::size_t>(upTo - s.begin);
        if (want <= have || readFailed) return;
        char* const into = w.in.room(want);
        while (have < want) {
            const long n = source.readAt(s.begin + have, into + have, want - have);
            if (n <= 0) {
                readFailed = true;
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        w.in.resize(have);
    };
    // Decodes the member at w.in[i] straight after the stretch's bytes, growing their memory as
    // it needs; false when it does not decode whole in bounds (kStretchMemberOutput for the
    // member, kStretchDecodedMax for all).
    auto decodeMember = [&](std::size_t i, std::size_t& used, std::size_t& produced) {
        const std::size_t room = std::min(kStretchMemberOutput, kStretchDecodedMax - s.bytes->size);
        for (;;) {
            const std::size_t available = w.in.size() - i;
            const std::size_t space = std::min(room, s.bytes->capacity - s.bytes->size);
            const libdeflate_result rc = libdeflate_gzip_decompress_ex(w.decompressor.get(), w.in.data() + i, available,
                                                                       s.bytes->data.get() + s.bytes->size, space, &used, &produced);
            if (rc == LIBDEFLATE_SUCCESS) return used <= kWholeMemberInput;
            if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
                if (space >= room) return false;
                std::shared_ptr<Chunk> bigger = pool.get(std::min(s.bytes->size + room, 2 * s.bytes->capacity));
                std::memcpy(bigger->data.get(), s.bytes->data.get(), s.bytes->size);
                bigger->size = s.bytes->size;
                s.bytes = std::move(bigger);
                continue;
            }
            // Bad data, or the member goes on past what has been read.
            if (available >= kWholeMemberInput || readFailed || s.begin + w.in.size() >= size) return false;
            cover(s.begin + i + std::min(kWholeMemberInput, std::max(2 * available, overhang)));
            if (w.in.size() - i == available) return false;
        }
    };
    if (!w.decompressor) return;
    cover(s.end + overhang);
    const std::size_t stretchLength = static_cast<std::size_t>(s.end - s.begin);
    std::size_t i = 0;
    bool looking = true;  // no member taken yet: each place that looks like a member start is tried
    while (i < stretchLength && i < w.in.size()) {
        if (looking) {
            std::size_t j = i;
            for (; j < stretchLength && j + 4 <= w.in.size(); ++j) {
                if (static_cast<unsigned char>(w.in[j]) == 0x1f && static_cast<unsigned char>(w.in[j + 1]) == 0x8b &&
                    w.in[j + 2] == 8 && (static_cast<unsigned char>(w.in[j + 3]) & 0xe0) == 0)
                    break;
            }
            if (j >= stretchLength || j + 4 > w.in.size()) break;
            i = j;
        } else if (!isGzipMagic(w.in, i)) {
            break;
        }
        std::size_t used = 0, produced = 0;
        if (decodeMember(i, used, produced)) {
            s.members.push_back({s.begin + i, s.bytes->size});
            s.bytes->size += produced;
            i += used;
            s.chainEnd = s.begin + i;
            looking = false;
        } else if (looking) {
            ++i;
        } else {
            break;
        }
    }
}

}  // namespace

// The reading side: the decoded bytes not yet consumed, and where members start and the stream
// breaks in them.
struct Reader::Impl {
    Decoder decoder;
    bool decodeAhead = false;

    // Decoding stretches on several threads (`stretched`): the stretches claimed by the threads
    // and not yet taken, in order; those before number `firstHeld` are taken, passed over, or
    // let go as soon as their threads are done.
    bool stretched = false;
    unsigned stretchThreads = 0;
    // The stretches are decoded by the threads that call help() and, where none has taken the
    // one it needs, by the reading thread itself, instead of threads of the reader's own.
    bool helped = false;
    bool helpOpen = false;  // the reading has begun on a compressed file: help() may decode
    // What the decoding threads keep from stretch to stretch, for those that help.
    std::vector<std::unique_ptr<StretchWorker>> spareWorkers;
    std::uint64_t fileSize = 0;
    std::size_t stretchUnit = 0;  // an eighth of a full stretch
    std::size_t stretchCount = 0;
    std::vector<std::thread> workers;
    std::deque<std::unique_ptr<Stretch>> stretches;
    // Memory for decoded bytes, the stretches' and the reading side's, kept for reuse once no
    // record views it any more: fresh memory for every stretch costs a page fault per page.
    std::shared_ptr<ChunkPool> pool = std::make_shared<ChunkPool>();
    std::size_t firstHeld = 0, nextClaim = 0;
    std::size_t heldBytes = 0;  // decoded bytes of the stretches that are ready and not taken
    std::condition_variable stretchReady;
    bool stretchesBegun = false;
    Stretch* current = nullptr;  // the stretch whose members are being taken
    std::size_t currentMember = 0;
    bool sequential = true;     // decoding as it reads, `decoder` stands where it goes on
    std::uint64_t nextFile = 0; // otherwise: where the next member starts in the file

    SharedBytes buf;
    std::size_t pos = 0;
    std::uint64_t bufBase = 0;  // decoded offset of buf[0]
    bool decodedEnded = false;
    std::vector<MemberStart> members;
    std::vector<Break> breaks;

    // Decoding ahead on a thread of its own: pieces wait here, up to kDecodedAhead bytes of them.
    std::thread thread;
    std::mutex mutex;
    std::condition_variable pieceReady, roomMade;
    std::deque<Piece> pieces;
    std::size_t piecesBytes = 0;
    bool stopping = false;

    Impl(std::unique_ptr<ByteSource> source, const ReaderOptions& options)
        : decodeAhead(options.decodeAhead), buf(pool, options.bufferBytes ? options.bufferBytes : kBufferChunk) {
        decoder.source = std::move(source);
        decoder.out = &buf;
        decoder.outBase = &bufBase;
        decoder.members = &members;
        decoder.breaks = &breaks;
        const std::int64_t size = decoder.source->positionedSize();
        const unsigned threads = options.decodeHelpers > 0 ? options.decodeHelpers : options.decodeThreads;
        if (threads > 0 && size > 0) {
            stretched = true;
            helped = options.decodeHelpers > 0;
            stretchThreads = threads;
            fileSize = static_cast<std::uint64_t>(size);
            stretchUnit = std::max<std::size_t>(1, (options.stretchBytes ? options.stretchBytes : kStretchBytes) / 8);
            stretchCount = stretchOf(fileSize - 1) + 1;
        } else if (threads > 0) {
            decodeAhead = true;
        }
    }
    ~Impl() {
        if (thread.joinable() || !workers.empty()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            roomMade.notify_all();
            if (thread.joinable()) thread.join();
            for (auto& w : workers) w.join();
        }
    }

    // Stretch k starts at stretchBegin(k): the first six are 1, 1, 2, 2, 4 and 4 units long, the
    // others 8, so that the first are ready soon.
    static constexpr std::uint64_t kFirstBegins[] = {0, 1, 2, 4, 6, 10, 14};
    std::uint64_t stretchBegin(std::size_t k) const {
        return (k < 6 ? kFirstBegins[k] : 14 + 8 * static_cast<std::uint64_t>(k - 6)) * stretchUnit;
    }
    std::size_t stretchOf(std::uint64_t file) const {
        const std::uint64_t u = file / stretchUnit;
        if (u >= 14) return static_cast<std::size_t>(6 + (u - 14) / 8);
        std::size_t k = 0;
        while (kFirstBegins[k + 1] <= u) ++k;
        return k;
    }

    // Whether another stretch may be claimed ahead of the reading (the mutex held).
    bool roomAhead() const {
        return nextClaim < stretchCount && nextClaim - firstHeld < stretchThreads + kStretchesBeyondThreads &&
               heldBytes < kStretchDecodedMax;
    }

    // Claims the next stretch (the mutex held).
    Stretch* claim() {
        auto owned = std::make_unique<Stretch>();
        Stretch* s = owned.get();
        s->index = nextClaim;
        s->begin = stretchBegin(nextClaim);
        s->end = std::min<std::uint64_t>(fileSize, stretchBegin(nextClaim + 1));
        ++nextClaim;
        stretches.push_back(std::move(owned));
        return s;
    }

    // Decodes a claimed stretch and marks it ready (the mutex not held).
    void decodeClaimed(Stretch& s, StretchWorker& w) {
        decodeStretch(*decoder.source, fileSize, std::min<std::size_t>(kStretchOverhang, 8 * stretchUnit), s, w, *pool);
        {
            std::lock_guard lock(mutex);
            s.ready = true;
            heldBytes += s.bytes->size;
        }
        stretchReady.notify_all();
    }

    // A stretch-decoding thread: claims the next stretch while few enough are ahead of the
    // reading, decodes it, and marks it ready.
    void stretchLoop() {
        StretchWorker w;
        for (;;) {
            Stretch* s = nullptr;
            {
                std::unique_lock lock(mutex);
                roomMade.wait(lock, [&] { return stopping || nextClaim >= stretchCount || roomAhead(); });
                if (stopping || nextClaim >= stretchCount) return;
                s = claim();
            }
            decodeClaimed(*s, w);
        }
    }

    // Decodes `s`, claimed under `lock`, on this thread with decoding state kept for the
    // threads that help; returns with the lock held again.
    void decodeHere(std::unique_lock<std::mutex>& lock, Stretch& s) {
        std::unique_ptr<StretchWorker> w;
        if (!spareWorkers.empty()) {
            w = std::move(spareWorkers.back());
            spareWorkers.pop_back();
        }
        lock.unlock();
        if (!w) w = std::make_unique<StretchWorker>();
        decodeClaimed(s, *w);
        lock.lock();
        spareWorkers.push_back(std::move(w));
    }

    // For a thread that helps: decodes the next stretch if one may be claimed now.
    bool help() {
        std::unique_lock lock(mutex);
        if (!helpOpen || stopping || !roomAhead()) return false;
        Stretch* s = claim();
        decodeHere(lock, *s);
        return true;
    }

    // Lets the first stretch go; its memory goes back to the pool when no record views it any
    // more (the mutex held).
    void letGo() { stretches.pop_front(); }

    // The stretch that the members starting at `file` belong to, once it is decoded; null when
    // it is taken already or lies past the end. Stretches before it are let go.
    Stretch* stretchAt(std::uint64_t file) {
        if (file >= fileSize) return nullptr;
        const std::size_t k = stretchOf(file);
        if (!helped && workers.empty()) {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(stretchThreads, stretchCount));
            for (unsigned t = 0; t < n; ++t) workers.emplace_back([this] { stretchLoop(); });
        }
        std::unique_lock lock(mutex);
        helpOpen = true;
        if (k < firstHeld) return nullptr;
        // The stretches before it are not claimed any more, and those claimed are let go once
        // their threads are done with them.
        firstHeld = k;
        nextClaim = std::max(nextClaim, k);
        while (!stretches.empty() && stretches.front()->index < k) {
            stretchReady.wait(lock, [&] { return stretches.front()->ready; });
            heldBytes -= stretches.front()->bytes->size;
            letGo();
        }
        roomMade.notify_all();
        // Nobody has taken it: the reading thread decodes it itself rather than wait for help
        // that may not come. (Only one being decoded is waited for.)
        if (helped && stretches.empty()) decodeHere(lock, *claim());
        stretchReady.wait(lock, [&] { return !stretches.empty() && stretches.front()->ready; });
        return stretches.front().get();
    }

    // The first stretch's member that starts at `file`, if any.
    static const StretchMember* memberAt(const Stretch& s, std::uint64_t file) {
        auto it = std::lower_bound(s.members.begin(), s.members.end(), file,
                                   [](const StretchMember& m, std::uint64_t f) { return m.file < f; });
        return it != s.members.end() && it->file == file ? &*it : nullptr;
    }

    // Appends the next member of the stretch being taken, as decoding it would; with nothing
    // left unconsumed, takes all the members left instead, in place (the records' blocks view
    // the stretch's bytes). The stretch is let go after its last member.
    void takeMember() {
        Stretch& s = *current;
        const StretchMember& m = s.members[currentMember];
        if (buf.empty()) {
            for (std::size_t k = currentMember; k < s.members.size(); ++k) {
                members.push_back({bufBase + (s.members[k].decoded - m.decoded), s.members[k].file});
            }
            buf.adopt(s.bytes, m.decoded);
            currentMember = s.members.size() - 1;
        } else {
            const bool last = currentMember + 1 == s.members.size();
            const std::size_t end = last ? s.bytes->size : s.members[currentMember + 1].decoded;
            members.push_back({decodedEnd(), m.file});
            buf.append(s.bytes->data.get() + m.decoded, end - m.decoded);
        }
        const bool last = currentMember + 1 == s.members.size();
        nextFile = last ? s.chainEnd : s.members[currentMember + 1].file;
        if (!last) {
            ++currentMember;
            return;
        }
        current = nullptr;
        {
            std::lock_guard lock(mutex);
            heldBytes -= s.bytes->size;
            firstHeld = s.index + 1;
            letGo();  // it is the first
        }
        roomMade.notify_all();
    }

    // Decoding with stretches: a stretch's members are taken while they go on exactly where
    // the last member taken ended; elsewhere the decoder decodes as it reads, from there, until
    // it stands between members where a stretch's member starts.
    bool produceStretched() {
        if (!sequential) {
            if (!current) {
                Stretch* s = stretchAt(nextFile);
                if (const StretchMember* m = s ? memberAt(*s, nextFile) : nullptr) {
                    current = s;
                    currentMember = static_cast<std::size_t>(m - s->members.data());
                }
            }
            if (current) {
                takeMember();
                return true;
            }
            sequential = true;
            decoder.restartAt(nextFile);
        }
        const bool more = decoder.produce();
        decodedEnded = decoder.ended;
        if (!decoder.inMember && !decoder.ended && !decoder.sourceFailed) {
            const std::uint64_t at = decoder.inBase + decoder.inPos;
            if (Stretch* s = stretchAt(at); s && memberAt(*s, at)) {
                sequential = false;
                nextFile = at;
            }
        }
        return more;
    }

    std::uint64_t decodedEnd() const { return bufBase + buf.size(); }
    bool gzip() const { return decoder.gzip; }

    void detect() {
        if (decoder.detected) return;
        decoder.detect();
        if (stretched && helped && decoder.gzip) {
            std::lock_guard lock(mutex);
            helpOpen = true;
        }
    }

    // The decoding thread: the same steps as decoding while reading, each one's result handed
    // over as a piece, in order.
    void decodeAheadLoop(std::uint64_t produced) {
        for (;;) {
            Piece piece;
            StringSink sink(piece.bytes);
            decoder.out = &sink;
            decoder.outBase = &produced;
            decoder.members = &piece.members;
            decoder.breaks = &piece.breaks;
            piece.more = decoder.produce();
            piece.ended = decoder.ended;
            produced += piece.bytes.size();
            const bool last = piece.ended;
            {
                std::unique_lock lock(mutex);
                roomMade.wait(lock, [&] { return stopping || pieces.empty() || piecesBytes < kDecodedAhead; });
                if (stopping) return;
                piecesBytes += piece.bytes.size();
                pieces.push_back(std::move(piece));
            }
            pieceReady.notify_one();
            if (last) return;
        }
    }

    // Appends decoded bytes to `buf`; false when the stream has ended.
    bool produce() {
        if (decodedEnded) return false;
        detect();
        if (stretched && decoder.gzip) {
            if (!stretchesBegun) {
                // The first member is looked for at the start, as the decoder would.
                stretchesBegun = true;
                if (decoder.inBase == 0 && decoder.inPos == 0 && !decoder.inMember && !decoder.sourceFailed) {
                    sequential = false;
                    nextFile = 0;
                }
            }
            return produceStretched();
        }
        if (!decodeAhead || !decoder.gzip) {
            const bool more = decoder.produce();
            decodedEnded = decoder.ended;
            return more;
        }
        if (!thread.joinable()) thread = std::thread([this, from = decodedEnd()] { decodeAheadLoop(from); });
        Piece piece;
        {
            std::unique_lock lock(mutex);
            pieceReady.wait(lock, [&] { return !pieces.empty(); });
            piece = std::move(pieces.front());
            pieces.pop_front();
            piecesBytes -= piece.bytes.size();
        }
        roomMade.notify_one();
        buf.append(piece.bytes.data(), piece.bytes.size());
        members.insert(members.end(), piece.members.begin(), piece.members.end());
        for (auto& b : piece.breaks) breaks.push_back(std::move(b));
        decodedEnded = piece.ended;
        return piece.more;
    }

    // Makes at least `count` decoded bytes available from pos on; false when the stream ends
    // or breaks first (breaks are left in `breaks` for the caller).
    bool need(std::size_t count) {
        while (buf.size() - pos < count) {
            if (!breaks.empty()) return false;
            if (pos > 0 && pos >= buf.size() / 2) compact();
            if (!produce()) return false;
            if (!breaks.empty() && buf.size() - pos < count) return false;
        }
        return true;
    }

    void compact() {
        buf.consume(pos);
        bufBase += pos;
        pos = 0;
        // Keep the member that holds bufBase and those after it.
        std::size_t keep = 0;
        while (keep + 1 < members.size() && members[keep + 1].decoded <= bufBase) ++keep;
        if (keep > 0) members.erase(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(keep));
    }

    // The first member that starts at or after `decoded` (members are in decoded order).
    std::vector<MemberStart>::const_iterator memberFrom(std::uint64_t decoded) const {
        return std::lower_bound(members.begin(), members.end(), decoded,
                                [](const MemberStart& m, std::uint64_t d) { return m.decoded < d; });
    }

    std::uint64_t fileOffsetOf(std::uint64_t decoded) const {
        if (!decoder.gzip) return decoded;
        if (members.empty()) return 0;
        auto after = std::upper_bound(members.begin(), members.end(), decoded,
                                      [](std::uint64_t d, const MemberStart& m) { return d < m.decoded; });
        return after == members.begin() ? members.front().file : std::prev(after)->file;
    }

    bool isMemberStart(std::uint64_t decoded) const {
        auto it = memberFrom(decoded);
        return it != members.end() && it->decoded == decoded;
    }

    bool atLineStart(std::size_t i) const {
        const std::uint64_t abs = bufBase + i;
        if (abs == 0) return true;
        if (i > 0 && buf[i - 1] == '\n') return true;
        return isMemberStart(abs);
    }

    // Moves pos to the next "WARC/1." that starts a line (or a gzip member) after `from`;
    // false when there is none before the end.
    bool resync(std::size_t from) {
        pos = std::min(from, buf.size());
        for (;;) {
            const std::string_view view = buf.view();
            for (std::size_t i = view.find("WARC/1.", pos); i != std::string_view::npos; i = view.find("WARC/1.", i + 1)) {
                if (atLineStart(i)) {
                    pos = i;
                    return true;
                }
            }
            // A break ends the search: it is reported next, and reading goes on after it.
            if (!breaks.empty()) {
                pos = buf.size();
                return false;
            }
            // The search goes on with the last six bytes (a match may begin in them) and keeps
            // the byte before them, which says whether they start a line.
            pos = buf.size() >= 7 ? std::max(pos, buf.size() - 6) : pos;
            if (pos > 1) {
                pos -= 1;
                compact();
                pos = 1;
            }
            if (!produce()) {
                pos = buf.size();
                return false;
            }
        }
    }

    // Takes the first pending break as damage of the stretch that starts at `start` (and of
    // the record `id` when one was begun there), and moves on past the break.
    void takeBreak(Damage& damage, std::uint64_t startFile, const std::string& id) {
        Break b = breaks.front();
        breaks.erase(breaks.begin());
        damage.offset = id.empty() ? b.file : startFile;
        damage.recordId = id;
        damage.reason = b.reason;
        if (b.decoded >= bufBase) pos = std::max(pos, std::min<std::size_t>(buf.size(), static_cast<std::size_t>(b.decoded - bufBase)));
    }

    // Reports damage of the record or stretch that starts at `startFile` and moves on to the
    // next record from `from`. In a compressed file the rest of the member is read on the way:
    // when the member itself turns out damaged, that is the one reason given.
    Next damaged(Damage& damage, std::uint64_t startFile, const std::string& id, std::string reason, std::size_t from) {
        resync(from);
        if (decoder.gzip && !breaks.empty() && breaks.front().file == startFile) {
            Damage fromDecoder;
            takeBreak(fromDecoder, startFile, id);
            reason = fromDecoder.reason;
        }
        damage = {startFile, id, std::move(reason)};
        return Next::Damage;
    }

    // True when a gzip member starts inside the decoded stretch (from, to).
    bool memberStartsInside(std::uint64_t from, std::uint64_t to) const {
        auto it = memberFrom(from + 1);
        return it != members.end() && it->decoded < to;
    }

    Next next(Record& r, Damage& damage);
    bool parseHeader(std::string_view head, Record& r, std::string& why);
};

bool Reader::Impl::parseHeader(std::string_view head, Record& r, std::string& why) {
    std::size_t eol = head.find('\n');
    r.version = std::string(trim(head.substr(0, eol)));
    bool haveLength = false;
    std::string lastName;
    std::size_t at = eol == std::string_view::npos ? head.size() : eol + 1;
    std::vector<std::pair<std::string, std::string>> fields;
    while (at < head.size()) {
        std::size_t end = head.find('\n', at);
        std::string_view line = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? head.size() : end + 1;
        if (trim(line).empty()) continue;
        if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
            if (!fields.back().second.empty()) fields.back().second += ' ';
            fields.back().second += trim(line);
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            why = "a header line without a name";
            return false;
        }
        fields.emplace_back(platform::asciiLowercased(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    for (auto& [name, value] : fields) {
        if (name == "warc-type") r.type = value;
        else if (name == "warc-record-id") r.recordId = value;
        else if (name == "warc-date") r.date = value;
        else if (name == "content-type") r.contentType = value;
        else if (name == "warc-target-uri") {
            std::string_view v = value;
            if (v.size() >= 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
            r.targetUri = std::string(v);
        } else if (name == "content-length") {
            if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos) {
                why = "a Content-Length that is not a number: '" + value.substr(0, 40) + "'";
                return false;
            }
            r.contentLength = std::stoull(value);
            haveLength = true;
        }
    }
    if (!haveLength) {
        why = "a record without Content-Length";
        return false;
    }
    return true;
}

Next Reader::Impl::next(Record& r, Damage& damage) {
    for (;;) {
        r = Record{};
        // Pending breaks from an earlier step with nothing begun: report them alone.
        if (!breaks.empty() && breaks.front().decoded <= bufBase + pos) {
            takeBreak(damage, 0, "");
            return Next::Damage;
        }
        // Blank lines between records.
        for (;;) {
            while (pos < buf.size() && (buf[pos] == '\r' || buf[pos] == '\n')) ++pos;
            if (pos < buf.size()) break;
            if (!need(1)) break;
        }
        if (!need(7)) {
            if (!breaks.empty()) {
                takeBreak(damage, 0, "");
                return Next::Damage;
            }
            if (pos >= buf.size()) return Next::End;
        }
        const std::uint64_t startAbs = bufBase + pos;
        if (!breaks.empty() && breaks.front().decoded <= startAbs) {
            takeBreak(damage, 0, "");
            return Next::Damage;
        }
        const std::uint64_t startFile = fileOffsetOf(startAbs);
        if (buf.view().compare(pos, 7, "WARC/1.") != 0) return damaged(damage, startFile, "", "bytes that are not a WARC record", pos + 1);
        // The header, up to its empty line.
        std::size_t headerEnd = std::string::npos, blockStart = 0;
        std::size_t scannedRel = 0;
        for (;;) {
            std::size_t nl = buf.find('\n', pos + scannedRel);
            while (nl != std::string::npos) {
                if (nl + 1 < buf.size() && buf[nl + 1] == '\n') {
                    headerEnd = nl + 1;
                    blockStart = nl + 2;
                    break;
                }
                if (nl + 2 < buf.size() && buf[nl + 1] == '\r' && buf[nl + 2] == '\n') {
                    headerEnd = nl + 1;
                    blockStart = nl + 3;
                    break;
                }
                if (nl + 2 >= buf.size()) break;  // the next bytes decide
                nl = buf.find('\n', nl + 1);
            }
            if (headerEnd != std::string::npos) break;
            if (buf.size() - pos > kMaxHeaderBytes) {
                return damaged(damage, startFile, "", "a record header longer than " + std::to_string(kMaxHeaderBytes) + " bytes", pos + 1);
            }
            const std::size_t have = buf.size() - pos;
            scannedRel = have > 2 ? have - 2 : 0;
            if (!need(have + 1)) {
                if (!breaks.empty()) {
                    takeBreak(damage, startFile, "");
                    return Next::Damage;
                }
                damage = {startFile, "", "the file ends inside a record header (truncated)"};
                pos = buf.size();
                return Next::Damage;
            }
        }
        if (headerEnd - pos > kMaxHeaderBytes) {
            return damaged(damage, startFile, "", "a record header longer than " + std::to_string(kMaxHeaderBytes) + " bytes", pos + 1);
        }
        std::string why;
        if (!parseHeader(buf.view().substr(pos, headerEnd - pos), r, why)) {
            return damaged(damage, startFile, r.recordId, why, pos + 1);
        }
        r.offset = startFile;
        const std::size_t headerBytes = blockStart - pos;

        if (r.contentLength > kMaxBlockBytes) {
            // Passed over without holding it: the first bytes are kept, the rest dropped.
            r.tooLarge = true;
            pos = blockStart;
            need(static_cast<std::size_t>(std::min<std::uint64_t>(kKeptHeadOfLargeBlock, r.contentLength)));
            r.block = buf.block(pos, std::min<std::size_t>(kKeptHeadOfLargeBlock, buf.size() - pos));
            std::uint64_t left = r.contentLength + 4;  // the block and the two line ends after it
            const std::uint64_t blockEndAbs = startAbs + headerBytes + r.contentLength;
            for (;;) {
                // A gzip member that starts inside the block says its length is wrong.
                for (const auto& m : members) {
                    if (m.decoded > startAbs && m.decoded < blockEndAbs) {
                        damage = {startFile, r.recordId, "a Content-Length of " + std::to_string(r.contentLength) + " that runs past the end of its gzip member"};
                        // Reading goes on at that member, unless its start was dropped already
                        // (a header split over members): then from here.
                        if (m.decoded >= bufBase) pos = std::max(pos, static_cast<std::size_t>(m.decoded - bufBase));
                        return Next::Damage;
                    }
                }
                const std::uint64_t here = buf.size() - pos;
                if (here >= left) {
                    pos += static_cast<std::size_t>(left);
                    break;
                }
                left -= here;
                pos = buf.size();
                if (!need(1)) {
                    if (!breaks.empty()) {
                        takeBreak(damage, startFile, r.recordId);
                        return Next::Damage;
                    }
                    damage = {startFile, r.recordId, "the file ends inside the record (truncated)"};
                    return Next::Damage;
                }
            }
            return Next::Record;
        }

        const std::size_t length = static_cast<std::size_t>(r.contentLength);
        if (!need(headerBytes + length + 2)) {
            if (!breaks.empty()) {
                takeBreak(damage, startFile, r.recordId);
                return Next::Damage;
            }
            // The length runs past the end: records may still follow inside what was read.
            if (memberStartsInside(startAbs, decodedEnd())) {
                return damaged(damage, startFile, r.recordId, "a Content-Length of " + std::to_string(length) + " that runs past the end of its gzip member", pos + 1);
            }
            return damaged(damage, startFile, r.recordId, "the file ends inside the record (truncated, or a wrong Content-Length)", pos + 1);
        }
        // The block ends with an empty line. (`need` may move the bytes: offsets are taken after it.)
        need(headerBytes + length + 4);
        const std::size_t blockAt = pos + headerBytes;
        std::string_view after = buf.view().substr(blockAt + length, 4);
        std::size_t trailer = 0;
        if (after.starts_with("\r\n\r\n")) trailer = 4;
        else if (after.starts_with("\n\n")) trailer = 2;
        else if (after.starts_with("\r\n") && isMemberStart(bufBase + blockAt + length + 2)) trailer = 2;
        else if (after.empty() || isMemberStart(bufBase + blockAt + length)) trailer = 0;
        else if (decodedEnded && blockAt + length + after.size() == buf.size() && std::string_view("\r\n\r\n").starts_with(after)) trailer = after.size();
        else if (memberStartsInside(startAbs, bufBase + blockAt + length)) {
            return damaged(damage, startFile, r.recordId, "a Content-Length of " + std::to_string(length) + " that runs past the end of its gzip member", pos + 1);
        } else {
            return damaged(damage, startFile, r.recordId, "a Content-Length of " + std::to_string(length) + " that does not end where the record ends", pos + 1);
        }
        r.block = buf.block(blockAt, length);
        pos = blockAt + length + trailer;
        return Next::Record;
    }
}

Reader::Reader(std::unique_ptr<ByteSource> source, ReaderOptions options)
    : impl_(std::make_unique<Impl>(std::move(source), options)) {}
Reader::~Reader() = default;

Next Reader::next(Record& record, Damage& damage) { return impl_->next(record, damage); }

bool Reader::help() { return impl_->stretched && impl_->helped && impl_->help(); }

bool Reader::compressed() const {
    impl_->detect();
    return impl_->decoder.gzip;
}

}  // namespace warc
