// `tolvex crawl`: crawls a site into a private archive folder, then exports it into a folder
// as the window's export does. Settings given on the command line hold for this run only, and
// the run touches neither the window's archive folder nor its stored settings.
#include "cli/Command.h"
#include "crawl/ArchiveNames.h"
#include "crawl/CrawlSession.h"
#include "engine/CorvHub.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/Url.h"
#include "single/SourceConversion.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace cli {
namespace {

constexpr const char* kUsage =
    "Usage: tolvex crawl [OPTIONS] URL -o DIR\n"
    "Crawls the site at URL, turns every page into Markdown, and exports the pages into a new\n"
    "folder \"Tolvex archived pages <date and time>\" inside DIR: one file per page, or with\n"
    "--consolidate one file \"website.<extension>\".\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR       folder to export into (created when missing); required\n"
    "      --consolidate      one consolidated Markdown file instead of one file per page\n"
    "                         (the \"consolidateOutput\" setting)\n"
    "      --raw              keep the pages as fetched instead of converting them\n"
    "      --images           store the site's images too (\"downloadImages\")\n"
    "      --offline          make the exported pages read offline: links to archived pages and\n"
    "                         stored images point at the exported files, all other links at\n"
    "                         their absolute addresses (\"exportForOfflineReading\")\n"
    "      --threads N        transfers at a time (\"numberOfThreads\")\n"
    "      --delay SECONDS    pause between one thread's requests (\"delay\")\n"
    "      --max-rpm N        at most N requests a minute (\"limitRPM\" and \"maxRPM\"; the delay\n"
    "                         and thread count follow from it)\n"
    "      --depth N          follow links at most N clicks from URL (\"levelsLimit\")\n"
    "      --max-links N      stop taking new addresses after N (\"linksLimit\")\n"
    "      --robots           obey the site's robots.txt (\"observeRobotsTxt\")\n"
    "      --user-agent TEXT  the User-Agent sent with requests (\"userAgentString\")\n"
    "      --set KEY=VALUE    override a setting for this run only (repeatable; booleans as\n"
    "                         1/0, YES/NO or true/false)\n"
    "  -v, --verbose          also print the log lines on standard error\n"
    "  -h, --help             show this help\n"
    "\n"
    "While it runs, progress is shown on standard error when that is a terminal; one summary line\n"
    "follows at the end (with the requests tried again, the addresses that failed and, when\n"
    "nothing was archived, why), and the export folder's path is printed on standard output.\n"
    "Ctrl+C once pauses the crawl and, once the pages already on their way have arrived, exports\n"
    "what has been archived; a second Ctrl+C stops at once.\n"
    "\n"
    "Exit status: 0 when the pages were exported, 1 when nothing was archived or the export\n"
    "failed, 2 for a usage error, 130 when interrupted (after exporting what was archived).\n";

// An interrupted run pauses the engine and then archives the pages of transfers still in flight:
// it exports once no page has arrived for kSettleSeconds, or after kPauseWaitSeconds at most.
constexpr double kSettleSeconds = 1.0;
constexpr double kPauseWaitSeconds = 15.0;
// How often the progress display is redrawn.
constexpr double kProgressIntervalSeconds = 0.25;
// Name of a run's private folder under the base folder; the process id follows.
constexpr const char* kRunFolderPrefix = "crawl-run-";

struct Options {
    std::optional<std::string> url;
    std::optional<std::string> output;
    bool consolidate = false, raw = false, images = false, offline = false, robots = false, verbose = false,
         help = false;
    std::optional<std::int64_t> threads, maxRpm, depth, maxLinks;
    std::optional<double> delay;
    std::optional<std::string> userAgent;
    std::vector<std::pair<std::string, std::string>> overrides;
};

int usageError(const std::string& message) {
    std::cerr << "tolvex crawl: " << message << "\nRun 'tolvex crawl --help' for the options.\n";
    return 2;
}

std::optional<std::int64_t> parseCount(std::string_view text, std::int64_t min) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > INT32_MAX) return std::nullopt;
    return v;
}

std::optional<double> parseSeconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !(v >= 0) || v > 3600) return std::nullopt;
    return v;
}

// Parses the arguments; returns an exit status when the run ends here (help or a usage error).
std::optional<int> parseArguments(const std::vector<std::string>& args, Options& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        auto count = [&](std::optional<std::int64_t>& slot, std::int64_t min) -> std::optional<int> {
            auto v = value();
            if (!v) return usageError(arg + " needs a number");
            slot = parseCount(*v, min);
            if (!slot) return usageError("'" + *v + "' is not a valid number for " + arg);
            return std::nullopt;
        };
        auto flag = [&](bool& slot) -> std::optional<int> {
            if (inlineValue) return usageError(arg + " takes no value");
            slot = true;
            return std::nullopt;
        };
        std::optional<int> stop;
        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "-o" || arg == "--output") {
            auto v = value();
            if (!v || v->empty()) return usageError(arg + " needs a folder");
            o.output = *v;
        } else if (arg == "--consolidate") {
            stop = flag(o.consolidate);
        } else if (arg == "--raw") {
            stop = flag(o.raw);
        } else if (arg == "--images") {
            stop = flag(o.images);
        } else if (arg == "--offline") {
            stop = flag(o.offline);
        } else if (arg == "--robots") {
            stop = flag(o.robots);
        } else if (arg == "-v" || arg == "--verbose") {
            stop = flag(o.verbose);
        } else if (arg == "--threads") {
            stop = count(o.threads, 1);
        } else if (arg == "--max-rpm") {
            stop = count(o.maxRpm, 1);
        } else if (arg == "--depth") {
            stop = count(o.depth, 0);
        } else if (arg == "--max-links") {
            stop = count(o.maxLinks, 1);
        } else if (arg == "--delay") {
            auto v = value();
            if (!v) return usageError("--delay needs a number of seconds");
            o.delay = parseSeconds(*v);
            if (!o.delay) return usageError("'" + *v + "' is not a valid delay (seconds, 0 to 3600)");
        } else if (arg == "--user-agent") {
            auto v = value();
            if (!v) return usageError("--user-agent needs a text");
            o.userAgent = *v;
        } else if (arg == "--set") {
            auto v = value();
            auto eq = v ? v->find('=') : std::string::npos;
            if (!v || eq == std::string::npos || eq == 0) return usageError("--set needs KEY=VALUE");
            o.overrides.emplace_back(v->substr(0, eq), v->substr(eq + 1));
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else if (o.url) {
            return usageError("only one URL can be crawled at a time");
        } else {
            o.url = arg;
        }
        if (stop) return stop;
    }
    if (o.help) {
        std::cout << kUsage;
        return 0;
    }
    if (!o.url) return usageError("no URL given");
    if (!o.output) return usageError("no output folder given (-o DIR)");
    if (o.offline && o.raw) {
        return usageError("--offline relinks the Markdown of the pages; with --raw they are kept as fetched");
    }
    if (o.delay && o.maxRpm) return usageError("--delay and --max-rpm cannot be combined (--max-rpm sets the delay)");
    return std::nullopt;
}

// ---- Signals ------------------------------------------------------------------------------

std::atomic<int> g_interrupts{0};

void onInterrupt(int) {
    // The second Ctrl+C ends the run at once, without waiting for the engine or an export.
    if (g_interrupts.fetch_add(1) >= 1) _exit(130);
}

struct InterruptHandler {
    struct sigaction previous {};
    InterruptHandler() {
        g_interrupts = 0;
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &previous);
    }
    ~InterruptHandler() { sigaction(SIGINT, &previous, nullptr); }
};

// ---- The private archive folder ------------------------------------------------------------

// Removes the private folders of earlier runs whose process is gone (a run ended by a second
// Ctrl+C or a crash leaves its folder behind).
void removeAbandonedRunFolders(const std::string& base) {
    auto entries = platform::files::listDirectory(base);
    if (!entries) return;
    const std::string prefix = kRunFolderPrefix;
    for (const auto& name : *entries) {
        if (name.rfind(prefix, 0) != 0) continue;
        long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid <= 0 || pid == getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        platform::files::removeTree(platform::path::appendingPathComponent(base, name));
    }
}

struct RunFolder {
    std::string path;
    ~RunFolder() {
        if (!path.empty()) platform::files::removeTree(path);
    }
};

// Moves an archive that could not be exported out of the run's folder, which goes when the run
// ends, to a folder of its own beside it; returns where it went ("" when it could not be moved).
std::string keepArchive(const std::string& archive, const std::string& base) {
    std::string kept = platform::path::appendingPathComponent(
        base, "crawl-kept-" + crawl::uniqueStringUsingDateAndTime() + "-" + std::to_string(getpid()));
    return ::rename(archive.c_str(), kept.c_str()) == 0 ? kept : std::string();
}

// ---- Progress --------------------------------------------------------------------------------

struct QuietView : crawl::CrawlView {};

// The export folder is the one given with -o; the run asks nothing else.
struct ScriptedDialogs : crawl::CrawlDialogs {
    std::string folder;
    int runAlert(const crawl::AlertRequest&) override { return crawl::kAlertFirstButton; }
    std::optional<std::string> chooseFolder(const crawl::FolderPanelRequest&) override { return folder; }
};

std::string elapsedText(double seconds) {
    char buf[32];
    long s = static_cast<long>(seconds);
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

void drawProgress(const crawl::CrawlSession& session, double seconds) {
    std::int64_t done = 0, known = 0;
    if (const auto& hub = session.hub()) {
        done = hub->getCheckedLinkCount();
        known = hub->getTotalLinkCount();
    }
    double perMinute = seconds > 0.5 ? static_cast<double>(session.scrapeCount()) * 60.0 / seconds : 0.0;
    std::fprintf(stderr, "\r\033[K%lld pages archived, %lld of %lld links done, %.0f pages/min, %s elapsed",
                 static_cast<long long>(session.scrapeCount()), static_cast<long long>(done),
                 static_cast<long long>(known), perMinute, elapsedText(seconds).c_str());
    std::fflush(stderr);
}

// ---- The run ---------------------------------------------------------------------------------

std::optional<int> applySettings(const Options& o, platform::Settings& settings) {
    using platform::Value;
    for (const auto& [key, text] : o.overrides) {
        auto v = platform::parseValueText(text, settings.objectForKey(key));
        if (!v) return usageError("'" + text + "' is not a valid value for " + key);
        settings.setOverride(key, *v);
    }
    auto setInt = [&](const char* key, std::int64_t v) { settings.setOverride(key, Value{v}); };
    auto setBool = [&](const char* key, bool v) { settings.setOverride(key, Value{v}); };
    settings.setOverride("startingUrl", Value{*o.url});
    if (o.consolidate) setInt("consolidateOutput", 1);
    if (o.images) setBool("downloadImages", true);
    if (o.offline) setBool("exportForOfflineReading", true);
    if (o.robots) setBool("observeRobotsTxt", true);
    if (o.threads) setInt("numberOfThreads", *o.threads);
    if (o.depth) setInt("levelsLimit", *o.depth);
    if (o.maxLinks) setInt("linksLimit", *o.maxLinks);
    if (o.delay) settings.setOverride("delay", Value{static_cast<float>(*o.delay)});
    if (o.userAgent) settings.setOverride("userAgentString", Value{*o.userAgent});
    if (o.maxRpm) {
        setBool("limitRPM", true);
        setInt("maxRPM", *o.maxRpm);
    }
    // The export below is the run's own; it is not also started by the end of the crawl.
    setBool("saveOnComplete", false);
    return std::nullopt;
}

int runCrawl(const std::vector<std::string>& args) {
    Options o;
    if (auto status = parseArguments(args, o)) return *status;

    // A local folder or file, or a name without a scheme ("example.org"), is completed as the
    // convert command and the window's address field complete it.
    std::string urlText = *o.url;
    if (urlText != "-") {
        if (auto source = single::resolveSource(urlText); source && !source->address.empty()) urlText = source->address;
    }
    auto url = platform::Url::parseAbsolute(urlText);
    if (!url || (url->scheme() != "http" && url->scheme() != "https" && url->scheme() != "file") ||
        (!url->isFileUrl() && url->host().empty())) {
        return usageError("'" + *o.url + "' is not an http, https or file address");
    }
    o.url = urlText;
    const std::string output = platform::files::expandTilde(*o.output);
    std::string error;
    if (platform::files::exists(output) && !platform::files::isDirectory(output)) {
        return usageError("'" + output + "' exists and is not a folder");
    }

    if (o.verbose) platform::setLogMirrorToStderr(true);
    auto& settings = platform::Settings::standard();
    platform::prepareSettingsForCommandLine(settings);
    if (auto status = applySettings(o, settings)) return *status;

    const std::string base = crawl::baseFolder();
    if (!platform::files::createDirectory(base, true, &error)) {
        std::cerr << "tolvex crawl: cannot create " << base << ": " << error << "\n";
        return 1;
    }
    removeAbandonedRunFolders(base);
    RunFolder run;
    {
        std::string pattern = platform::path::appendingPathComponent(
            base, std::string(kRunFolderPrefix) + std::to_string(getpid()) + "-XXXXXX");
        if (!::mkdtemp(pattern.data())) {
            std::cerr << "tolvex crawl: cannot create a folder in " << base << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        run.path = pattern;
    }

    QuietView view;
    ScriptedDialogs dialogs;
    dialogs.folder = output;
    crawl::CrawlSession::Options sessionOptions;
    sessionOptions.archiveFolder = crawl::archiveFolderIn(run.path);
    sessionOptions.runScopedSettings = true;
    // The run's folder goes when the run ends, so its pages move into the export folder.
    sessionOptions.exportByMoving = true;
    crawl::CrawlSession session(settings, view, dialogs, sessionOptions);
    session.setArchiveAsMarkdown(!o.raw);
    if (settings.boolForKey("limitRPM")) session.recalcDelay();

    InterruptHandler interrupts;
    const bool showProgress = ::isatty(STDERR_FILENO) == 1;
    const auto started = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    auto& loop = platform::MainLoop::main();

    session.go(*o.url);
    if (!session.hub()) {
        std::cerr << "tolvex crawl: the crawl could not be started\n";
        return 1;
    }
    while (!session.finished() && g_interrupts.load() == 0) {
        loop.runUntil([&] { return session.finished() || g_interrupts.load() != 0; }, kProgressIntervalSeconds);
        if (showProgress) drawProgress(session, seconds());
    }
    const bool interrupted = !session.finished();
    if (interrupted) {
        session.pauseIfNecessary();
        const double pausedAt = seconds();
        double lastArrival = pausedAt;
        std::int64_t pagesSeen = session.scrapeCount();
        while (!session.finished() && seconds() - pausedAt < kPauseWaitSeconds && seconds() - lastArrival < kSettleSeconds) {
            loop.runUntil([&] { return session.finished(); }, kProgressIntervalSeconds);
            if (session.scrapeCount() != pagesSeen) {
                pagesSeen = session.scrapeCount();
                lastArrival = seconds();
            }
            if (showProgress) drawProgress(session, seconds());
        }
    }
    if (showProgress) {
        drawProgress(session, seconds());
        std::fputs("\r\033[K", stderr);
    }

    const double took = seconds();
    platform::LogCapture exportLog;
    crawl::ExportResult exported;
    if (platform::files::exists(session.archiveFolder()) && !platform::files::createDirectory(output, true, &error)) {
        platform::Log("Unable to create destination directory:%@ because:%@", output, error);
        exported.status = crawl::ExportStatus::Failed;
    } else {
        exported = session.saveArchive();
    }
    const std::int64_t pages = session.scrapeCount(), images = session.imageCount();
    std::int64_t done = session.hub()->getCheckedLinkCount(), known = session.hub()->getTotalLinkCount();
    const std::int64_t retried = session.hub()->getRetriedCount(), failed = session.hub()->getFailedCount();

    char summary[512];
    std::snprintf(summary, sizeof summary, "%s%lld pages and %lld images archived from %s in %.1f s (%lld of %lld links done",
                  interrupted ? "interrupted: " : "", static_cast<long long>(pages), static_cast<long long>(images),
                  o.url->c_str(), took, static_cast<long long>(done), static_cast<long long>(known));
    std::string counts = summary;
    if (retried > 0) counts += "; " + std::to_string(retried) + " retried";
    if (failed > 0) counts += "; " + std::to_string(failed) + " failed";
    const std::string summaryLine = counts + ")";
    // Why the start gave nothing, told without --verbose.
    std::string startFailure = session.hub()->getStartFailure();
    while (!startFailure.empty() && startFailure.back() == '\n') startFailure.pop_back();
    int status = interrupted ? 130 : 0;
    switch (exported.status) {
    case crawl::ExportStatus::Exported:
        std::cerr << "tolvex crawl: " << summaryLine << "; exported to " << exported.outputPath << "\n";
        std::cout << exported.outputPath << "\n";
        break;
    case crawl::ExportStatus::NothingToExport:
    case crawl::ExportStatus::Cancelled:
        std::cerr << "tolvex crawl: " << summaryLine << "; nothing was archived"
                  << (startFailure.empty() ? std::string() : " (" + startFailure + ")") << ", so nothing was exported\n";
        if (!interrupted) status = 1;
        break;
    case crawl::ExportStatus::Failed: {
        auto lines = exportLog.lines();
        std::string why = lines.empty() ? std::string() : lines.back();
        while (!why.empty() && why.back() == '\n') why.pop_back();
        // The pages are not lost with the run's folder: they stay where the user can reach them.
        std::string kept = keepArchive(session.archiveFolder(), base);
        std::cerr << "tolvex crawl: " << summaryLine << "; the export into " << output << " failed"
                  << (why.empty() ? std::string() : ": " + why)
                  << (kept.empty() ? std::string() : "; the archived pages are kept in " + kept) << "\n";
        if (!interrupted) status = 1;
        break;
    }
    }
    return status;
}

CommandRegistration registration{Command{"crawl", "crawl a site into Markdown files and export them", runCrawl}};

}  // namespace
}  // namespace cli
