// Converting the pages of web archive files to Markdown: every HTML response or resource
// record in input order, converted on several threads, written as one file per page into a
// folder or as JSON Lines to a stream. Damage and failures are reported per record.
#pragma once

#include "converter/Options.h"
#include "warc/WarcReader.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace warc {

enum class RecordOutcome {
    Converted,
    PassedOver,  // request, metadata, warcinfo, a response that is not HTTP: not counted
    NotHtml,
    Revisit,
    TooLarge,
    Failed,
};

struct RecordResult {
    RecordOutcome outcome = RecordOutcome::PassedOver;
    std::string url;   // WARC-Target-URI
    std::string date;  // WARC-Date
    std::optional<long> status;  // the HTTP status of a response record
    std::string encoding;        // the IANA name of the encoding the page was read in
    std::string markdown;
    std::string failure;  // for Failed and TooLarge: what was wrong
};

// What one record comes to, converted with `options`. Thread-safe.
RecordResult convertRecord(const Record& record, const converter::Options& options);

// One line of JSON (with its "\n") for a converted record: url, date, status, encoding and
// markdown, as valid UTF-8 (text that is not valid UTF-8 has its bad bytes replaced).
std::string jsonLine(const RecordResult& result);

struct ArchiveJob {
    std::vector<std::string> inputs;  // paths; "-" is standard input
    unsigned jobs = 1;
    // Exactly one of the two: a folder for one Markdown file per page, or a stream of JSON Lines.
    std::optional<std::string> directory;
    std::string extension = "mdown";
    std::function<bool(std::string_view bytes)> writeJsonl;  // false when the output failed
    // One line per damaged stretch or failed record (without line end), in input order.
    std::function<void(const std::string& line)> report;
    // After each record that was counted (for a progress line).
    std::function<void()> progress;
};

struct ArchiveSummary {
    std::uint64_t converted = 0;
    std::uint64_t notHtml = 0;
    std::uint64_t revisits = 0;
    std::uint64_t tooLarge = 0;
    std::uint64_t failed = 0;  // damaged stretches, failed records, inputs that could not be read
    bool outputFailed = false;
    std::uint64_t skipped() const { return notHtml + revisits + tooLarge; }
};

// Runs the job, with the conversion settings the store holds when it starts; `summary` is
// updated as it goes (the progress callback may read it).
void convertArchives(const ArchiveJob& job, ArchiveSummary& summary);

}  // namespace warc
