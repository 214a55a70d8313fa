// What relinking for offline reading adds to an export.
//
//   offline_export_bench URL [--runs N] [--images]
//
// Crawls the site at URL once (into a private archive, as `tolvex crawl` does), then exports
// that archive N times (default 15) in each of four ways, in rounds of one of each: separate
// files and one consolidated file, each with "exportForOfflineReading" off and on. Prints the
// median wall time of each, and for each export mode the time the relinking adds, in per cent
// of the export without it. Page files are in the page cache after the first round; every
// export goes into a fresh folder, removed afterwards (untimed).
// HOME and the XDG folders point at a temporary folder of the program's own.
#include "crawl/ArchiveNames.h"
#include "crawl/CrawlSession.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Crawls the site at a given address once, then times how long the finished session takes to
// export its archive in four configurations, and how long the link rewriting takes on texts
// already in memory. One session serves the crawl, the relinking and the exports, so the samples
// come from the same archive. The dialogs object answers in place of a user: the folder stored in
// it just before an export is the one chooseFolder returns. Samples collect per configuration and
// are reduced to medians at the end. The home variables have to be set before the settings object
// is first asked for.
struct Quiet : crawl::CrawlView {};
struct Answer : crawl::CrawlDialogs {
    std::string folder;
    int runAlert(const crawl::AlertRequest&) override { return crawl::kAlertFirstButton; }
    std::optional<std::string> chooseFolder(const crawl::FolderPanelRequest&) override { return folder; }
};

// Sorts its own copy, so the caller's samples keep their order. An even count averages the two
// middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5. The list must not be empty, since
// both branches index into it.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string url;
    int runs = 15;
    bool images = false;
    for (int i = 1; i < argc; ++i) {
        // atoi gives 0 for text that is no number, and the lower bound turns that into 1, so
        // median always has at least one sample.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--images") == 0) images = true;
        else url = argv[i];
    }
    if (url.empty()) {
        std::fprintf(stderr, "usage: offline_export_bench URL [--runs N] [--images]\n");
        return 2;
    }
    std::string home = (std::filesystem::temp_directory_path() / "tolvex-offline-bench-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so home holds the real folder
    // name from here on.
    if (!mkdtemp(home.data())) return 1;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.data").c_str(), 1);

    auto& settings = platform::Settings::standard();
    platform::prepareSettingsForCommandLine(settings);
    settings.setOverride("startingUrl", platform::Value{url});
    settings.setOverride("saveOnComplete", platform::Value{false});
    settings.setOverride("downloadImages", platform::Value{images});

    Quiet view;
    Answer dialogs;
    crawl::CrawlSession::Options options;
    options.archiveFolder = crawl::archiveFolderIn(home + "/base");
    options.runScopedSettings = true;
    int status = 0;
    {
        // The enclosing block ends the session before the temporary folder is deleted, because the
        // archive lies inside that folder.
        crawl::CrawlSession session(settings, view, dialogs, options);
        const auto crawlStart = std::chrono::steady_clock::now();
        session.go(url);
        if (!session.hub()) {
            std::fprintf(stderr, "offline_export_bench: the crawl could not be started\n");
            return 1;
        }
        platform::MainLoop::main().runUntil([&] { return session.finished(); }, 3600);
        const double crawlSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - crawlStart).count();
        std::vector<std::string> pages;
        // A folder that cannot be listed counts as an empty one. Subfolders are passed over, so
        // only files lying directly in the archive folder are taken as pages.
        for (const auto& name : platform::files::listDirectory(session.archiveFolder()).value_or(std::vector<std::string>{})) {
            if (!platform::files::isDirectory(session.archiveFolder() + "/" + name)) pages.push_back(name);
        }
        std::printf("crawl: %lld pages and %lld images archived in %.2f s; %zu page files, %zu pages with recorded links\n",
                    static_cast<long long>(session.scrapeCount()), static_cast<long long>(session.imageCount()),
                    crawlSeconds, pages.size(), session.offlineLinks().pageCount());

        // The relinking alone: every page's text already in memory.
        {
            std::vector<std::pair<std::string, std::string>> texts;
            for (const auto& name : pages) {
                // A page that cannot be read is left out, which is why the report below counts
                // texts and not pages.
                if (auto t = platform::files::readFile(session.archiveFolder() + "/" + name)) texts.emplace_back(name, *t);
            }
            std::vector<double> seconds;
            std::size_t bytes = 0;
            for (int round = 0; round < runs; ++round) {
                const auto start = std::chrono::steady_clock::now();
                // The rendering is built anew inside the timed stretch, so its construction is
                // part of each sample and none of its state carries over to the next round.
                crawl::OfflineLinks::Rendering rendering(session.offlineLinks(), true, nullptr);
                // Reset per round, so the figure printed is the output of one pass and not the sum
                // over the runs.
                bytes = 0;
                for (const auto& [name, text] : texts) bytes += session.offlineLinks().relinkPage(name, text, rendering).size();
                seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            std::printf("relinking alone (texts in memory, separate files): %.1f ms for %zu pages with %zu targets "
                        "(%zu distinct addresses), %zu bytes out\n",
                        median(seconds) * 1000, texts.size(), session.offlineLinks().targetCount(),
                        session.offlineLinks().addressCount(), bytes);
        }

        struct Way {
            const char* name;
            int consolidate;
            bool offline;
            std::vector<double> seconds;
        };
        // Each plain export must stand directly before its offline counterpart, because the
        // closing report compares entry i with entry i + 1.
        std::vector<Way> ways{{"separate files", 0, false, {}},
                              {"separate files, offline", 0, true, {}},
                              {"one file", 1, false, {}},
                              {"one file, offline", 1, true, {}}};
        int n = 0;
        // Taking one sample of each way per round spreads a slow change in the machine's load over
        // all four. The status test is needed because the break below leaves only the inner loop.
        for (int round = 0; round < runs && status == 0; ++round) {
            for (auto& way : ways) {
                settings.setOverride("consolidateOutput", platform::Value{std::int64_t{way.consolidate}});
                settings.setOverride("exportForOfflineReading", platform::Value{way.offline});
                // The counter runs on across rounds: the first round uses out-0 to out-3, the
                // second out-4 to out-7.
                dialogs.folder = home + "/out-" + std::to_string(n++);
                std::filesystem::create_directories(dialogs.folder);
                const auto start = std::chrono::steady_clock::now();
                auto result = session.saveArchive();
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (result.status != crawl::ExportStatus::Exported) {
                    std::fprintf(stderr, "offline_export_bench: the export (%s) failed\n", way.name);
                    status = 1;
                    break;
                }
                way.seconds.push_back(s);
                std::filesystem::remove_all(dialogs.folder);
            }
        }
        if (status == 0) {
            std::printf("%-26s %12s\n", "export", "median ms");
            for (const auto& way : ways) std::printf("%-26s %12.1f\n", way.name, median(way.seconds) * 1000);
            for (int i = 0; i < 4; i += 2) {
                // Medians of 200 ms plain and 230 ms offline would print as 15.0%.
                const double plain = median(ways[i].seconds), offline = median(ways[i + 1].seconds);
                std::printf("relinking adds %.1f%% to the export as %s (%d runs each)\n",
                            (offline - plain) / plain * 100, ways[i].name, runs);
            }
        }
    }
    std::filesystem::remove_all(home);
    return status;
}
