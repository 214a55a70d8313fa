// Converting whole sources to Markdown: a web address, a local file or bytes already in memory,
// one at a time or many in parallel. Shared by the command line and the benchmarks; the window
// uses the same loader and converter calls for its single page.
#pragma once

#include "converter/PageLoader.h"
#include "platform/Encoding.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace single {

enum class SourceKind { StandardInput, LocalFile, Address };

struct Source {
    std::string text;     // as the user gave it
    SourceKind kind = SourceKind::Address;
    std::string address;  // the address loaded: a file address for a local file ("" for standard input)
    std::string path;     // the absolute path of a local file
    bool completed = false;  // the address was made from a text without scheme (normalizeAddress)
};

// What a command-line source names:
//  - "-" is standard input;
//  - an existing file (or folder) is a local file, made absolute and turned into a file address;
//  - a text that begins with a scheme and "://" is an address as it stands;
//  - anything else is normalised as the address field's text is (normalizeAddress), so
//    "example.org" becomes "http://example.org".
// Nothing (with the reason in `error`) when the text cannot be normalised.
std::optional<Source> resolveSource(std::string_view text, std::string* error = nullptr);

struct ConversionResult {
    std::optional<std::string> markdown;  // UTF-8; nothing when the source could not be used
    std::string failure;                  // why not: the log line's content, or the refusal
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

}  // namespace single
