// `tolvex convert`: one source to standard output or a file, or many sources into a folder.
#include "cli/Command.h"
#include "converter/PageLoader.h"
#include "platform/Defaults.h"
#include "platform/Encoding.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"
#include "single/SourceConversion.h"
#include "warc/ArchiveConversion.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cli {
namespace {

// Implements the convert subcommand, from its argument list to its exit status. runConvert parses
// the arguments into Options, rejects combinations that cannot work, prepares the settings with
// the --set overrides, and hands over to one of three routes: web archives, a folder of results,
// or a single result. The overrides have to be in place before a route reads a setting such as the
// file extension. Standard input, when it is a page, is read once into memory and passed down to
// the route. Results go to standard output or files while messages go to standard error, so piped
// output stays free of them.
constexpr const char* kUsage =
    "Usage: tolvex convert [OPTIONS] SOURCE\n"
    "       tolvex convert [OPTIONS] -d DIR SOURCE...\n"
    "       tolvex convert --warc [OPTIONS] (-d DIR | --jsonl) FILE...\n"
    "Converts a web page to Markdown (UTF-8).\n"
    "\n"
    "SOURCE is a web address (https://example.org/), a local HTML file (relative or absolute\n"
    "path), or - for HTML on standard input. Any other text is completed into an address as the\n"
    "window's address field does (example.org becomes http://example.org).\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE      write the Markdown to FILE instead of standard output\n"
    "  -d, --directory DIR    convert every SOURCE into its own file in DIR (created when\n"
    "                         missing), named after the source with the extension of the\n"
    "                         \"markdownFileExtension\" setting\n"
    "  -j, --jobs N           convert N sources (or records) at a time with -d or --warc\n"
    "                         (default: the number of cores)\n"
    "      --warc             the FILEs (- for standard input) are web archives (WARC, plain or\n"
    "                         gzip-compressed): convert every HTML page archived in them, in the\n"
    "                         order of the records\n"
    "      --jsonl            with --warc, write one JSON object per page to standard output\n"
    "                         (url, date, status, encoding, markdown)\n"
    "      --encoding N       text encoding number of standard input (default 4, UTF-8;\n"
    "                         1 ASCII, 5 ISO 8859-1, 10 UTF-16, 12 Windows-1252, ...)\n"
    "      --user-agent TEXT  the User-Agent sent with requests (default: the\n"
    "                         \"userAgentString\" setting)\n"
    "      --set KEY=VALUE    override a setting for this run only (repeatable; booleans as\n"
    "                         1/0, YES/NO or true/false)\n"
    "  -v, --verbose          also print the log lines on standard error\n"
    "  -h, --help             show this help\n"
    "\n"
    "Exit status: 0 when every source was converted, 1 when one or more failed, 2 for a usage\n"
    "error. A source that fails gets one line on standard error and no output file. With --warc,\n"
    "a damaged or failed record gets one line (file, byte offset, record id), reading goes on at\n"
    "the next record, and a summary line ends the run; 1 when any record failed.\n";

struct Options {
    // An empty optional means the option was not given, which runConvert needs to tell which route
    // was asked for.
    std::optional<std::string> output;
    std::optional<std::string> directory;
    // Unset means one job per core; a given value is at least 1, because the parser refuses 0.
    std::optional<unsigned> jobs;
    // Applies only to a page read from standard input; convertAddress is not given it.
    platform::StringEncoding encoding = platform::enc::UTF8;
    std::optional<std::string> userAgent;
    // Kept as raw text in command-line order, because parsing a value needs the setting's current
    // value, which is looked up only after the settings are prepared.
    std::vector<std::pair<std::string, std::string>> overrides;
    bool verbose = false;
    bool help = false;
    bool warc = false;
    bool jsonl = false;
    std::vector<std::string> sources;
};

// Returns the usage status itself, so a check can report and leave in a single return statement.
int usageError(const std::string& message) {
    std::cerr << "tolvex convert: " << message << "\nRun 'tolvex convert --help' for the options.\n";
    return 2;
}

// Accepts decimal or 0x-prefixed hexadecimal and only when the whole text is a number: "12" gives
// 12 and "0x10" gives 16, while "", "0x", " 5" and a number too big for T give nullopt.
template <typename T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops quietly at the first character it cannot use, so "12abc" would pass as 12
    // without the comparison of end.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Parses the arguments; an error message, or "" when they are fine.
std::string parseArguments(const std::vector<std::string>& args, Options& o) {
    // Set by "--", after which even a text starting with a dash is a source, such as a file named
    // -x.html.
    bool onlySources = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" means standard input, so it must be caught here before the dash marks it as
        // an option. The empty test also keeps arg[0] from being looked at for an empty argument.
        if (onlySources || arg == "-" || arg.empty() || arg[0] != '-') {
            o.sources.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlySources = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--")) {
            // Only the first '=' splits, so "--set=a=b" becomes the option "--set" with the value
            // "a=b". Short options are not split: "-j=4" ends up as an unknown option.
            if (auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        // Takes the inline value if there is one, otherwise the next argument, advancing the
        // loop's own i so that it is not parsed again. Each option must therefore call this just
        // once.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };
        auto needsValue = [&](const std::string& name) { return name + " needs a value"; };

        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "-v" || arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "--warc") {
            o.warc = true;
        } else if (arg == "--jsonl") {
            o.jsonl = true;
        } else if (arg == "-o" || arg == "--output") {
            auto v = value();
            // An empty value such as "--output=" is refused as well, so a set output or directory
            // is never an empty path.
            if (!v || v->empty()) return needsValue(arg);
            o.output = *v;
        } else if (arg == "-d" || arg == "--directory") {
            auto v = value();
            if (!v || v->empty()) return needsValue(arg);
            o.directory = *v;
        } else if (arg == "-j" || arg == "--jobs") {
            auto v = value();
            if (!v) return needsValue(arg);
            auto n = parseNumber<unsigned>(*v);
            if (!n || *n == 0) return "--jobs needs a whole number of at least 1, not '" + *v + "'";
            o.jobs = *n;
        } else if (arg == "--encoding") {
            auto v = value();
            if (!v) return needsValue(arg);
            auto n = parseNumber<platform::StringEncoding>(*v);
            // 0 passes without a lookup; other numbers must be known encodings. parseNumber allows
            // hexadecimal here too, so 0x0C selects 12.
            if (!n || (*n != 0 && !platform::isKnownEncoding(*n))) return "unknown text encoding number '" + *v + "'";
            o.encoding = *n;
        } else if (arg == "--user-agent") {
            auto v = value();
            if (!v) return needsValue(arg);
            o.userAgent = *v;
        } else if (arg == "--set") {
            auto v = value();
            if (!v) return needsValue(arg);
            auto eq = v->find('=');
            // The key must not be empty, but the value may be: "KEY=" is accepted with an empty
            // text, while "=1" is refused.
            if (eq == std::string::npos || eq == 0) return "--set needs KEY=VALUE, not '" + *v + "'";
            o.overrides.emplace_back(v->substr(0, eq), v->substr(eq + 1));
        } else {
            return "unknown option '" + arg + "'";
        }
    }
    return {};
}

// Reads until end of input. Empty input gives an empty string, which is a valid page; nullopt
// means failure, with the reason in error.
std::optional<std::string> readStandardInput(std::string& error) {
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            // A signal can interrupt the read before data arrives; that is no failure, so the read
            // is repeated.
            if (errno == EINTR) continue;
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        // Checked before appending, so the buffer never grows past the limit; input of exactly
        // kMaxPageBytes is still accepted.
        if (bytes.size() + static_cast<std::size_t>(n) > converter::kMaxPageBytes) {
            error = "standard input is larger than " + std::to_string(converter::kMaxPageBytes / (1024 * 1024)) + " MB";
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// write() may take only part of the bytes, so the loop drops what was taken and sends the rest. On
// false, some output may already be out, and errno still holds the reason for the caller's
// message.
bool writeStandardOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// hardware_concurrency() may return 0 when the count is unknown, which becomes one job.
unsigned defaultJobs(const Options& o) {
    unsigned cores = std::thread::hardware_concurrency();
    return o.jobs.value_or(cores == 0 ? 1 : cores);
}

void reportFailure(const std::string& source, const std::string& reason) {
    std::cerr << "tolvex convert: " << source << ": " << reason << "\n";
}

// A text that looks like a path but names no file was completed into a web address; say so.
std::string failureOf(const single::Source& source, const std::string& reason) {
    const std::string& t = source.text;
    // For example, a mistyped "./page.html" gets the extra remark, while "example.org" does not.
    if (source.completed && !t.empty() && (t[0] == '/' || t[0] == '.' || t[0] == '~')) {
        return reason + " (there is no file of that name either)";
    }
    return reason;
}

// The caller must have filled input when the source is standard input, since it is dereferenced
// unchecked; runConvert returns early when that read fails and no folder was given.
int convertOne(const single::Source& source, const Options& o, const std::string& userAgent,
               const std::optional<std::string>& input) {
    single::ConversionResult r = source.kind == single::SourceKind::StandardInput
                                     ? single::convertBytes(*input, o.encoding)
                                     : single::convertAddress(source.address, userAgent);
    if (!r.markdown) {
        reportFailure(source.text, failureOf(source, r.failure));
        return 1;
    }
    if (o.output) {
        std::string error;
        // Reached only after a successful conversion, so a page that fails leaves FILE untouched.
        if (!platform::files::writeAtomically(platform::files::expandTilde(*o.output), *r.markdown, &error)) {
            reportFailure(source.text, "cannot write " + *o.output + ": " + error);
            return 1;
        }
        return 0;
    }
    if (!writeStandardOutput(*r.markdown)) {
        reportFailure(source.text, std::string("cannot write to standard output: ") + std::strerror(errno));
        return 1;
    }
    return 0;
}

// Needs o.directory to be set. Single failures do not stop the batch; they are reported as they
// come in and turn the result into 1.
int convertMany(const std::vector<single::Source>& sources, const Options& o, const std::string& userAgent,
                const std::optional<std::string>& input, single::BatchThreads& threads) {
    const std::string dir = platform::files::expandTilde(*o.directory);
    std::string error;
    if (!platform::files::createDirectory(dir, true, &error)) {
        std::cerr << "tolvex convert: cannot create the folder " << dir << ": " << error << "\n";
        return 1;
    }
    auto& settings = platform::Settings::standard();
    // Names are made for the whole list in one call, because names[i] is paired with sources[i]
    // below.
    std::vector<std::string> names = single::uniqueOutputNames(sources, settings.stringValue(platform::keys::markdownFileExtension));
    std::vector<single::BatchItem> items;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        items.push_back({sources[i], platform::path::appendingPathComponent(dir, names[i])});
    }

    single::BatchOptions options;
    options.userAgent = userAgent;
    options.standardInput = input;
    options.standardInputEncoding = o.encoding;

    // The progress line relies on terminal control codes, so it is left out when standard error
    // goes to a file or pipe.
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    std::size_t done = 0, failed = 0;
    // "\r" returns to the start of the line and "\033[K" erases it, so leftovers of a longer text
    // do not remain. With 10 items, 3 done and 1 failed it reads "3/10 converted, 1 failed".
    auto progressLine = [&] {
        std::cerr << "\r\033[Ktolvex convert: " << done << "/" << items.size() << " converted";
        if (failed) std::cerr << ", " << failed << " failed";
        std::cerr << std::flush;
    };
    // Clears the progress line first so that a failure gets a line of its own, then draws it
    // again. The counters have no lock, so calls to this must not overlap.
    options.onFinished = [&](std::size_t index, const single::BatchOutcome& outcome) {
        if (progress) std::cerr << "\r\033[K";
        if (outcome.ok) ++done;
        else {
            ++failed;
            reportFailure(items[index].source.text, failureOf(items[index].source, outcome.failure));
        }
        if (progress) progressLine();
    };
    std::string syncFailure;
    single::convertBatch(items, options, threads, &syncFailure);
    if (progress) std::cerr << "\n";
    // Reported apart from the per-source failures: it makes the run fail even when failed is 0.
    if (!syncFailure.empty()) {
        std::cerr << "tolvex convert: " << syncFailure << "\n";
        return 1;
    }
    return failed ? 1 : 0;
}

// Passes the sources on as typed, without resolving them into addresses. runConvert has made sure
// that exactly one of -d and --jsonl was given, so the branch without a directory means JSON
// lines.
int convertArchives(const Options& o) {
    warc::ArchiveJob job;
    job.inputs = o.sources;
    job.jobs = defaultJobs(o);
    job.extension = platform::Settings::standard().stringValue(platform::keys::markdownFileExtension);
    if (o.directory) {
        const std::string dir = platform::files::expandTilde(*o.directory);
        std::string error;
        if (!platform::files::createDirectory(dir, true, &error)) {
            std::cerr << "tolvex convert: cannot create the folder " << dir << ": " << error << "\n";
            return 1;
        }
        job.directory = dir;
    } else {
        job.writeJsonl = [](std::string_view bytes) { return writeStandardOutput(bytes); };
    }
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    warc::ArchiveSummary summary;
    // Holds summary by reference, so each call shows the counts of that moment; both the progress
    // line and the closing line use it.
    auto counts = [&summary] {
        std::string s = std::to_string(summary.converted) + " converted, " + std::to_string(summary.skipped()) + " skipped";
        if (summary.skipped()) {
            s += " (" + std::to_string(summary.notHtml) + " not HTML, " + std::to_string(summary.revisits) + " revisits, " +
                 std::to_string(summary.tooLarge) + " too large)";
        }
        return s + ", " + std::to_string(summary.failed) + " failed";
    };
    // Wipes the progress line before printing and leaves redrawing to the next progress call.
    job.report = [&](const std::string& line) {
        if (progress) std::cerr << "\r\033[K";
        std::cerr << "tolvex convert: " << line << "\n";
    };
    // The line is redrawn at most ten times a second: an archive can hold thousands of records.
    auto lastDrawn = std::chrono::steady_clock::time_point{};
    if (progress) {
        job.progress = [&] {
            const auto now = std::chrono::steady_clock::now();
            // After a drawing at 0 ms, calls at 40 and 90 ms return here and one at 120 ms draws
            // again.
            if (now - lastDrawn < std::chrono::milliseconds(100)) return;
            lastDrawn = now;
            std::cerr << "\r\033[Ktolvex convert: " << counts() << std::flush;
        };
    }
    warc::convertArchives(job, summary);
    if (progress) std::cerr << "\r\033[K";
    std::cerr << "tolvex convert: " << counts() << "\n";
    // Skipped records do not affect the status; failed records and an output failure do.
    return summary.failed || summary.outputFailed ? 1 : 0;
}

// Combinations of options are checked before threads start or settings are touched. Values given
// with --set are the exception, since checking them needs the prepared settings.
int runConvert(const std::vector<std::string>& args) {
    Options o;
    if (std::string error = parseArguments(args, o); !error.empty()) return usageError(error);
    // Comes before the source checks, so --help works alone, but after parsing, so a bad option
    // still wins over it.
    if (o.help) {
        std::cout << kUsage;
        return 0;
    }
    if (o.sources.empty()) return usageError(o.warc ? "no web archive file given" : "no source given");
    if (o.jsonl && !o.warc) return usageError("--jsonl needs --warc");
    if (o.warc) {
        if (o.output) return usageError("-o cannot be used with --warc (use -d DIR or --jsonl)");
        if (o.directory && o.jsonl) return usageError("-d and --jsonl cannot be used together");
        if (!o.directory && !o.jsonl) return usageError("--warc needs -d DIR or --jsonl");
    } else {
        if (o.output && o.directory) return usageError("-o and -d cannot be used together");
        // From here on, a run without --warc has either a folder or exactly one source, which the
        // single route below relies on.
        if (!o.directory && o.sources.size() > 1) return usageError("several sources need -d DIR");
    }
    // The stream can be consumed only once; a second "-" would find it already at its end.
    if (std::count(o.sources.begin(), o.sources.end(), "-") > 1) return usageError("standard input (-) can be given only once");

    // The threads of a batch start before anything else, so that starting them overlaps reading
    // the settings; the same threads then resolve the sources and convert them. One source, or
    // a web archive, gets none (one thread starts nothing).
    single::BatchThreads threads(o.warc || !o.directory ? 1u : static_cast<unsigned>(std::min<std::size_t>(defaultJobs(o), o.sources.size())));
    // Switched on before the settings are prepared, so that log lines from that step are mirrored
    // too.
    if (o.verbose) platform::setLogMirrorToStderr(true);
    auto& settings = platform::Settings::standard();
    platform::prepareSettingsForCommandLine(settings);
    for (const auto& [key, text] : o.overrides) {
        auto v = platform::parseValueText(text, settings.objectForKey(key));
        if (!v) return usageError("'" + text + "' is not a valid value for " + key);
        settings.setOverride(key, *v);
    }
    // Placed after the overrides, so that a --set of the file extension also reaches archive
    // output.
    if (o.warc) return convertArchives(o);
    // An explicitly empty --user-agent counts as given and does not fall back to the setting.
    const std::string userAgent = o.userAgent.value_or(settings.stringValue(platform::keys::userAgentString));

    std::vector<single::Source> sources;
    bool resolvedAll = true;
    // Resolved on the jobs' threads, reported in order afterwards; with the log mirrored to
    // stderr on one, so that a source's log line still comes right before its failure.
    std::vector<single::ResolvedSource> resolved = o.verbose ? single::resolveSources(o.sources, 1) : single::resolveSources(o.sources, threads);
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        // resolved[i] belongs to o.sources[i]. One that did not resolve is reported and dropped,
        // and the rest carry on.
        if (resolved[i].source) sources.push_back(std::move(*resolved[i].source));
        else {
            reportFailure(o.sources[i], resolved[i].error);
            resolvedAll = false;
        }
    }

    std::optional<std::string> input;
    bool inputFailed = false;
    if (std::count(o.sources.begin(), o.sources.end(), "-") == 1) {
        std::string error;
        input = readStandardInput(error);
        if (!input) {
            reportFailure("-", error);
            inputFailed = true;
            // Without a folder, standard input was the only source, so nothing is left to convert.
            if (!o.directory) return 1;
        }
    }

    // Carries earlier failures forward; std::max below keeps the 1 even when the remaining sources
    // all convert.
    int status = resolvedAll && !inputFailed ? 0 : 1;
    if (!o.directory) {
        if (sources.empty()) return status;
        return std::max(status, convertOne(sources.front(), o, userAgent, input));
    }
    // Without this, the batch would get a standard-input item with no bytes to go with it.
    if (inputFailed) {
        // The failed read was reported; the other sources still go ahead.
        std::erase_if(sources, [](const single::Source& s) { return s.kind == single::SourceKind::StandardInput; });
    }
    // When no source is left, this returns before convertMany, so the output folder is not
    // created.
    if (sources.empty()) return status;
    return std::max(status, convertMany(sources, o, userAgent, input, threads));
}

// Constructing this object at program start adds the command to the table, so nothing has to call
// this code by name. The order of such objects across files is unspecified, so registerCommand
// must work during static initialization.
CommandRegistration registration{Command{"convert", "convert a web page, a local file or HTML to Markdown", runConvert}};

}  // namespace
}  // namespace cli
