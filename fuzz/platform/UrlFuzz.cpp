// URL parsing, resolution against a fixed and a fuzzed base, percent-encoding and path helpers.
#include "platform/Url.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    auto split = input.find('\n');
    std::string ref = input.substr(0, split);
    std::string baseText = split == std::string::npos ? "http://a/b/c/d;p?q" : input.substr(split + 1);
    if (auto base = platform::Url::parse(baseText)) {
        if (auto r = platform::Url::resolve(ref, *base)) {
            // A resolved URL is itself a valid absolute URL.
            if (!platform::Url::parseAbsolute(r->absoluteString())) __builtin_trap();
            (void)r->filePath();
        }
    }
    std::string encoded = platform::percentEncode(input, "/:?#[]@!$&'()*+,;=");
    auto decoded = platform::percentDecode(encoded);
    if (!decoded || *decoded != input) __builtin_trap();  // encoding then decoding gives the text back
    (void)platform::path::lastPathComponent(input);
    (void)platform::path::pathExtension(input);
    (void)platform::path::deletingPathExtension(input);
    (void)platform::path::deletingLastPathComponent(input);
    (void)platform::path::appendingPathComponent(input, ref);
    return 0;
}
