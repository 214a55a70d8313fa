// robots.txt parsing and matching: the first line is the path to ask about, the rest the file.
#include "engine/RobotsTxt.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\n');
    std::string_view path = split == std::string_view::npos ? std::string_view("/") : input.substr(0, split);
    std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);
    for (std::string_view agent : {"Tolvex", "*", ""}) {
        engine::RobotsRules rules = engine::RobotsRules::parse(text, agent);
        (void)rules.isAllowed(path);
        (void)rules.isAllowed("/");
        (void)rules.isAllowed("");
    }
    // A pattern that is the path itself always matches it (no wildcard or anchor inside).
    if (path.find_first_of("*$") == std::string_view::npos && !engine::robotsPatternMatches(path, path))
        __builtin_trap();
    (void)engine::robotsPatternMatches(text.substr(0, 512), path);
    return 0;
}
