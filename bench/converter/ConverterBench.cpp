// Converter benchmarks, one thread, bytes in and Markdown out (construct, pre-process,
// extract, tidy):
//   BM_Corpus       the real pages of the shared corpus, all converted once per iteration;
//   BM_Scaling/N    a generated page of just under N bytes with one link per 100 bytes:
//                   bytes_per_second must stay flat from 10 KB to 100 MB;
//   BM_Pathological/S/N  pages of N bytes made of one repeated awkward shape S: linear too;
//   BM_PeakMemory/N the same pages; counter "peak_per_byte" is the most heap held at once
//                   during a conversion (the caller's page and the result included) divided
//                   by the page size.
// Run: build/<folder>/bin/converter_bench [--benchmark_filter=...]
// Every conversion runs with the default options (links and images as Markdown).
#include "converter/CorvMarkdownParser.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// ---- Heap accounting (for the peak-memory benchmark) ---------------------------------------
namespace {
std::atomic<std::size_t> gHeapNow{0};
std::atomic<std::size_t> gHeapPeak{0};
std::atomic<bool> gCounting{false};

void noteAlloc(std::size_t n) {
    if (!gCounting.load(std::memory_order_relaxed)) return;
    std::size_t now = gHeapNow.fetch_add(n, std::memory_order_relaxed) + n;
    std::size_t peak = gHeapPeak.load(std::memory_order_relaxed);
    while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
}  // namespace

// Allocations are counted by the size the allocator really gives out, on the way in and out.
// (The global operators below are the allocation functions themselves, so freeing with free()
// what they took with malloc() is right; GCC cannot tell.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    noteAlloc(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    if (gCounting.load(std::memory_order_relaxed)) gHeapNow.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

void prepareEnvironment() {
    static bool done = [] {
        // One-time set-up (the recogniser tables) is not part of a page.
        (void)converter::convertToMarkdown("<p><a href=\"x\">warm</a><img src=y alt=z>", 4, converter::Options{});
        return true;
    }();
    (void)done;
}

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> pages = [] {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(TOLVEX_CORPUS_DIR)) {
            for (const auto& e : std::filesystem::directory_iterator(TOLVEX_CORPUS_DIR)) files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            out.push_back(ss.str());
        }
        return out;
    }();
    return pages;
}

// A page of about `size` bytes: paragraphs of text with one anchor per 100 bytes, every tenth
// of them an image, and some emphasis and headings for the substitutions.
std::string generatedPage(std::size_t size) {
    std::string page = "<!DOCTYPE html><html><head><title>Generated</title></head><body>\n";
    const std::string tail = "</body></html>\n";
    std::size_t n = 0;
    while (page.size() + 200 + tail.size() < size) {
        ++n;
        if (n % 10 == 0) {
            page += "<p><img src=\"img/p" + std::to_string(n) + ".png\" alt=\"Picture " + std::to_string(n) + "\">";
        } else {
            page += "<p>Some text <a href=\"/page" + std::to_string(n % 997) + ".html\">link " + std::to_string(n) +
                    "</a> and <em>more</em> words.</p>\n";
        }
        if (n % 50 == 0) page += "<h2>Section " + std::to_string(n) + "</h2>\n";
    }
    page += tail;
    return page;
}

void BM_Corpus(benchmark::State& state) {
    prepareEnvironment();
    const auto& pages = corpus();
    if (pages.empty()) {
        state.SkipWithError("corpus not found");
        return;
    }
    std::size_t bytes = 0;
    for (const auto& p : pages) bytes += p.size();
    for (auto _ : state) {
        for (const auto& p : pages) {
            auto md = converter::convertToMarkdown(p, 4, converter::Options{});
            benchmark::DoNotOptimize(md);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_Corpus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Scaling(benchmark::State& state) {
    prepareEnvironment();
    std::string page = generatedPage(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto md = converter::convertToMarkdown(page, 4, converter::Options{});
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(page.size() * state.iterations()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
}
// Up to 100 MB (which grows to about 140 MB once its Markdown links are written).
BENCHMARK(BM_Scaling)->RangeMultiplier(10)->Range(10'000, 100'000'000)->Unit(benchmark::kMillisecond);

// Shapes that make a byte scanner go back or read far: bytes_per_second must not fall as the
// page grows from 1 MB to 4 MB (argument: shape, size).
std::string pathologicalPage(int shape, std::size_t size) {
    static const char* pieces[] = {
        "<a href=x>",                         // anchors that never close: each text reads to the next
        "<a href=u>t<img src=i alt=a>",       // images inside anchor text: the walk steps back
        "<!-- <a href=x> ",                   // a comment that never ends
        "<script><a href=x>",                 // a script that never ends
        "<a zref=img alt=\"",                // alt texts that run on
        "&#65;&amp;&lt;&#x3C;",               // references everywhere
        "<<<<>>>>",                           // brackets only
        "<p><li><ol><nav><header>",           // every recogniser at work
    };
    std::string page;
    while (page.size() < size) page += pieces[shape];
    return page;
}

void BM_Pathological(benchmark::State& state) {
    prepareEnvironment();
    std::string page = pathologicalPage(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        auto md = converter::convertToMarkdown(page, 4, converter::Options{});
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(page.size() * state.iterations()));
}
BENCHMARK(BM_Pathological)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1'000'000, 4'000'000}})->Unit(benchmark::kMillisecond);

void BM_PeakMemory(benchmark::State& state) {
    prepareEnvironment();
    std::string page = generatedPage(static_cast<std::size_t>(state.range(0)));
    page.shrink_to_fit();
    std::size_t peak = 0;
    for (auto _ : state) {
        // The caller's page counts as held throughout.
        gHeapNow = page.capacity();
        gHeapPeak = page.capacity();
        gCounting = true;
        auto md = converter::convertToMarkdown(page, 4, converter::Options{});
        benchmark::DoNotOptimize(md);
        md.reset();
        gCounting = false;
        peak = std::max(peak, gHeapPeak.load());
    }
    state.counters["page_bytes"] = static_cast<double>(page.size());
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["peak_per_byte"] = static_cast<double>(peak) / static_cast<double>(page.size());
}
BENCHMARK(BM_PeakMemory)->RangeMultiplier(10)->Range(10'000, 100'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
