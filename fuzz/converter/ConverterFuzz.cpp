// Arbitrary page bytes and settings through construction, pre-processing, text extraction
// and tidying, and through the link walk on a fresh parser. The first input byte holds the
// settings, the second picks the encoding; the rest is the page.
//
// Besides crashes, hangs and memory errors, it checks:
//   - the one-pass tag substitutions equal the rows applied one after another;
//   - the bulk paths (vector scans, the recogniser automaton, the quick address check) give
//     the same bytes and final cursor state as the plain byte-at-a-time forms;
//   - the Markdown is valid UTF-8 and a second call returns the same text.
#include "converter/CorvMarkdownParser.h"
#include "converter/ParserInternal.h"
#include "platform/Defaults.h"
#include "platform/Encoding.h"
#include "platform/Settings.h"
#include "tests/converter/RowByRow.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

namespace {

constexpr platform::StringEncoding kEncodings[8] = {
    4, 4, 0, 1, 5, 12, platform::enc::UTF16LittleEndian, 8,
};
// Bit k of the first byte: the two Markdown settings are on when their bit is clear, the
// extraction settings when theirs is set.
const char* kKeys[6] = {"includeLinksInMarkdown", "includeImagesInMarkdown", "parserContentOnlyParas",
                        "parserContentConsolidateWhitespace", "parserContentIgnoreNav", "parserContentIgnoreHeader"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A settings store of our own, never the user's.
    std::string dir = (std::filesystem::temp_directory_path() / "tolvex-fuzz-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/.data").c_str(), 1);
    static std::string home = dir;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    });
    platform::Settings::standard().registerDefaults(platform::registeredDefaults());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t control = data[0];
    const platform::StringEncoding encoding = kEncodings[data[1] & 7];
    std::string_view page(reinterpret_cast<const char*>(data + 2), size - 2);
    auto& settings = platform::Settings::standard();
    settings.clearOverrides();
    for (int k = 0; k < 6; ++k) {
        bool bit = ((control >> k) & 1) != 0;
        settings.setOverride(kKeys[k], platform::Value{k < 2 ? !bit : bit});
    }

    if (converter::applyTagSubstitutions(page) != convtest::substituteRowByRow(std::string(page))) __builtin_trap();

    // The whole conversion, bulk and byte by byte.
    std::string results[2];
    bool states[2][2];
    for (int bytewise = 0; bytewise < 2; ++bytewise) {
        converter::ParserAccess::setForcePlainForms(bytewise != 0);
        auto p = converter::CorvMarkdownParser::initWithData(page, "", false, false, false, false, encoding);
        if (!p) __builtin_trap();
        p->preProcessForMarkdown();
        results[bytewise] = p->getPostProcessedTextContent();
        states[bytewise][0] = p->insideBrackets;
        states[bytewise][1] = p->isScriptOrComment;
        if (p->getPostProcessedTextContent() != results[bytewise]) __builtin_trap();
    }
    converter::ParserAccess::setForcePlainForms(false);
    if (results[0] != results[1] || states[0][0] != states[1][0] || states[0][1] != states[1][1]) __builtin_trap();
    if (!platform::isValidUTF8(results[0])) __builtin_trap();

    // The link walk as the crawl engine does it.
    auto p = converter::CorvMarkdownParser::initWithData(page, "", false, false, false, false, encoding);
    p->reset();
    std::size_t guard = 0;
    while (auto address = p->getNextHref((control & 0x40) == 0, (control & 0x80) != 0)) {
        (void)p->getLinkText();
        (void)p->linkTargetForAddress(*address);
        if (++guard > page.size() + 8) __builtin_trap();  // every address takes at least one byte
    }
    return 0;
}
