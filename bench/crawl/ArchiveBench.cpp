// Archive benchmarks, on the real pages of the shared corpus:
//   BM_ArchivePages/1   every page converted to Markdown on this thread and written into the
//                       archive (counter "pages" per second);
//   BM_ArchivePages/2   the same pages arriving converted, as the engine's workers deliver them
//                       in a crawl: what is left for the main thread, storing the Markdown;
//   BM_ArchivePages/0   the same pages kept as fetched;
//   BM_ConsolidatedExport  the archive of those pages exported as one consolidated file.
// Run: build/<folder>/bin/crawl_bench [--benchmark_filter=...]
// HOME and the XDG folders point at a temporary folder of the program's own.
#include "converter/CorvMarkdownParser.h"
#include "crawl/CrawlSession.h"
#include "engine/CorvHub.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Quiet : crawl::CrawlView {};
struct Answer : crawl::CrawlDialogs {
    std::string folder;
    int runAlert(const crawl::AlertRequest&) override { return crawl::kAlertSecondButton; }
    std::optional<std::string> chooseFolder(const crawl::FolderPanelRequest&) override { return folder; }
};

std::string& home() {
    static std::string h = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvex-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        setenv("HOME", pattern.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (pattern + "/.data").c_str(), 1);
        platform::Settings::standard().registerDefaults(platform::registeredDefaults());
        return pattern;
    }();
    return h;
}

// The corpus pages as link objects with the addresses a crawl of one site would give them;
// `converted` ones carry their Markdown as a worker's conversion does.
const std::vector<std::shared_ptr<const engine::CorvLink>>& corpusLinks(bool converted = false) {
    static const auto make = [](bool withMarkdown) {
        std::vector<std::shared_ptr<const engine::CorvLink>> out;
        std::error_code ec;
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(TOLVEX_CORPUS_DIR, ec)) {
            auto bytes = platform::files::readFile(e.path().string());
            if (!bytes) continue;
            std::string url = "https://site.example/pages/" + std::to_string(n++) + "/" + e.path().filename().string();
            std::shared_ptr<engine::ConvertedPage> page;
            if (withMarkdown) {
                page = std::make_shared<engine::ConvertedPage>();
                page->markdown = converter::convertToMarkdown(*bytes, platform::enc::UTF8,
                                                              converter::optionsFrom(platform::Settings::standard()));
            }
            out.push_back(std::make_shared<const engine::CorvLink>(
                url, url, std::make_shared<const std::string>(std::move(*bytes)), "text/html", 200, platform::enc::UTF8, 1,
                false, page));
        }
        return out;
    };
    static const auto plain = make(false);
    static const auto withMarkdown = make(true);
    return converted ? withMarkdown : plain;
}

void BM_ArchivePages(benchmark::State& state) {
    home();
    Quiet view;
    Answer dialogs;
    crawl::CrawlSession::Options options;
    options.archiveFolder = crawl::archiveFolderIn(home() + "/base");
    crawl::CrawlSession session(platform::Settings::standard(), view, dialogs, options);
    session.setArchiveAsMarkdown(state.range(0) != 0);
    const auto& links = corpusLinks(state.range(0) == 2);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const auto& link : links) {
            benchmark::DoNotOptimize(session.archivePage(*link));
            bytes += static_cast<std::int64_t>(link->getData()->size());
        }
        state.PauseTiming();
        session.removeArchiveFolders();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytes);
    state.counters["pages"] = benchmark::Counter(static_cast<double>(links.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArchivePages)->Arg(1)->Arg(2)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ConsolidatedExport(benchmark::State& state) {
    home();
    Quiet view;
    Answer dialogs;
    crawl::CrawlSession::Options options;
    options.archiveFolder = crawl::archiveFolderIn(home() + "/export-base");
    crawl::CrawlSession session(platform::Settings::standard(), view, dialogs, options);
    for (const auto& link : corpusLinks()) session.archivePage(*link);
    platform::Settings::standard().setOverride(platform::keys::consolidateOutput, platform::Value{std::int64_t{1}});
    for (auto _ : state) {
        state.PauseTiming();
        dialogs.folder = home() + "/out-" + std::to_string(state.iterations());
        std::filesystem::remove_all(dialogs.folder);
        std::filesystem::create_directories(dialogs.folder);
        state.ResumeTiming();
        auto r = session.saveArchive();
        if (r.status != crawl::ExportStatus::Exported) state.SkipWithError("export failed");
    }
    platform::Settings::standard().clearOverrides();
}
BENCHMARK(BM_ConsolidatedExport)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    home();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(home());
    return 0;
}
