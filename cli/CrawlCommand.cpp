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
#include <iterator>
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
    "follows at the end (with the requests tried again, the addresses that failed, the pages lost\n"
    "and why, and, when nothing was archived, why), and the export folder's path is printed on\n"
    "standard output.\n"
    "Ctrl+C once (or SIGTERM, or SIGHUP) pauses the crawl and, once the pages already on their way\n"
    "have arrived, exports what has been archived; a second one stops at once and keeps the pages\n"
    "archived so far in a folder \"crawl-kept-...\" beside the run's, whose path it prints.\n"
    "\n"
    "Exit status: 0 when every page delivered was archived and exported, 1 when any was not\n"
    "(the summary counts the pages lost and why), when nothing was archived or when the export\n"
    "failed, 2 for a usage error, 130 when interrupted by Ctrl+C, 143 by SIGTERM and 129 by SIGHUP\n"
    "(after exporting what was archived).\n";

// An interrupted run pauses the engine and then archives the pages of transfers still in flight:
// it exports once no page has arrived for kSettleSeconds, or after kPauseWaitSeconds at most.
constexpr double kSettleSeconds = 1.0;
constexpr double kPauseWaitSeconds = 15.0;
// How often the progress display is redrawn.
constexpr double kProgressIntervalSeconds = 0.25;
// Name of a run's private folder under the base folder; the process id follows.
constexpr const char* kRunFolderPrefix = "crawl-run-";
// Name of an archive kept after a run that could not export it; a time stamp and the process id
// follow.
constexpr const char* kKeptFolderPrefix = "crawl-kept-";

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
    // The consolidated file takes the Markdown pages only: pages kept as fetched would be left out.
    if (o.raw && o.consolidate) return usageError("--raw and --consolidate cannot be combined (the consolidated file holds Markdown pages only)");
    return std::nullopt;
}

// ---- Signals ------------------------------------------------------------------------------

// Ctrl+C, SIGTERM and SIGHUP: the first pauses the crawl and has what was archived exported; a
// second one ends the run at once, keeping the archive in a folder of its own. Everything the
// second needs is made before the handlers are installed, since a handler may only make calls
// that are safe in a signal handler.
std::atomic<int> g_signals{0};
std::atomic<int> g_firstSignal{0};

struct StopAtOnce {
    std::string archive, kept, runFolder, ownerFile;
    std::string keptMessage, nothingMessage;
};
const StopAtOnce* g_stopAtOnce = nullptr;

void writeToStderr(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void onStopSignal(int signal) {
    int expected = 0;
    if (g_signals.fetch_add(1) == 0) {
        g_firstSignal.compare_exchange_strong(expected, signal);
        return;
    }
    if (const StopAtOnce* stop = g_stopAtOnce) {
        // The run's folder goes with its owner record; the pages move to the kept folder.
        bool kept = ::rename(stop->archive.c_str(), stop->kept.c_str()) == 0;
        ::unlink(stop->ownerFile.c_str());
        ::rmdir(stop->runFolder.c_str());
        writeToStderr(kept ? stop->keptMessage : stop->nothingMessage);
    }
    _exit(128 + signal);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct StopSignalHandlers {
    struct sigaction previous[std::size(kStopSignals)] {};
    explicit StopSignalHandlers(const StopAtOnce& stop) {
        g_signals = 0;
        g_firstSignal = 0;
        g_stopAtOnce = &stop;
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &sa, &previous[i]);
    }
    ~StopSignalHandlers() {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &previous[i], nullptr);
        g_stopAtOnce = nullptr;
    }
};

// ---- The private archive folder ------------------------------------------------------------

// Each run's folder holds a record of who made it, so that a later run on a home folder shared
// between machines can tell a run that is gone from one that goes on elsewhere.
constexpr const char* kOwnerFileName = "owner";

struct RunOwner {
    std::string host, boot;
    long pid = 0;
};

std::string thisHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string thisBootId() {
    std::string id = platform::files::readFile("/proc/sys/kernel/random/boot_id").value_or("");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

RunOwner thisRun() { return RunOwner{thisHostName(), thisBootId(), static_cast<long>(getpid())}; }

std::string ownerRecord(const RunOwner& o) {
    return "host=" + o.host + "\nboot=" + o.boot + "\npid=" + std::to_string(o.pid) + "\n";
}

std::optional<RunOwner> readOwner(const std::string& runFolder) {
    auto text = platform::files::readFile(platform::path::appendingPathComponent(runFolder, kOwnerFileName));
    if (!text) return std::nullopt;
    RunOwner o;
    bool host = false, boot = false;
    std::size_t pos = 0;
    while (pos < text->size()) {
        std::size_t end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("host=", 0) == 0) o.host = line.substr(5), host = true;
        else if (line.rfind("boot=", 0) == 0) o.boot = line.substr(5), boot = true;
        else if (line.rfind("pid=", 0) == 0) o.pid = std::strtol(line.c_str() + 4, nullptr, 10);
    }
    if (!host || !boot || o.pid <= 0 || o.host.empty()) return std::nullopt;
    return o;
}

// Whether a run folder's run is certainly over: it ran on this machine, and either in an
// earlier boot or as a process that is gone. A folder without a readable record (a run that is
// just starting) is never judged over.
bool runIsOver(const std::string& runFolder, const RunOwner& self) {
    auto owner = readOwner(runFolder);
    if (!owner || owner->host != self.host || self.host.empty()) return false;
    if (owner->boot != self.boot) return !self.boot.empty();
    if (owner->pid == self.pid) return false;
    return ::kill(static_cast<pid_t>(owner->pid), 0) != 0 && errno == ESRCH;
}

// Removes the private folders of earlier runs that are over (a run killed or crashed leaves its
// folder behind). Kept archives ("crawl-kept-...") are the user's: they are never removed here.
void removeAbandonedRunFolders(const std::string& base, const RunOwner& self) {
    auto entries = platform::files::listDirectory(base);
    if (!entries) return;
    for (const auto& name : *entries) {
        if (name.rfind(kRunFolderPrefix, 0) != 0) continue;
        std::string folder = platform::path::appendingPathComponent(base, name);
        if (runIsOver(folder, self)) platform::files::removeTree(folder);
    }
}

struct RunFolder {
    std::string path;
    ~RunFolder() {
        if (!path.empty()) platform::files::removeTree(path);
    }
};

std::string keptFolderPath(const std::string& base) {
    return platform::path::appendingPathComponent(
        base, std::string(kKeptFolderPrefix) + crawl::uniqueStringUsingDateAndTime() + "-" + std::to_string(getpid()));
}

// Moves an archive that could not be exported out of the run's folder, which goes when the run
// ends, to a folder of its own beside it; returns where it went ("" when it could not be moved).
std::string keepArchive(const std::string& archive, const std::string& base) {
    std::string kept = keptFolderPath(base);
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
                 static_cast<long long>(session.counts().pagesStored), static_cast<long long>(done),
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
    const RunOwner self = thisRun();
    removeAbandonedRunFolders(base, self);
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
    if (!platform::files::writeAtomically(platform::path::appendingPathComponent(run.path, kOwnerFileName),
                                          ownerRecord(self), &error)) {
        std::cerr << "tolvex crawl: cannot write in " << run.path << ": " << error << "\n";
        return 1;
    }

    QuietView view;
    ScriptedDialogs dialogs;
    dialogs.folder = output;
    crawl::CrawlSession::Options sessionOptions;
    sessionOptions.archiveFolder = crawl::archiveFolderIn(run.path);
    sessionOptions.runScopedSettings = true;
    // The run's folder goes when the run ends, so its pages move into the export folder.
    sessionOptions.exportByMoving = true;
    // Only an export that reads offline needs the written links recorded.
    sessionOptions.recordWrittenTargets = o.offline;
    crawl::CrawlSession session(settings, view, dialogs, sessionOptions);
    session.setArchiveAsMarkdown(!o.raw);
    if (settings.boolForKey("limitRPM")) session.recalcDelay();

    StopAtOnce stopAtOnce;
    stopAtOnce.archive = session.archiveFolder();
    stopAtOnce.kept = keptFolderPath(base);
    stopAtOnce.runFolder = run.path;
    stopAtOnce.ownerFile = platform::path::appendingPathComponent(run.path, kOwnerFileName);
    stopAtOnce.keptMessage = "\ntolvex crawl: stopped; the archived pages are kept in " + stopAtOnce.kept + "\n";
    stopAtOnce.nothingMessage = "\ntolvex crawl: stopped; nothing had been archived\n";
    StopSignalHandlers signals(stopAtOnce);
    const bool showProgress = ::isatty(STDERR_FILENO) == 1;
    const auto started = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    auto& loop = platform::MainLoop::main();

    session.go(*o.url);
    if (!session.hub()) {
        std::cerr << "tolvex crawl: the crawl could not be started\n";
        return 1;
    }
    while (!session.finished() && g_signals.load() == 0) {
        loop.runUntil([&] { return session.finished() || g_signals.load() != 0; }, kProgressIntervalSeconds);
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
    const crawl::ArchiveCounts& counts = session.counts();
    std::int64_t done = session.hub()->getCheckedLinkCount(), known = session.hub()->getTotalLinkCount();
    const std::int64_t retried = session.hub()->getRetriedCount(), failed = session.hub()->getFailedCount();

    char line[512];
    std::snprintf(line, sizeof line, "%s%lld pages and %lld images archived from %s in %.1f s (%lld of %lld links done",
                  interrupted ? "interrupted: " : "", static_cast<long long>(counts.pagesStored),
                  static_cast<long long>(counts.imagesStored), o.url->c_str(), took, static_cast<long long>(done),
                  static_cast<long long>(known));
    std::string summaryLine = line;
    if (retried > 0) summaryLine += "; " + std::to_string(retried) + " retried";
    if (failed > 0) summaryLine += "; " + std::to_string(failed) + " failed";
    summaryLine += ")";
    if (std::string lost = crawl::lossSummary(counts); !lost.empty()) summaryLine += "; " + lost;
    // Why the start gave nothing, told without --verbose.
    std::string startFailure = session.hub()->getStartFailure();
    while (!startFailure.empty() && startFailure.back() == '\n') startFailure.pop_back();
    int status = interrupted ? 128 + g_firstSignal.load() : 0;
    // Every page delivered has to reach the export for the run to have done its job.
    if (!interrupted && counts.pagesLost() > 0) status = 1;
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
