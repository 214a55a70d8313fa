// Converting whole sources to Markdown: a web address, a local file or bytes already in memory,
// one at a time or many in parallel. The command line, the benchmarks and the window (its typed
// address, paste and drop) all convert through these functions.
#pragma once

#include "converter/PageLoader.h"
#include "platform/Encoding.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace single {

enum class SourceKind { StandardInput, LocalFile, Address };

struct Source {
    std::string text;     // as the user gave it
    SourceKind kind = SourceKind::Address;
    std::string address;  // the address loaded: a file address for a local file ("" for standard input)
    std::string path;     // the absolute path of a local file
    bool completed = false;  // the address was made from a text without scheme (normalizeAddress)
    std::optional<std::uintmax_t> bytes;  // a local file's size when it was resolved
};

// What a command-line source names:
//  - "-" is standard input;
//  - an existing file (or folder) is a local file, made absolute and turned into a file address;
//  - a text that begins with a scheme and "://" is an address as it stands;
//  - anything else is normalised as the address field's text is (normalizeAddress), so
//    "example.org" becomes "http://example.org".
// Nothing (with the reason in `error`) when the text cannot be normalised.
std::optional<Source> resolveSource(std::string_view text, std::string* error = nullptr);

// Threads for batch work, started once and then given one step after another. A batch starts
// them before anything else, so that starting them overlaps its first serial work, and the
// same threads resolve the sources and convert them. A step runs on the caller and on the
// threads that come to it before the caller has done its own part, so every step must take its
// work from a shared queue (a counter) until none is left. Waiting threads sleep.
class BatchThreads {
public:
    // Up to `count` threads in all: the caller, who takes part in every step, and count - 1
    // started in the background (fewer when the system gives no more).
    explicit BatchThreads(unsigned count);
    ~BatchThreads();  // stops and joins them
    BatchThreads(const BatchThreads&) = delete;
    BatchThreads& operator=(const BatchThreads&) = delete;

    // The most threads a step can run on, the caller's included.
    unsigned count() const { return count_; }
    // Runs `step()` on the caller and on every thread that joins it while the caller runs it,
    // and returns when all of those have finished it.
    template <typename Step>
    void run(Step&& step) {
        runStep(&invoke<std::remove_reference_t<Step>>, &step, false);
    }
    // The same for the last step: the threads end as they finish it, and no step can follow.
    template <typename Step>
    void runLast(Step&& step) {
        runStep(&invoke<std::remove_reference_t<Step>>, &step, true);
    }

private:
    struct Shared;
    // The step is called through a plain function and its address, so that running one
    // allocates nothing.
    template <typename Step>
    static void invoke(void* step) {
        (*static_cast<Step*>(step))();
    }
    void serve();
    void runStep(void (*call)(void*), void* step, bool last);
    unsigned count_;
    std::unique_ptr<Shared> shared_;
};

// resolveSource for each text, on up to `jobs` threads when there are many, in the texts' order:
// each entry holds the source, or nothing and the reason.
struct ResolvedSource {
    std::optional<Source> source;
    std::string error;
};
std::vector<ResolvedSource> resolveSources(const std::vector<std::string>& texts, unsigned jobs);
// The same on the threads given.
std::vector<ResolvedSource> resolveSources(const std::vector<std::string>& texts, BatchThreads& threads);

// Why a source gave no Markdown.
enum class FailureKind {
    None,
    Refused,        // an address with an extension that is never converted (.pdf, .zip, ...)
    Unreachable,    // no response: no connection, a TLS problem, a time-out, a missing file
    NotHtml,        // the response is not an HTML page
    TooLarge,       // too large to convert
    Unconvertible,  // bytes that the converter cannot take
};

struct ConversionResult {
    std::optional<std::string> markdown;  // UTF-8; nothing when the source could not be used
    std::string failure;                  // why not: the log line's content, or the refusal
    FailureKind kind = FailureKind::None;
    // Unreachable: the transfer's own error text; NotHtml: the media type the response named.
    std::string detail;
    // The response's status code (200 for a local file, 0 without a response): a page
    // converted with a status of 400 or more is the server's error page.
    long httpStatus = 0;
    platform::StringEncoding encoding = 0;  // the encoding the page was read in (0 when unknown)
};

// Loads an address (web or file) and converts the page with the fixed calling order, with the
// conversion settings the settings store holds when the call starts (one page, one set of
// settings: a change made while the page loads or converts applies to the next page).
ConversionResult convertAddress(std::string_view address, std::string_view userAgent,
                                const converter::FetchOptions& options = {});
// The same with the conversion settings given.
ConversionResult convertAddress(std::string_view address, std::string_view userAgent,
                                const converter::FetchOptions& fetch, const converter::Options& options);
// Converts a local file source as convertAddress converts its file address (the same Markdown,
// the same failures), reading the file into `buffer`, which the caller may keep from file to
// file: the page is converted from there without a copy, and a buffer used again needs no new
// memory for a page no larger than those before.
ConversionResult convertLocalFile(const Source& source, const converter::FetchOptions& fetch,
                                  const converter::Options& options, std::string& buffer);
// Converts a page's bytes in `encoding`, as pasted HTML is converted, with the conversion
// settings the store holds when the call starts (or those given).
// Converts a response already in hand (an archived one) as a fetched page with the same
// headers, body and final address would be converted, with the conversion settings given.
ConversionResult convertResponse(std::string_view address, converter::FetchResult response,
                                 const converter::Options& options);
ConversionResult convertBytes(std::string_view bytes, platform::StringEncoding encoding);
ConversionResult convertBytes(std::string_view bytes, platform::StringEncoding encoding,
                              const converter::Options& options);

// The base name of a source's Markdown file, without extension: the file name without its
// extension for a file; for an address the last path component (percent-decoded) without its
// extension, or the host name when the path has none; "stdin" for standard input. Separators,
// control characters and leading dots are replaced, so the name stays inside the output folder.
std::string outputBaseName(const Source& source);

// File names (with `extension` appended after a ".") for the sources in order, unique among
// themselves: a repeated name gets "-2", "-3", ... before the extension.
std::vector<std::string> uniqueOutputNames(const std::vector<Source>& sources, std::string_view extension);

struct BatchItem {
    Source source;
    std::string outputPath;
};

struct BatchOutcome {
    bool ok = false;
    std::string failure;
    std::size_t markdownBytes = 0;
};

struct BatchOptions {
    unsigned jobs = 1;
    std::string userAgent;
    converter::FetchOptions fetch;
    std::optional<std::string> standardInput;  // the bytes of "-", read by the caller
    platform::StringEncoding standardInputEncoding = platform::enc::UTF8;
    // Called once per item as it finishes, one call at a time (from the worker threads).
    std::function<void(std::size_t index, const BatchOutcome&)> onFinished;
};

// Converts every item on `jobs` threads and writes each result atomically to its output path;
// a source that fails leaves no file. One failure does not stop the others. Every item is
// converted with the conversion settings the store holds when the batch starts. Local files
// start from the largest down. The files are not flushed one by one: once all are written, each
// output folder is synced once; when that fails, `syncFailure` (if given) says why.
std::vector<BatchOutcome> convertBatch(const std::vector<BatchItem>& items, const BatchOptions& options,
                                       std::string* syncFailure = nullptr);
// The same on the threads given (options.jobs is not used): the conversion is their last step.
std::vector<BatchOutcome> convertBatch(const std::vector<BatchItem>& items, const BatchOptions& options,
                                       BatchThreads& threads, std::string* syncFailure = nullptr);

}  // namespace single
