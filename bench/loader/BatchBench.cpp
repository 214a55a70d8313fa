// Batch conversion of the real-page corpus as `tolvex convert -d DIR --jobs N` does it, with one
// job against as many jobs as the machine has cores. Reports pages per second and input MB/s.
//
//   build/<dir>/bin/tolvex_loader_bench            (corpus: ../shared/corpus/pages, or $TOLVEX_CORPUS)
#include "converter/EncodingDetection.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "single/SourceConversion.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

namespace {

struct Corpus {
    std::vector<single::Source> sources;
    std::size_t bytes = 0;
};

std::string corpusDir() {
    if (const char* env = std::getenv("TOLVEX_CORPUS")) return env;
    return TOLVEX_SOURCE_DIR "/../shared/corpus/pages";
}

const Corpus& corpus() {
    static Corpus c = [] {
        Corpus loaded;
        std::error_code ec;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(corpusDir(), ec)) {
            if (e.is_regular_file()) files.push_back(e.path().string());
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            if (auto s = single::resolveSource(f)) {
                loaded.bytes += std::filesystem::file_size(f);
                loaded.sources.push_back(std::move(*s));
            }
        }
        return loaded;
    }();
    return c;
}

unsigned cores() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

void BatchCorpus(benchmark::State& state) {
    const Corpus& c = corpus();
    if (c.sources.empty()) {
        state.SkipWithError("the page corpus was not found");
        return;
    }
    const std::string out = std::string(std::getenv("HOME")) + "/batch-out";
    platform::files::createDirectory(out, true);
    auto names = single::uniqueOutputNames(c.sources, "mdown");
    std::vector<single::BatchItem> items;
    for (std::size_t i = 0; i < c.sources.size(); ++i) items.push_back({c.sources[i], out + "/" + names[i]});

    single::BatchOptions options;
    options.jobs = static_cast<unsigned>(state.range(0));
    std::size_t failures = 0;
    for (auto _ : state) {
        auto outcomes = single::convertBatch(items, options);
        failures = static_cast<std::size_t>(std::count_if(outcomes.begin(), outcomes.end(), [](const auto& o) { return !o.ok; }));
    }
    if (failures) state.SkipWithError("some pages failed to convert");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(c.sources.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["jobs"] = static_cast<double>(options.jobs);
}

// The same work without the output files (load, detect, convert only), to separate the
// conversion's scaling from the cost of writing and flushing one file per page.
void LoadAndConvertCorpus(benchmark::State& state) {
    const Corpus& c = corpus();
    const unsigned jobs = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        std::atomic<std::size_t> next{0};
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < jobs; ++t) {
            pool.emplace_back([&] {
                for (std::size_t i = next++; i < c.sources.size(); i = next++) {
                    benchmark::DoNotOptimize(single::convertAddress(c.sources[i].address, ""));
                }
            });
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(c.sources.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["jobs"] = static_cast<double>(jobs);
}

// Encoding detection over every corpus page in memory, with no Content-Type to go by (the
// slowest path: page prescan, UTF-8 check, and the statistical detector where needed).
void DetectEncodingCorpus(benchmark::State& state) {
    std::vector<std::string> pages;
    std::size_t bytes = 0;
    for (const auto& s : corpus().sources) {
        pages.push_back(platform::files::readFile(s.path).value_or(""));
        bytes += pages.back().size();
    }
    for (auto _ : state) {
        for (const auto& p : pages) benchmark::DoNotOptimize(converter::detectEncoding("", p));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages.size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(DetectEncodingCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadAndConvertCorpus)->Arg(1)->Arg(static_cast<int64_t>(cores()))->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BatchCorpus)->Arg(1)->Arg(static_cast<int64_t>(cores()))->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    // A private home: the settings store and the output stay out of the user's folders.
    std::string home = (std::filesystem::temp_directory_path() / "tolvex-bench-XXXXXX").string();
    if (!mkdtemp(home.data())) return 1;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    platform::prepareSettingsAtLaunch(platform::Settings::standard());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::cout << "corpus: " << corpus().sources.size() << " pages, " << corpus().bytes << " bytes, " << cores() << " cores\n";
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return 0;
}
