// A whole page through the converter as the window and the crawler use it: the first byte
// chooses the six converter settings, the second the page's encoding, the rest is the page.
// Conversion, then the crawler's link walk over a fresh parser of the same bytes.
#include "converter/CorvMarkdownParser.h"
#include "platform/Defaults.h"
#include "platform/Encoding.h"
#include "platform/Settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
constexpr const char* kKeys[] = {"includeLinksInMarkdown", "includeImagesInMarkdown",
                                 "parserContentConsolidateWhitespace", "parserContentIgnoreHeader",
                                 "parserContentIgnoreNav", "parserContentOnlyParas"};
constexpr platform::StringEncoding kEncodings[] = {
    platform::enc::UTF8, platform::enc::ISOLatin1, platform::enc::WindowsCP1252, platform::enc::ASCII,
    platform::enc::Unicode, platform::enc::UTF16LittleEndian, platform::enc::ShiftJIS, platform::enc::None};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The store lives in a scratch folder; the settings are set in its run-scoped layer only.
    char tmpl[] = "/tmp/tolvex-fuzz-XXXXXX";
    if (const char* dir = mkdtemp(tmpl)) {
        setenv("XDG_CONFIG_HOME", dir, 1);
        setenv("HOME", dir, 1);
    }
    platform::prepareSettingsAtLaunch(platform::Settings::standard());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    auto& settings = platform::Settings::standard();
    for (int i = 0; i < 6; ++i) settings.setOverride(kKeys[i], platform::Value{bool((data[0] >> i) & 1)});
    const platform::StringEncoding encoding = kEncodings[data[1] % 8];
    std::string_view page(reinterpret_cast<const char*>(data + 2), size - 2);

    if (auto md = converter::convertToMarkdown(page, encoding)) {
        if (!platform::isValidUTF8(*md)) __builtin_trap();  // Markdown is always UTF-8 text
    }
    auto p = converter::CorvMarkdownParser::initWithData(page, "", false, false, false, false, encoding);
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
