// The page and image file name rules on arbitrary addresses: each line is an address. Every
// stored name must be creatable inside the archive folder and stay in it, and two different
// addresses never get the same name.
#include "crawl/ArchiveNames.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace {
void checkFitted(const std::string& name) {
    if (name.empty() || name.size() > crawl::kMaxFileNameBytes) __builtin_trap();
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) __builtin_trap();
    if (name == "." || name == "..") __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    crawl::NameRegistry pages, images;
    std::map<std::string, std::string> owner;  // name -> address
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string address(input.substr(start, end - start));
        start = end + 1;

        std::string page = crawl::fitFileName(
            crawl::storedPageName(crawl::pageFileName(address), true, "mdown"));
        if (!page.empty()) {
            checkFitted(page);
            std::string name = pages.nameFor(address, page);
            checkFitted(name);
            auto [it, fresh] = owner.emplace(name, address);
            if (!fresh && it->second != address) __builtin_trap();
            if (pages.nameFor(address, page) != name) __builtin_trap();  // stable for one address
        }
        std::string image = crawl::fitFileName(crawl::imageFileName(address));
        if (!image.empty()) {
            checkFitted(image);
            checkFitted(images.nameFor(address, image));
        }
        (void)crawl::lastExtension(address);
        (void)crawl::withoutLastExtension(address);
    }
    return 0;
}
