// The two entity decoders of the converter on arbitrary text.
#include "converter/CorvMarkdownParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    using converter::CorvMarkdownParser;
    std::string a = CorvMarkdownParser::unescapeEntities(input);
    std::string b = CorvMarkdownParser::gtm_stringByUnescapingFromHTML(input);
    // Decoding never makes text grow beyond what a reference can expand to: the longest
    // named reference result is a few UTF-8 characters, always shorter than "&x;" forms allow,
    // so a result more than four times the input would mean runaway output.
    if (a.size() > 4 * input.size() + 16 || b.size() > 4 * input.size() + 16) __builtin_trap();
    (void)CorvMarkdownParser::unescapeAngleBrackets(input);
    return 0;
}
