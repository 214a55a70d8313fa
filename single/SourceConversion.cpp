#include "single/SourceConversion.h"

#include "converter/CorvMarkdownParser.h"
#include "platform/Files.h"
#include "platform/Http.h"
#include "platform/Settings.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "single/Dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace single {
namespace {

// Output names stay well below the usual 255-byte limit of a file name, extension included.
constexpr std::size_t kMaxBaseNameBytes = 200;
// A batch worker keeps its read buffer from file to file up to this size (most pages are far
// smaller); the buffer of a larger page goes once it is converted, so that a few huge pages do
// not hold that much memory per worker for the rest of the batch.
constexpr std::size_t kLargestKeptReadBuffer = 16u * 1024 * 1024;

bool hasSchemePrefix(std::string_view s) {
    std::size_t sep = s.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(s[0])) return false;
    for (std::size_t i = 1; i < sep; ++i) {
        char c = s[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Works byte by byte, which leaves UTF-8 characters whole because the replaced values are all
// ASCII. Removing the leading dots can leave nothing, as for "..", and the last line then supplies
// "page".
std::string sanitiseBaseName(std::string name) {
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    }
    std::size_t dots = name.find_first_not_of('.');
    name.erase(0, dots == std::string::npos ? name.size() : dots);
    if (name.size() > kMaxBaseNameBytes) {
        // The byte at the cut is the first one dropped. If it continues a character, the cut moves
        // back to that character's first byte: a three-byte character at bytes 199 to 201 goes
        // entirely, and 199 bytes remain.
        std::size_t cut = kMaxBaseNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        name.resize(cut);
    }
    return name.empty() ? std::string("page") : name;
}

}  // namespace

std::optional<Source> resolveSource(std::string_view text, std::string* error) {
    Source s;
    s.text = std::string(text);
    if (text == "-") {
        s.kind = SourceKind::StandardInput;
        return s;
    }
    struct stat st {};
    if (!text.empty() && ::stat(s.text.c_str(), &st) == 0) {
        std::error_code ec;
        s.kind = SourceKind::LocalFile;
        if (S_ISREG(st.st_mode)) s.bytes = static_cast<std::uintmax_t>(st.st_size);
        s.path = std::filesystem::absolute(std::filesystem::path(s.text), ec).lexically_normal().string();
        s.address = platform::Url::fileUrlForPath(s.path).absoluteString();
        return s;
    }
    if (hasSchemePrefix(text)) {
        s.address = s.text;
        return s;
    }
    auto normalised = normalizeAddress(text);
    if (!normalised) {
        platform::Log(kNormalisationFailedLog);
        if (error) *error = "cannot be made into an address (the text is not valid UTF-8)";
        return std::nullopt;
    }
    s.address = *normalised;
    s.completed = true;
    return s;
}

namespace {
// The fixed calling order. A page that the text extraction refuses as too large would give an
// empty text that looks like a converted empty page: it is reported as a failure instead.
ConversionResult convertParser(converter::CorvMarkdownParser& parser) {
    ConversionResult r;
    parser.preProcessForMarkdown();
    if (parser.l > converter::kLargestExtractedPage) {
        r.kind = FailureKind::TooLarge;
        r.failure = "the page is too large to convert: " + std::to_string(parser.l) +
                    " bytes once its links are written (at most " + std::to_string(converter::kLargestExtractedPage) + ")";
        return r;
    }
    r.markdown = parser.takePostProcessedTextContent();
    return r;
}

converter::Options conversionSettingsNow() { return converter::optionsFrom(platform::Settings::standard()); }
}  // namespace

ConversionResult convertAddress(std::string_view address, std::string_view userAgent, const converter::FetchOptions& fetch) {
    return convertAddress(address, userAgent, fetch, conversionSettingsNow());
}

namespace {
// A load that gave no parser, as a result: the refusal, or the loader's failure and its kind.
ConversionResult loadFailure(std::string_view address, const converter::PageLoadReport& report) {
    ConversionResult r;
    if (report.refusedExtension) {
        r.kind = FailureKind::Refused;
        r.failure = "refused: pages ending in ." + platform::path::pathExtension(address) + " are not converted";
    } else {
        r.failure = report.failure.empty() ? std::string("the page could not be loaded") : report.failure;
        // The loader's log lines name the case; what follows their fixed start is the detail.
        constexpr std::string_view notHtml = "can't parse content type: ";
        constexpr std::string_view noData = " error: ";
        if (r.failure.starts_with(notHtml)) {
            r.kind = FailureKind::NotHtml;
            r.detail = r.failure.substr(notHtml.size());
        } else {
            r.kind = FailureKind::Unreachable;
            if (auto at = r.failure.find(noData); r.failure.starts_with("unable to initialise data from ") &&
                                                  at != std::string::npos) {
                r.detail = r.failure.substr(at + noData.size());
            }
        }
    }
    r.httpStatus = report.status;
    return r;
}

// The result of a page load: its conversion, or why there was no parser.
ConversionResult convertLoaded(std::string_view address, const std::unique_ptr<converter::CorvMarkdownParser>& parser,
                               const converter::PageLoadReport& report) {
    if (!parser) return loadFailure(address, report);
    ConversionResult r = convertParser(*parser);
    r.httpStatus = report.status;
    return r;
}
}  // namespace

ConversionResult convertAddress(std::string_view address, std::string_view userAgent, const converter::FetchOptions& fetch,
                                const converter::Options& options) {
    converter::PageLoadReport report;
    auto parser = converter::loadPage(address, userAgent, fetch, &report, options);
    return convertLoaded(address, parser, report);
}

ConversionResult convertLocalFile(const Source& source, const converter::FetchOptions& fetch, const converter::Options& options,
                                  std::string& buffer) {
    const std::string& address = source.address;
    // What the file address load does first; anything out of the ordinary takes that load itself,
    // so that its refusal or failure (and its log line) is the one given.
    auto url = converter::hasRefusedExtension(address) ? std::nullopt : platform::Url::parse(address);
    std::optional<std::string> path = url && url->isFileUrl() ? url->filePath() : std::nullopt;
    if (!path || path->empty()) return convertAddress(address, {}, fetch, options);
    std::string_view bytes;
    if (!platform::http::readLocalFileInto(*path, fetch.maxBodyBytes, buffer, bytes).error.empty()) {
        return convertAddress(address, {}, fetch, options);
    }
    converter::FetchResult head;
    head.mimeType = converter::mimeTypeForPathExtension(platform::path::pathExtension(*path));
    head.finalUrl = url->absoluteString();
    head.status = 200;
    converter::PageLoadReport report;
    auto parser = converter::parserForResponseBody(address, head, bytes, &report, options);
    return convertLoaded(address, parser, report);
}

ConversionResult convertResponse(std::string_view address, converter::FetchResult response, const converter::Options& options) {
    converter::PageLoadReport report;
    auto parser = converter::parserForResponse(address, std::move(response), &report, options);
    if (!parser) {
        ConversionResult r;
        r.failure = report.failure.empty() ? std::string("the page could not be converted") : report.failure;
        return r;
    }
    ConversionResult r = convertParser(*parser);
    r.encoding = report.encoding;
    return r;
}

ConversionResult convertBytes(std::string_view bytes, platform::StringEncoding encoding) {
    return convertBytes(bytes, encoding, conversionSettingsNow());
}

ConversionResult convertBytes(std::string_view bytes, platform::StringEncoding encoding, const converter::Options& options) {
    // No load report comes back on this route: a failure has one fixed text, and the status and
    // encoding of the result keep their zero defaults.
    auto parser = converter::CorvMarkdownParser::initWithData(bytes, "", false, false, false, false, encoding, options);
    if (!parser) {
        ConversionResult r;
        r.kind = FailureKind::Unconvertible;
        r.failure = "the page could not be converted";
        return r;
    }
    return convertParser(*parser);
}

std::string outputBaseName(const Source& source) {
    using namespace platform::path;
    switch (source.kind) {
        case SourceKind::StandardInput:
            return "stdin";
        case SourceKind::LocalFile:
            return sanitiseBaseName(deletingPathExtension(lastPathComponent(source.path)));
        case SourceKind::Address:
            break;
    }
    std::string name;
    if (auto url = platform::Url::parse(source.address)) {
        std::string path = url->path();
        std::string last = lastPathComponent(path);
        if (!path.empty() && last != "/") {
            // Decoding comes before the clean-up at the end, so a "/" written as "%2F" is still
            // replaced there. A component that does not decode to valid UTF-8 keeps its percent
            // signs.
            auto decoded = platform::percentDecode(last);
            if (decoded && platform::isValidUTF8(*decoded)) last = *decoded;
            name = deletingPathExtension(last);
        }
        if (name.empty()) name = url->host();
    } else {
        // Not parseable as a URL: take the text's own last component.
        name = deletingPathExtension(lastPathComponent(source.address));
    }
    return sanitiseBaseName(name);
}

std::vector<std::string> uniqueOutputNames(const std::vector<Source>& sources, std::string_view extension) {
    std::string ext(extension);
    // A "/" in the extension would otherwise put the file in another folder. The lambda below
    // refers to `ext`, so it sees the cleaned text.
    std::replace(ext.begin(), ext.end(), '/', '_');
    auto withExtension = [&](const std::string& base) { return ext.empty() ? base : base + "." + ext; };
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const auto& s : sources) {
        std::string base = outputBaseName(s);
        std::string name = withExtension(base);
        // Each candidate is checked against all names given so far, including numbered ones. With
        // the extension "md", bases "index", "index" and "index-2" become "index.md", "index-2.md"
        // and "index-2-2.md".
        for (int n = 2; taken.count(name); ++n) name = withExtension(base + "-" + std::to_string(n));
        taken.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

// A thread that comes up, or wakes, while a step is open joins it; the caller closes the step
// when its own part is done and then waits only for those that joined. So nobody waits for a
// thread that is slow to start or to wake (on a virtual machine an idle core can take
// milliseconds to be woken), and a thread that missed a step takes the next.
struct BatchThreads::Shared {
    std::mutex mutex;                     // guards `joined` and the flags, and orders steps
    std::atomic<unsigned> generation{0};  // one more for each step, and for the stop
    std::atomic<unsigned> finished{0};    // the threads that have finished the current step
    unsigned joined = 0;                  // the threads that have joined the current step
    void (*call)(void*) = nullptr;  // the current step
    void* step = nullptr;
    bool open = false;      // threads may still join the current step
    bool last = false;      // the current step is the last: the threads end after it
    bool stopping = false;  // no more steps
    std::vector<std::thread> threads;  // touched only by the owner's thread
    bool over() const { return stopping || (last && !open); }
};

// One thread alone needs no shared state: it allocates nothing, so a batch on one job uses
// memory as it would without this class.
BatchThreads::BatchThreads(unsigned count) : count_(std::max(1u, count)) {
    if (count_ == 1) return;
    shared_ = std::make_unique<Shared>();
    Shared& s = *shared_;
    s.threads.reserve(count_ - 1);
    for (unsigned t = 1; t < count_; ++t) {
        try {
            s.threads.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            count_ = t;  // no more threads to be had: the batch runs on those there are
            break;
        }
    }
}

BatchThreads::~BatchThreads() {
    if (!shared_) return;
    Shared& s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        s.generation.fetch_add(1, std::memory_order_release);
    }
    s.generation.notify_all();
    for (auto& t : s.threads) t.join();
}

void BatchThreads::serve() {
    Shared& s = *shared_;
    unsigned seen = 0;
    for (bool first = true;; first = false) {
        // A thread just up looks at once whether a step is open; later it waits for the next.
        if (!first) {
            for (unsigned now = s.generation.load(std::memory_order_acquire); now == seen;) {
                s.generation.wait(seen, std::memory_order_acquire);
                now = s.generation.load(std::memory_order_acquire);
            }
        }
        void (*call)(void*);
        void* step;
        bool last;
        {
            std::lock_guard lock(s.mutex);
            if (s.over()) return;
            seen = s.generation.load(std::memory_order_relaxed);
            if (!s.open) continue;  // too late for this step: wait for the next
            ++s.joined;
            call = s.call;
            step = s.step;
            last = s.last;
        }
        call(step);
        s.finished.fetch_add(1, std::memory_order_acq_rel);
        s.finished.notify_one();
        if (last) return;
    }
}

void BatchThreads::runStep(void (*call)(void*), void* step, bool last) {
    if (!shared_) {
        call(step);
        return;
    }
    Shared& s = *shared_;
    bool shared;
    {
        std::lock_guard lock(s.mutex);
        // After the last step the threads are gone: a step after it runs on the caller alone.
        shared = count_ > 1 && !s.stopping && !s.last;
        if (shared) {
            s.call = call;
            s.step = step;
            s.last = last;
            s.open = true;
            s.joined = 0;
            s.finished.store(0, std::memory_order_relaxed);
            s.generation.fetch_add(1, std::memory_order_release);
        }
    }
    if (!shared) {
        call(step);
        return;
    }
    s.generation.notify_all();
    // The threads that joined work on what the step refers to: they are waited for even when
    // the caller's part ends in an exception.
    std::exception_ptr failure;
    try {
        call(step);
    } catch (...) {
        failure = std::current_exception();
    }
    unsigned joined;
    {
        std::lock_guard lock(s.mutex);
        s.open = false;
        joined = s.joined;
    }
    for (unsigned done = s.finished.load(std::memory_order_acquire); done != joined;) {
        s.finished.wait(done, std::memory_order_acquire);
        done = s.finished.load(std::memory_order_acquire);
    }
    if (failure) std::rethrow_exception(failure);
}

std::vector<ResolvedSource> resolveSources(const std::vector<std::string>& texts, BatchThreads& threads) {
    std::vector<ResolvedSource> resolved(texts.size());
    std::atomic<std::size_t> next{0};
    threads.run([&] {
        // In runs of a few, so that the threads do not take turns on the counter's cache line.
        constexpr std::size_t kRun = 8;
        for (std::size_t from = next.fetch_add(kRun); from < texts.size(); from = next.fetch_add(kRun)) {
            for (std::size_t i = from; i < std::min(texts.size(), from + kRun); ++i) {
                resolved[i].source = resolveSource(texts[i], &resolved[i].error);
            }
        }
    });
    return resolved;
}

std::vector<ResolvedSource> resolveSources(const std::vector<std::string>& texts, unsigned jobs) {
    // A source takes a few microseconds (a status call, the absolute path, its file address): a
    // thread is worth starting for each kSourcesPerThread of them.
    constexpr std::size_t kSourcesPerThread = 64;
    BatchThreads threads(static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(jobs, texts.size() / kSourcesPerThread))));
    return resolveSources(texts, threads);
}

std::vector<BatchOutcome> convertBatch(const std::vector<BatchItem>& items, const BatchOptions& options,
                                       std::string* syncFailure) {
    BatchThreads threads(std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(items.size()))));
    return convertBatch(items, options, threads, syncFailure);
}

std::vector<BatchOutcome> convertBatch(const std::vector<BatchItem>& items, const BatchOptions& options,
                                       BatchThreads& threads, std::string* syncFailure) {
    std::vector<BatchOutcome> outcomes(items.size());
    const converter::Options conversion = conversionSettingsNow();
    std::atomic<std::size_t> next{0};
    std::mutex reportMutex;

    // The order of work: addresses first (they mostly wait on the network), then local files
    // from the largest down, so that one big page started last does not hold up the end.
    std::vector<std::size_t> order(items.size());
    std::vector<std::uintmax_t> weight(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        order[i] = i;
        std::error_code ec;
        if (items[i].source.kind == SourceKind::LocalFile) {
            // The size seen when the source was resolved, else the size now.
            auto size = items[i].source.bytes ? *items[i].source.bytes : std::filesystem::file_size(items[i].source.path, ec);
            weight[i] = ec ? 0 : size;
        } else {
            weight[i] = UINTMAX_MAX;
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight[a] > weight[b]; });

    // Each output folder is opened once, not once per file.
    struct Folder {
        int fd = -1;
        ~Folder() {
            if (fd >= 0) ::close(fd);
        }
    };
    std::map<std::string, Folder> folders;
    std::vector<std::pair<int, std::string>> targets(items.size());  // folder descriptor, file name
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& path = items[i].outputPath;
        const std::size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
        Folder& f = folders[folder];
        if (f.fd < 0) f.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        targets[i] = {f.fd, slash == std::string::npos ? path : path.substr(slash + 1)};
    }

    const bool concurrent = threads.count() > 1;
    auto work = [&] {
        // One read buffer per worker, used again for each local file (see convertLocalFile).
        std::string readBuffer;
        for (std::size_t n = next++; n < items.size(); n = next++) {
            const std::size_t i = order[n];
            const BatchItem& item = items[i];
            ConversionResult r;
            if (item.source.kind == SourceKind::StandardInput) {
                if (options.standardInput) r = convertBytes(*options.standardInput, options.standardInputEncoding, conversion);
                else r.failure = "standard input was not read";
            } else if (item.source.kind == SourceKind::LocalFile) {
                r = convertLocalFile(item.source, options.fetch, conversion, readBuffer);
                if (readBuffer.size() > kLargestKeptReadBuffer) std::string().swap(readBuffer);
            } else {
                r = convertAddress(item.source.address, options.userAgent, options.fetch, conversion);
            }
            BatchOutcome& out = outcomes[i];
            if (r.markdown) {
                std::string error;
                const auto& [folderFd, name] = targets[i];
                if (folderFd < 0) {
                    out.failure = "cannot write " + item.outputPath + ": the folder cannot be opened";
                } else if (platform::files::writeAtomicallyAt(folderFd, name, *r.markdown, &error, {.replace = true, .sync = false, .concurrent = concurrent})) {
                    out.ok = true;
                    out.markdownBytes = r.markdown->size();
                } else {
                    out.failure = "cannot write " + item.outputPath + ": " + error;
                }
            } else {
                out.failure = r.failure;
            }
            if (options.onFinished) {
                std::lock_guard lock(reportMutex);
                options.onFinished(i, out);
            }
        }
    };

    threads.runLast(work);

    std::set<int> written;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (outcomes[i].ok) written.insert(targets[i].first);
    }
    for (const auto& [folder, f] : folders) {
        std::string error;
        if (written.count(f.fd) && !platform::files::syncFolderContents(folder, &error) && syncFailure) {
            *syncFailure = "cannot flush the files written in " + folder + " to disk: " + error;
        }
    }
    return outcomes;
}

}  // namespace single
