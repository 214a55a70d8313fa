// A whole page through the converter as the window and the crawler use it: the first byte
// chooses the six converter settings, the second the page's encoding, the rest is the page.
// Conversion, then the crawler's link walk over a fresh parser of the same bytes.
#include "converter/CorvMarkdownParser.h"
#include "platform/Encoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
constexpr platform::StringEncoding kEncodings[] = {
    platform::enc::UTF8, platform::enc::ISOLatin1, platform::enc::WindowsCP1252, platform::enc::ASCII,
    platform::enc::Unicode, platform::enc::UTF16LittleEndian, platform::enc::ShiftJIS, platform::enc::None};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    auto bit = [&](int i) { return ((data[0] >> i) & 1) != 0; };
    converter::Options options;
    options.includeLinksInMarkdown = bit(0);
    options.includeImagesInMarkdown = bit(1);
    options.parserContentConsolidateWhitespace = bit(2);
    options.parserContentIgnoreHeader = bit(3);
    options.parserContentIgnoreNav = bit(4);
    options.parserContentOnlyParas = bit(5);
    const platform::StringEncoding encoding = kEncodings[data[1] % 8];
    std::string_view page(reinterpret_cast<const char*>(data + 2), size - 2);

    if (auto md = converter::convertToMarkdown(page, encoding, options)) {
        if (!platform::isValidUTF8(*md)) __builtin_trap();  // Markdown is always UTF-8 text
    }
    auto p = converter::CorvMarkdownParser::initWithData(page, "", false, false, false, false, encoding, options);
    if (!p) return 0;
    p->reset();
    std::size_t guard = 0;
    while (auto address = p->getNextHref(true, false)) {
        (void)p->getLinkText();
        (void)p->linkTargetForAddress(*address);
        if (++guard > 4 * size + 16) __builtin_trap();  // each link consumes input: no endless walk
    }
    return 0;
}
