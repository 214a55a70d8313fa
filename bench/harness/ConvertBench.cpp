// Times the converter on pages held in memory: bytes in, Markdown out, one thread.
//
//   tolvex-convert-bench [--runs N] [--warmup N] [--mode corpus|each] [--base ADDRESS] FILE...
//
// Without --base a page is converted as bytes with no address of its own (only a base tag of
// the page anchors its relative links). With --base, each page takes the route of a loaded
// response instead, with ADDRESS followed by the page's file name as its address: what a batch
// conversion of local files does with "file:///folder/" (the route's one copy of the bytes is
// timed too). An empty ADDRESS times that route with no address.
//
// Every file is read and its encoding detected before any timing starts, so a run measures
// the conversion alone. Mode "corpus" times one pass over all files per run; mode "each" times
// every file on its own, repeating it within a run until the run lasts at least kMinRunSeconds
// (small pages would otherwise be timed at the clock's resolution). After the warm-up passes,
// each reported figure is the median of the runs. Output, one line per figure, tab-separated:
//
//   RESULT  label  input-bytes  median-seconds  min-seconds  max-seconds  runs  output-bytes
//
// The program points HOME and the XDG folders at a temporary folder of its own before the
// settings store is touched, and removes it at exit: a benchmark never writes the user's files.
#include "converter/CorvMarkdownParser.h"
#include "converter/EncodingDetection.h"
#include "converter/PageLoader.h"
#include "platform/Defaults.h"
#include "platform/Settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A timed run of one small page repeats it until it lasts this long.
constexpr double kMinRunSeconds = 0.05;

struct Page {
    std::string label;
    std::string bytes;
    std::optional<std::string> address;  // converted as a loaded response from this address
    platform::StringEncoding encoding = 4;
};

struct Figure {
    double median = 0, min = 0, max = 0;
    std::size_t outputBytes = 0;
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Converts every page once; returns the Markdown bytes produced (also keeps the work alive).
std::size_t convertAll(const std::vector<const Page*>& pages, bool& failed) {
    std::size_t out = 0;
    for (const Page* page : pages) {
        std::optional<std::string> markdown;
        if (page->address) {
            converter::FetchResult response;
            response.body = page->bytes;
            response.mimeType = "text/html";
            response.finalUrl = *page->address;
            response.status = 200;
            if (auto parser = converter::parserForResponse(*page->address, std::move(response), nullptr, converter::Options{})) {
                parser->preProcessForMarkdown();
                markdown = parser->getPostProcessedTextContent();
            }
        } else {
            markdown = converter::convertToMarkdown(page->bytes, page->encoding, converter::Options{});
        }
        if (!markdown) {
            failed = true;
            continue;
        }
        out += markdown->size();
    }
    return out;
}

Figure timeRuns(const std::vector<const Page*>& pages, int runs, int warmup, int repeat, bool& failed) {
    std::size_t out = 0;
    for (int i = 0; i < warmup; ++i) out = convertAll(pages, failed);
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        for (int k = 0; k < repeat; ++k) out = convertAll(pages, failed);
        times.push_back(secondsSince(start) / repeat);
    }
    std::sort(times.begin(), times.end());
    Figure f;
    f.min = times.front();
    f.max = times.back();
    f.median = times.size() % 2 ? times[times.size() / 2]
                                : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    f.outputBytes = out;
    return f;
}

void print(const std::string& label, std::size_t inBytes, const Figure& f, int runs) {
    std::printf("RESULT\t%s\t%zu\t%.9f\t%.9f\t%.9f\t%d\t%zu\n", label.c_str(), inBytes, f.median, f.min,
                f.max, runs, f.outputBytes);
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr, "usage: tolvex-convert-bench [--runs N] [--warmup N] [--mode corpus|each] [--base ADDRESS] FILE...\n");
    return 2;
}

// A private home for the run, removed at exit.
struct TemporaryHome {
    std::filesystem::path path;
    TemporaryHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "convert-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        path = tmpl;
        setenv("HOME", tmpl.c_str(), 1);
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            std::filesystem::path sub = path / var;
            std::filesystem::create_directories(sub);
            setenv(var, sub.c_str(), 1);
        }
    }
    ~TemporaryHome() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, warmup = 1;
    std::string mode = "corpus";
    std::vector<std::string> files;
    std::optional<std::string> base;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--runs" || a == "--warmup" || a == "--mode" || a == "--base") {
            const char* v = value();
            if (!v) return usage();
            if (a == "--base") base = v;
            else if (a == "--runs") runs = std::atoi(v);
            else if (a == "--warmup") warmup = std::atoi(v);
            else mode = v;
        } else if (a.rfind("--", 0) == 0) {
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.empty() || runs < 1 || warmup < 0 || (mode != "corpus" && mode != "each")) return usage();

    TemporaryHome home;
    if (home.path.empty()) {
        std::fprintf(stderr, "tolvex-convert-bench: cannot create a temporary folder\n");
        return 1;
    }
    platform::prepareSettingsAtLaunch(platform::Settings::standard());

    std::vector<Page> pages;
    std::size_t total = 0;
    for (const auto& name : files) {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "tolvex-convert-bench: cannot read %s\n", name.c_str());
            return 1;
        }
        Page p;
        p.label = std::filesystem::path(name).filename().string();
        p.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        p.encoding = converter::detectEncoding("", p.bytes);
        if (base) p.address = base->empty() ? std::string() : *base + p.label;
        total += p.bytes.size();
        pages.push_back(std::move(p));
    }

    bool failed = false;
    if (mode == "corpus") {
        std::vector<const Page*> all;
        for (const auto& p : pages) all.push_back(&p);
        print("corpus", total, timeRuns(all, runs, warmup, 1, failed), runs);
    } else {
        for (const auto& p : pages) {
            std::vector<const Page*> one{&p};
            // Calibrate: how many conversions make one run last kMinRunSeconds.
            auto start = Clock::now();
            convertAll(one, failed);
            double once = std::max(secondsSince(start), 1e-7);
            int repeat = std::max(1, static_cast<int>(kMinRunSeconds / once));
            print(p.label, p.bytes.size(), timeRuns(one, runs, warmup, repeat, failed), runs);
        }
    }
    if (failed) {
        std::fprintf(stderr, "tolvex-convert-bench: a page could not be converted\n");
        return 1;
    }
    return 0;
}
