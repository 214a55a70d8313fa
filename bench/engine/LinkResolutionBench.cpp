// Resolves every link of a folder of pages against each page's own address, as the crawl's
// link walk does, and reports links per second.
//
//   build/<dir>/bin/tolvex_link_bench FOLDER [rounds]
//
// Each page FOLDER/a/b.html is taken as http://127.0.0.1:8080/a/b.html; its links are the
// values of its href="..." attributes. The pages are read first; only the resolution is timed.
#include "engine/UrlRules.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tolvex_link_bench FOLDER [rounds]\n");
        return 2;
    }
    const fs::path root = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<std::pair<platform::Url, std::vector<std::string>>> pages;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file() || it->path().extension() != ".html") continue;
        auto base = platform::Url::parseAbsolute("http://127.0.0.1:8080/" + fs::relative(it->path(), root).generic_string());
        if (!base) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        std::vector<std::string> links;
        for (std::size_t p = s.find("href=\""); p != std::string::npos; p = s.find("href=\"", p + 1)) {
            const std::size_t end = s.find('"', p + 6);
            if (end == std::string::npos) break;
            links.push_back(s.substr(p + 6, end - p - 6));
        }
        pages.emplace_back(std::move(*base), std::move(links));
    }
    if (ec || pages.empty()) {
        std::fprintf(stderr, "tolvex_link_bench: no pages under %s\n", argv[1]);
        return 1;
    }
    std::size_t links = 0, resolved = 0, bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [base, hrefs] : pages) {
            for (const auto& href : hrefs) {
                ++links;
                if (auto r = engine::resolveLinkText(href, base)) {
                    ++resolved;
                    bytes += r->size();
                }
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("pages %zu, links %zu, resolved %zu (%zu bytes), %.3f s, %.1f M links/s\n", pages.size(), links,
                resolved, bytes, seconds, static_cast<double>(links) / seconds / 1e6);
    return 0;
}
