#include "warc/ArchiveConversion.h"

#include "converter/CorvMarkdownParser.h"
#include "converter/PageLoader.h"
#include "crawl/ArchiveNames.h"
#include "platform/Encoding.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/Url.h"
#include "warc/ArchivedResponse.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace warc {
namespace {

// Records handed to the workers whose block or result is still held in memory, at most this
// many per job...
constexpr std::size_t kRecordsInFlightPerJob = 64;
// ...and at most this many bytes of their blocks in all, counted until the record's page is in
// a file (or, for JSON Lines, until it is written out; one record always goes ahead).
constexpr std::uint64_t kBytesInFlight = 512ull * 1024 * 1024;
// Records not yet written out in all, per job, those whose page already waits in a temporary
// file for its turn included: a page that takes long to convert holds up the naming of the
// ones after it, not their conversion, and this many keep the other jobs busy meanwhile
// (each costs a temporary file and a few hundred bytes).
constexpr std::size_t kRecordsWaitingPerJob = 1024;
// Records the reading thread may keep back while the lock is busy and the workers have at least
// one queued record each, in number and in bytes of their blocks: few enough that the workers
// never run short for them, and a bounded amount beside the records in flight.
constexpr std::size_t kRecordsPending = 16;
constexpr std::uint64_t kBytesPending = 16ull * 1024 * 1024;
// Pages waiting for their turn in unnamed files hold a descriptor each: at most this many (the
// writer can fall hundreds of pages behind on 8 jobs), and at most half of the descriptors free
// when the run starts less kDescriptorsKeptFree and one per job (what the pages written to
// named files, the input files and the rest of the run need). Beyond that a page waits in a
// named temporary file, which holds none.
constexpr std::size_t kUnnamedFilesHeld = 1024;
constexpr std::size_t kDescriptorsKeptFree = 16;

bool isHtml(const std::optional<std::string>& mimeType) {
    // As a fetched page: the media type must mention "html"; a response without one passes.
    return !mimeType || mimeType->find("html") != std::string::npos;
}

// How many unnamed files the pages of a run with `jobs` workers may hold open (see
// kUnnamedFilesHeld), from the descriptors free now. The descriptor table is made big enough
// for them at once, while this thread is still the only one: a table that grows while the
// workers run makes every thread that opens a file wait until each processor has passed a
// quiescent point (it doubled the time of a large archive on 8 jobs).
std::size_t unnamedFilesToHold(int folderFd, unsigned jobs) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    std::size_t open = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return 0;
    while (const dirent* e = ::readdir(fds)) open += e->d_name[0] != '.';
    ::closedir(fds);
    const std::size_t soft = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t reserve = open + kDescriptorsKeptFree + jobs;
    const std::size_t held = soft > reserve ? std::min(kUnnamedFilesHeld, (soft - reserve) / 2) : 0;
    if (held > 0) {
        // A descriptor numbered above all the run may use, dropped again: the table keeps its size.
        const int top = ::fcntl(folderFd, F_DUPFD_CLOEXEC, static_cast<int>(reserve + held));
        if (top >= 0) ::close(top);
    }
    return held;
}

// Whether the folder holds nothing yet: its first entry read is the only one looked at.
bool holdsNothing(const std::string& folder) {
    DIR* entries = ::opendir(folder.c_str());
    if (!entries) return false;
    const dirent* e;
    do e = ::readdir(entries);
    while (e && (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0));
    ::closedir(entries);
    return e == nullptr;
}

RecordResult failed(RecordResult r, std::string why) {
    r.outcome = RecordOutcome::Failed;
    r.failure = std::move(why);
    return r;
}

}  // namespace

RecordResult convertRecord(const Record& record, const converter::Options& options) {
    RecordResult r;
    r.url = record.targetUri;
    r.date = record.date;
    const std::string type = platform::asciiLowercased(record.type);
    if (type == "revisit") {
        r.outcome = RecordOutcome::Revisit;
        return r;
    }
    const bool response = type == "response";
    if (!response && type != "resource") return r;  // passed over
    if (response && !std::string_view(record.block).starts_with("HTTP/")) return r;  // not an HTTP response (dns:, ...)

    converter::FetchResult page;
    // The page's bytes: a view of the record's block where the body is sent as it is (the block
    // outlives the conversion), the decoded body otherwise.
    std::string_view body;
    std::string decoded;
    if (response) {
        if (record.tooLarge) {
            std::string why;
            auto head = parseHttpHead(record.block, &why);
            if (head && !isHtml(converter::mediaTypeOf(head->contentType))) {
                r.outcome = RecordOutcome::NotHtml;
                return r;
            }
            r.outcome = RecordOutcome::TooLarge;
            r.failure = "a record of " + std::to_string(record.contentLength) + " bytes, larger than " +
                        std::to_string(kMaxBlockBytes) + "; passed over";
            return r;
        }
        std::string why;
        auto head = parseHttpHead(record.block, &why);
        if (!head) return failed(r, why);
        if (!head->chunked && head->codings.empty()) {
            body = std::string_view(record.block).substr(head->bodyOffset);
            if (body.size() > converter::kMaxPageBytes) {
                r.outcome = RecordOutcome::TooLarge;
                r.failure = "the body is larger than " + std::to_string(converter::kMaxPageBytes) + " bytes; passed over";
                return r;
            }
        } else {
            ResponseFailure kind = ResponseFailure::None;
            auto http = parseHttpResponse(record.block, converter::kMaxPageBytes, &kind, &why);
            if (!http) {
                if (kind == ResponseFailure::TooLarge) {
                    r.outcome = RecordOutcome::TooLarge;
                    r.failure = why + "; passed over";
                    return r;
                }
                return failed(r, why);
            }
            decoded = std::move(http->body);
            body = decoded;
        }
        r.status = head->status;
        page.contentType = std::move(head->contentType);
        page.status = head->status;
    } else {
        if (record.tooLarge) {
            if (!isHtml(converter::mediaTypeOf(record.contentType))) {
                r.outcome = RecordOutcome::NotHtml;
                return r;
            }
            r.outcome = RecordOutcome::TooLarge;
            r.failure = "a record of " + std::to_string(record.contentLength) + " bytes, larger than " +
                        std::to_string(kMaxBlockBytes) + "; passed over";
            return r;
        }
        page.contentType = record.contentType;
        body = record.block;
        page.status = 200;
    }
    page.mimeType = converter::mediaTypeOf(page.contentType);
    if (!isHtml(page.mimeType)) {
        r.outcome = RecordOutcome::NotHtml;
        return r;
    }
    if (record.targetUri.empty()) return failed(r, "a record without WARC-Target-URI");
    page.finalUrl = record.targetUri;
    // The page is read from `body` in place until its pre-processing, and its Markdown moved out.
    converter::PageLoadReport report;
    auto parser = converter::parserForResponseBody(record.targetUri, page, body, &report, options);
    if (!parser) return failed(r, report.failure.empty() ? std::string("the page could not be converted") : report.failure);
    parser->preProcessForMarkdown();
    if (parser->l > converter::kLargestExtractedPage) {
        return failed(r, "the page is too large to convert: " + std::to_string(parser->l) +
                             " bytes once its links are written (at most " +
                             std::to_string(converter::kLargestExtractedPage) + ")");
    }
    r.outcome = RecordOutcome::Converted;
    r.markdown = parser->takePostProcessedTextContent();
    r.encoding = platform::charsetNameForEncoding(report.encoding);
    return r;
}

namespace {

// The first byte at or after `p` that a JSON string must escape (a quote, a backslash or a
// control character below 0x20), or `end`.
const char* nextToEscape(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl);
        const __m128i hit = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\') return p;
    }
    return end;
}

// Appends `text` as a JSON string exactly as the JSON library writes it: UTF-8 as it is, the
// short escapes where JSON has them, \u00xx for the other control characters. Text that is not
// valid UTF-8 goes through the library, which replaces its bad bytes.
void appendJsonString(std::string& out, std::string_view text) {
    if (!platform::isValidUTF8(text)) {
        out += nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
        const char* run = p;
        p = nextToEscape(p, end);
        out.append(run, p);
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        out += '\\';
        switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\b': out += 'b'; break;
            case '\f': out += 'f'; break;
            case '\n': out += 'n'; break;
            case '\r': out += 'r'; break;
            case '\t': out += 't'; break;
            default:
                out += "u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out += '"';
}

}  // namespace

std::string jsonLine(const RecordResult& result) {
    std::string line;
    line.reserve(result.markdown.size() + result.markdown.size() / 16 + result.url.size() + 128);
    line += "{\"url\":";
    appendJsonString(line, result.url);
    line += ",\"date\":";
    appendJsonString(line, result.date);
    line += ",\"status\":";
    line += result.status ? std::to_string(*result.status) : std::string("null");
    line += ",\"encoding\":";
    appendJsonString(line, result.encoding);
    line += ",\"markdown\":";
    appendJsonString(line, result.markdown);
    line += "}\n";
    return line;
}

namespace {

// An unnamed file waiting for its turn, counted among those held open while it lives.
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(platform::files::UnnamedFile file, std::atomic<std::size_t>* held) : file_(std::move(file)), held_(held) {}
    ~HeldFile() { release(); }
    HeldFile(HeldFile&& o) noexcept : file_(std::move(o.file_)), held_(std::exchange(o.held_, nullptr)) {}
    HeldFile& operator=(HeldFile&& o) noexcept {
        if (this != &o) {
            release();
            file_ = std::move(o.file_);
            held_ = std::exchange(o.held_, nullptr);
        }
        return *this;
    }
    platform::files::UnnamedFile& file() { return file_; }
    explicit operator bool() const { return held_ != nullptr; }
    // The descriptor is closed (if it is still open) and no longer counted.
    void release() {
        file_ = platform::files::UnnamedFile();
        if (held_) held_->fetch_sub(1, std::memory_order_relaxed);
        held_ = nullptr;
    }

private:
    platform::files::UnnamedFile file_;
    std::atomic<std::size_t>* held_ = nullptr;
};

struct Done {
    RecordResult result;
    std::string input;
    std::uint64_t offset = 0;
    std::string recordId;
    std::uint64_t blockBytes = 0;  // counted in flight until released
    bool released = false;         // the block and the page are no longer held in memory
    // For a folder: made by the worker, which writes the page into an unnamed file of the
    // folder or else a temporary file; the file takes its name when the record's turn comes.
    bool prepared = false;
    std::string candidate;  // the fitted file name for the address, "" when none can be made
    HeldFile unnamed;
    std::string temporary;  // the temporary file, "" when it could not be written (or is unnamed)
    std::string writeError;
};

struct Task {
    std::uint64_t index = 0;
    Record record;
    Done done;  // what is known of the record before it is converted
};

// The queue and the results waiting for their turn are node containers whose nodes are made
// and freed outside the pipeline's lock and only linked in or out under it: no allocation and no
// freeing (which may wait on another thread's allocator) while the other threads wait for the lock.
using TaskQueue = std::list<Task>;
using Results = std::map<std::uint64_t, Done>;

// Results come back from the workers in any order and are written out in input order. With
// more than one job the output (file names, files, JSON lines, the report and progress
// callbacks) is done on a writer thread of its own, so the reading thread only reads.
class Pipeline {
public:
    Pipeline(const ArchiveJob& job, ArchiveSummary& summary)
        : job_(job), summary_(summary), conversion_(converter::optionsFrom(platform::Settings::standard())) {
        if (job_.directory) folderFd_ = ::open(job_.directory->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (job_.jobs > 1) {
            // Into a folder that holds files already (a run again), most names are taken: a named
            // temporary file then replaces one with a rename, where an unnamed file's link would
            // fail and take a temporary name and a rename after it.
            if (folderFd_ >= 0 && holdsNothing(*job_.directory) && platform::files::unnamedFilesWorkAt(folderFd_)) {
                unnamedAtMost_ = unnamedFilesToHold(folderFd_, job_.jobs);
            }
            for (unsigned t = 0; t < job_.jobs; ++t) workers_.emplace_back([this] { work(); });
            writer_ = std::jthread([this] { writeInOrder(); });
        }
    }
    ~Pipeline() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        workAvailable_.notify_all();
        resultReady_.notify_all();
        workers_.clear();  // joins
        if (writer_.joinable()) writer_.join();
        // Pages that never got their turn (nothing is left behind when every result was written).
        for (const auto& [index, d] : ready_) {
            if (!d.temporary.empty()) platform::files::discardTemporaryAt(folderFd_, d.temporary);
        }
        if (folderFd_ >= 0) ::close(folderFd_);
    }

    void submit(const std::string& input, Record record) {
        const std::uint64_t index = next_++;
        Done d;
        d.input = input;
        d.offset = record.offset;
        d.recordId = record.recordId;
        if (workers_.empty()) {
            d.result = convert(record);
            write(d);
            return;
        }
        const std::uint64_t bytes = record.block.size();
        d.blockBytes = bytes;
        pending_.push_back({index, std::move(record), std::move(d)});
        pendingBytes_ += bytes;
        // While the workers have records enough before them, the new ones are handed over only
        // when the lock is free at that moment, so that the reading thread goes on reading
        // instead of waiting for a worker that holds it.
        handOver(pending_.size() >= kRecordsPending || pendingBytes_ >= kBytesPending ||
                 queued_.load(std::memory_order_relaxed) < job_.jobs);
    }

    // A damaged stretch: written out in its place in the order.
    void damaged(const std::string& input, const Damage& damage) {
        const std::uint64_t index = next_++;
        Done d;
        d.input = input;
        d.offset = damage.offset;
        d.recordId = damage.recordId;
        d.result.outcome = RecordOutcome::Failed;
        d.result.failure = damage.reason;
        place(index, std::move(d));
    }

    void failedInput(const std::string& input, const std::string& why) {
        const std::uint64_t index = next_++;
        Done d;
        d.input = input;
        d.result.outcome = RecordOutcome::Failed;
        d.result.failure = why;
        // An input that could not be read has no position to name; where() leaves the offset out
        // for this value.
        d.offset = UINT64_MAX;
        place(index, std::move(d));
    }

    // Returns when every result has been written out.
    void drain() {
        if (workers_.empty()) return;
        handOver(true);
        std::unique_lock lock(mutex_);
        while (written_ != next_) {
            TaskQueue spent;
            spent.splice(spent.end(), spent_);
            if (!spent.empty()) {
                lock.unlock();
                spent.clear();
                lock.lock();
                continue;
            }
            roomMade_.wait(lock);
        }
    }

    const std::vector<std::string>& writtenFolders() const { return folders_; }

    // The reader whose stretches the workers decode while they have no record to convert (and
    // the writer while it has no result to write); null when it is done with: then this returns
    // once no thread is inside it any more.
    void helpWith(Reader* reader) {
        std::unique_lock lock(mutex_);
        helped_ = reader;
        if (reader) {
            lock.unlock();
            workAvailable_.notify_all();
            return;
        }
        helpDone_.wait(lock, [&] { return helping_ == 0; });
    }

private:
    bool roomFor(std::uint64_t bytes) const {
        return waiting_ == 0 ||
               (waiting_ < kRecordsWaitingPerJob * job_.jobs &&
                (inFlight_ == 0 || (inFlight_ < kRecordsInFlightPerJob * job_.jobs && bytesInFlight_ + bytes <= kBytesInFlight)));
    }

    // On the reading thread: queues the pending records for the workers in their order, as
    // many as there is room for. With `wait` it waits for the lock, and for room (which the
    // workers and the writer make) until all are queued; without, it gives up at once when
    // another thread holds the lock. The records the workers are done with are freed meanwhile.
    void handOver(bool wait) {
        if (pending_.empty()) return;
        std::unique_lock lock(mutex_, std::defer_lock);
        if (wait) lock.lock();
        else if (!lock.try_lock()) return;
        TaskQueue spent;
        for (;;) {
            spent.splice(spent.end(), spent_);
            bool queued = false;
            while (!pending_.empty() && roomFor(pending_.front().done.blockBytes)) {
                const std::uint64_t bytes = pending_.front().done.blockBytes;
                ++waiting_;
                ++inFlight_;
                bytesInFlight_ += bytes;
                pendingBytes_ -= bytes;
                queue_.splice(queue_.end(), pending_, pending_.begin());
                queued = true;
            }
            queued_.store(queue_.size(), std::memory_order_relaxed);
            if (queued && idle_ > 0 && !waking_) {
                waking_ = true;
                workAvailable_.notify_one();
            }
            if (pending_.empty() || !wait) break;
            if (!spent.empty()) {
                lock.unlock();
                spent.clear();
                lock.lock();
                continue;
            }
            roomMade_.wait(lock);
        }
        lock.unlock();
    }

    // The record's result; for JSON Lines its line is made here, on the worker, and takes the
    // Markdown's place.
    RecordResult convert(const Record& record) const {
        RecordResult r = convertRecord(record, conversion_);
        if (r.outcome == RecordOutcome::Converted && !job_.directory) r.markdown = jsonLine(r);
        return r;
    }

    // Decodes a stretch of the archive being read (helped_, set) with the lock let go meanwhile;
    // true when there was one to decode. helpWith(nullptr) waits until no thread is inside.
    bool helpOnce(std::unique_lock<std::mutex>& lock) {
        Reader* reader = helped_;
        ++helping_;
        lock.unlock();
        const bool decoded = reader->help();
        lock.lock();
        if (--helping_ == 0 && !helped_) helpDone_.notify_all();
        return decoded;
    }

    void work() {
        for (;;) {
            TaskQueue mine;
            bool wakeAnother = false;
            {
                std::unique_lock lock(mutex_);
                for (;;) {
                    // No record: a stretch of the archive being read is decoded meanwhile, so
                    // that the decoding is shared by the jobs instead of taking threads of its
                    // own (where the workers are all busy, the reading thread decodes). A worker
                    // doing so is not idle: records queued meanwhile wait for it or another.
                    if (helped_ && !closing_ && queue_.empty() && helpOnce(lock)) continue;
                    if (closing_ || !queue_.empty()) break;
                    ++idle_;
                    workAvailable_.wait(lock);
                    --idle_;
                }
                if (queue_.empty()) return;
                mine.splice(mine.end(), queue_, queue_.begin());
                queued_.store(queue_.size(), std::memory_order_relaxed);
                // The reading thread wakes one idle worker at a time; a worker woken wakes the
                // next while records are waiting, so that waking them costs the reading thread
                // little when it hands out many small records.
                waking_ = false;
                wakeAnother = !queue_.empty() && idle_ > 0;
                if (wakeAnother) waking_ = true;
            }
            if (wakeAnother) workAvailable_.notify_one();
            Task& task = mine.front();
            const std::uint64_t index = task.index;
            RecordResult result = convert(task.record);
            Results one;
            Done& d = one.emplace(index, std::move(task.done)).first->second;
            d.result = std::move(result);
            if (job_.directory) {
                Done page = prepare(d.result);
                d.prepared = true;
                d.candidate = std::move(page.candidate);
                d.unnamed = std::move(page.unnamed);
                d.temporary = std::move(page.temporary);
                d.writeError = std::move(page.writeError);
                // Only names and the outcome are left in memory.
                d.released = true;
            }
            const bool released = d.released;
            const std::uint64_t blockBytes = d.blockBytes;
            const bool itsTurn = [&] {
                std::lock_guard lock(mutex_);
                if (released) {
                    --inFlight_;
                    bytesInFlight_ -= blockBytes;
                }
                ready_.insert(one.extract(one.begin()));
                // The record goes back to the reading thread, which made it, to be freed there:
                // freeing it here would wait on the reading thread's allocator, and it on ours.
                spent_.splice(spent_.end(), mine);
                return index == written_;
            }();
            if (itsTurn) resultReady_.notify_one();
            roomMade_.notify_all();
        }
    }

    // A result made on the reading thread (damage, an input that cannot be read): written
    // out in its place in the order, at once with one job.
    void place(std::uint64_t index, Done d) {
        if (workers_.empty()) {
            write(d);
            return;
        }
        d.released = true;
        Results one;
        one.emplace(index, std::move(d));
        {
            std::lock_guard lock(mutex_);
            ++waiting_;
            ready_.insert(one.extract(one.begin()));
        }
        resultReady_.notify_one();
    }

    // The writer thread: writes every result out when its turn comes, until the pipeline closes.
    // While the result whose turn it is has not come, it decodes the reader's stretches as an
    // idle worker does, so that fewer are left to the reading thread.
    void writeInOrder() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (helped_ && !closing_ && ready_.count(written_) == 0 && helpOnce(lock)) {
            }
            resultReady_.wait(lock, [&] { return closing_ || ready_.count(written_) > 0; });
            auto it = ready_.find(written_);
            if (it == ready_.end()) return;  // closing
            Results::node_type node = ready_.extract(it);
            lock.unlock();
            Done& d = node.mapped();
            write(d);
            const bool released = d.released;
            const std::uint64_t blockBytes = d.blockBytes;
            node = Results::node_type();  // freed before the lock is taken again
            lock.lock();
            ++written_;
            --waiting_;
            if (!released) {
                --inFlight_;
                bytesInFlight_ -= blockBytes;
            }
            roomMade_.notify_all();
        }
    }

    std::string where(const Done& d) const {
        std::string w = d.input;
        if (d.offset != UINT64_MAX) w += ": offset " + std::to_string(d.offset);
        if (!d.recordId.empty()) w += ", record " + d.recordId;
        return w;
    }

    void write(Done& d) {
        const RecordResult& r = d.result;
        switch (r.outcome) {
            case RecordOutcome::PassedOver:
                return;
            case RecordOutcome::NotHtml:
                ++summary_.notHtml;
                break;
            case RecordOutcome::Revisit:
                ++summary_.revisits;
                break;
            case RecordOutcome::TooLarge:
                ++summary_.tooLarge;
                if (job_.report) job_.report(where(d) + ": " + r.failure);
                break;
            case RecordOutcome::Failed:
                ++summary_.failed;
                if (job_.report) job_.report(where(d) + ": " + r.failure);
                break;
            case RecordOutcome::Converted:
                if (output(d)) ++summary_.converted;
                break;
        }
        if (job_.progress) job_.progress();
    }

    std::string candidateFor(const std::string& url) const {
        const std::string pageName = crawl::pageFileName(url);
        return pageName.empty() ? std::string() : crawl::fitFileName(crawl::storedPageName(pageName, true, job_.extension));
    }

    // On a worker, for a folder: the converted page goes into an unnamed file of the folder
    // while few enough are held open, else into a temporary file; its Markdown leaves memory.
    Done prepare(RecordResult& r) {
        Done page;
        if (r.outcome != RecordOutcome::Converted) return page;
        page.candidate = candidateFor(r.url);
        if (!page.candidate.empty() && folderFd_ >= 0) {
            if (takeUnnamedFile()) {
                HeldFile held(platform::files::UnnamedFile(), &unnamedHeld_);
                switch (platform::files::writeUnnamedAt(folderFd_, r.markdown, held.file(), &page.writeError, false)) {
                    case platform::files::UnnamedResult::Done:
                        page.unnamed = std::move(held);
                        break;
                    case platform::files::UnnamedResult::Failed:
                        r.markdown = std::string();
                        return page;
                    case platform::files::UnnamedResult::NotHere:  // no descriptor free, say
                        break;
                }
            }
            if (!page.unnamed) page.temporary = platform::files::writeTemporaryAt(folderFd_, r.markdown, &page.writeError, false);
        }
        r.markdown = std::string();
        return page;
    }

    // Counts one more unnamed file held open, while fewer than unnamedAtMost_ are; false when
    // the page is to wait in a named file.
    bool takeUnnamedFile() {
        if (unnamedAtMost_ == 0) return false;
        if (unnamedHeld_.fetch_add(1, std::memory_order_relaxed) < unnamedAtMost_) return true;
        unnamedHeld_.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }

    // The page's file, made by a worker, takes its name.
    bool commit(Done& d, const std::string& name, std::string* error) {
        if (d.unnamed) {
            const platform::files::UnnamedResult named = platform::files::nameUnnamedAt(folderFd_, d.unnamed.file(), name, error, true);
            d.unnamed.release();
            // The folder took unnamed files when the run started; that it cannot name one now
            // (no /proc any more) is a failure of this page.
            if (named == platform::files::UnnamedResult::NotHere) *error = "the unnamed file cannot be given its name (/proc is missing)";
            return named == platform::files::UnnamedResult::Done;
        }
        return !d.temporary.empty() && platform::files::commitTemporaryAt(folderFd_, d.temporary, name, error, true);
    }

    bool output(Done& d) {
        const RecordResult& r = d.result;
        if (!job_.directory) {
            if (summary_.outputFailed) return false;
            if (!job_.writeJsonl || !job_.writeJsonl(r.markdown)) {
                summary_.outputFailed = true;
                ++summary_.failed;
                if (job_.report) job_.report(where(d) + ": cannot write to the output: " + std::strerror(errno));
                return false;
            }
            return true;
        }
        const std::string candidate = d.prepared ? d.candidate : candidateFor(r.url);
        if (candidate.empty()) {
            ++summary_.failed;
            if (job_.report) job_.report(where(d) + ": no file name can be made from the address " + r.url);
            return false;
        }
        const std::string name = names_.nameFor(r.url, candidate);
        const std::string path = platform::path::appendingPathComponent(*job_.directory, name);
        std::string error = folderFd_ < 0 ? std::string("the folder cannot be opened") : d.writeError;
        const bool written = folderFd_ >= 0 && (d.prepared ? commit(d, name, &error)
                                                           : platform::files::writeAtomicallyAt(folderFd_, name, r.markdown, &error, {.replace = true, .sync = false}));
        if (!written) {
            ++summary_.failed;
            if (job_.report) job_.report(where(d) + ": cannot write " + path + ": " + error);
            return false;
        }
        if (folders_.empty()) folders_.push_back(*job_.directory);
        return true;
    }

    const ArchiveJob& job_;
    ArchiveSummary& summary_;
    const converter::Options conversion_;
    crawl::NameRegistry names_;
    std::vector<std::string> folders_;
    int folderFd_ = -1;
    std::size_t unnamedAtMost_ = 0;             // 0: the pages wait in temporary files
    std::atomic<std::size_t> unnamedHeld_{0};   // unnamed files open, and workers about to make one

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable resultReady_;  // the result whose turn it is, or closing: for the writer
    std::condition_variable roomMade_;     // a result written out: for the reading thread
    std::condition_variable helpDone_;     // no worker decodes for the reader any more
    Reader* helped_ = nullptr;             // see helpWith()
    unsigned helping_ = 0;                 // workers (and the writer) inside its help()
    TaskQueue queue_;  // submitted, not yet taken by a worker
    TaskQueue spent_;  // converted, for the reading thread to free
    std::atomic<std::size_t> queued_{0};  // queue_'s length, for the reading thread to look at without the lock
    // Made and handed over by the reading thread alone.
    TaskQueue pending_;  // submitted, not yet queued
    std::uint64_t pendingBytes_ = 0;
    Results ready_;    // converted, waiting for their turn
    std::uint64_t next_ = 0, written_ = 0;
    std::size_t inFlight_ = 0;       // records whose block or page is held in memory
    std::size_t idle_ = 0;           // workers waiting for a record
    bool waking_ = false;            // one of them has been woken and has not taken a record yet
    std::uint64_t bytesInFlight_ = 0;
    std::size_t waiting_ = 0;        // records and damage not yet written out
    bool closing_ = false;
    std::vector<std::jthread> workers_;
    std::jthread writer_;
};

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        // Leaves descriptors 0 to 2 alone, so that standard input stays open, and skips the -1 of
        // a failed open.
        if (fd > STDERR_FILENO) ::close(fd);
    }
};

// The reader's decodeHelpers for `jobs` workers, which sets how many stretches may be decoded
// ahead of the reading (any idle worker may decode one): a stretch decodes many times faster
// than its pages convert, and more stretches ahead only hold more memory (bench/warc: 3 for 8
// jobs, with 2 to 8 alike).
unsigned decodeHelpersFor(unsigned jobs) { return std::min(jobs, 3u); }

// While it lives, the pipeline's workers decode the reader's stretches when they have no record.
class Helping {
public:
    Helping(Pipeline& pipeline, Reader* reader) : pipeline_(pipeline), on_(reader != nullptr) {
        if (on_) pipeline_.helpWith(reader);
    }
    ~Helping() {
        if (on_) pipeline_.helpWith(nullptr);
    }
    Helping(const Helping&) = delete;
    Helping& operator=(const Helping&) = delete;

private:
    Pipeline& pipeline_;
    bool on_;
};

}  // namespace

void convertArchives(const ArchiveJob& job, ArchiveSummary& summary) {
    Pipeline pipeline(job, summary);
    for (const std::string& input : job.inputs) {
        FileDescriptor file;
        const std::string name = input == "-" ? std::string("standard input") : input;
        if (input == "-") {
            file.fd = STDIN_FILENO;
        } else {
            file.fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
            if (file.fd < 0) {
                pipeline.failedInput(name, std::string("cannot open: ") + std::strerror(errno));
                continue;
            }
            if (platform::files::isDirectory(input)) {
                pipeline.failedInput(name, "is a folder, not a web archive file");
                continue;
            }
        }
        // With several jobs the members are decoded ahead of the reading, so that the reading
        // thread keeps up with the workers: a file's stretches by the workers themselves while
        // they have no record (and by the reading thread where it gets there first), the
        // standard input on one thread of its own.
        ReaderOptions options{.decodeAhead = job.jobs > 1};
        if (job.jobs > 1 && input != "-") options.decodeHelpers = decodeHelpersFor(job.jobs);
        Reader reader(fileSource(file.fd), options);
        const Helping helping(pipeline, options.decodeHelpers > 0 && reader.compressed() ? &reader : nullptr);
        Record record;
        Damage damage;
        for (;;) {
            Next n = reader.next(record, damage);
            if (n == Next::End) break;
            if (n == Next::Damage) {
                pipeline.damaged(name, damage);
                continue;
            }
            const std::string type = platform::asciiLowercased(record.type);
            if (type != "response" && type != "resource" && type != "revisit") continue;  // passed over unread
            pipeline.submit(name, std::move(record));
            record = Record{};
        }
    }
    pipeline.drain();
    for (const auto& folder : pipeline.writtenFolders()) {
        std::string error;
        if (!platform::files::syncFolderContents(folder, &error)) {
            ++summary.failed;
            if (job.report) job.report("cannot flush the files written in " + folder + " to disk: " + error);
        }
    }
}

}  // namespace warc
