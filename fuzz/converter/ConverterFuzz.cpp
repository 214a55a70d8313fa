// Arbitrary page bytes and settings through construction, pre-processing, text extraction
// and tidying, and through the link walk on a fresh parser. The first input byte holds the
// settings, the second picks the encoding (its low three bits) and the page's base address
// (the next two: the page's own, or one that a loaded page gets); the rest is the page.
//
// Besides crashes, hangs and memory errors, it checks:
//   - the one-pass tag substitutions equal the rows applied one after another;
//   - the bulk paths (vector scans, the recogniser automaton, the quick address check and
//     link targets) give the same bytes and final cursor state as the plain byte-at-a-time
//     forms;
//   - the Markdown is valid UTF-8 and a second call returns the same text.
#include "converter/CorvMarkdownParser.h"
#include "converter/ParserInternal.h"
#include "platform/Encoding.h"
#include "tests/converter/RowByRow.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace {

constexpr platform::StringEncoding kEncodings[8] = {
    4, 4, 0, 1, 5, 12, platform::enc::UTF16LittleEndian, 8,
};
// The base addresses the second byte picks from; none keeps the base the page's own tags give.
constexpr const char* kBaseAddresses[4] = {nullptr, "file:///work/pages/page.html", "file:///",
                                           "http://h.example/d/p?q#f"};
// Bit k of the first byte: the two Markdown settings are on when their bit is clear, the
// extraction settings when theirs is set.
converter::Options optionsFor(std::uint8_t control) {
    auto bit = [&](int k) { return ((control >> k) & 1) != 0; };
    converter::Options o;
    o.includeLinksInMarkdown = !bit(0);
    o.includeImagesInMarkdown = !bit(1);
    o.parserContentOnlyParas = bit(2);
    o.parserContentConsolidateWhitespace = bit(3);
    o.parserContentIgnoreNav = bit(4);
    o.parserContentIgnoreHeader = bit(5);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t control = data[0];
    const platform::StringEncoding encoding = kEncodings[data[1] & 7];
    std::string_view page(reinterpret_cast<const char*>(data + 2), size - 2);
    const converter::Options options = optionsFor(control);
    const char* baseAddress = kBaseAddresses[(data[1] >> 3) & 3];

    if (converter::applyTagSubstitutions(page) != convtest::substituteRowByRow(std::string(page))) __builtin_trap();

    // The whole conversion, bulk and byte by byte.
    std::string results[2];
    bool states[2][2];
    for (int bytewise = 0; bytewise < 2; ++bytewise) {
        converter::Options o = options;
        o.plainForms = bytewise != 0;
        auto p = converter::CorvMarkdownParser::initWithData(page, "", false, false, false, false, encoding, o);
        if (!p) __builtin_trap();
        if (baseAddress) p->codebase = platform::Url::parse(baseAddress);
        p->preProcessForMarkdown();
        results[bytewise] = p->getPostProcessedTextContent();
        states[bytewise][0] = p->insideBrackets;
        states[bytewise][1] = p->isScriptOrComment;
        if (p->getPostProcessedTextContent() != results[bytewise]) __builtin_trap();
    }
    if (results[0] != results[1] || states[0][0] != states[1][0] || states[0][1] != states[1][1]) __builtin_trap();
    if (!platform::isValidUTF8(results[0])) __builtin_trap();

    // The link walk as the crawl engine does it.
    auto p = converter::CorvMarkdownParser::initWithData(page, "", false, false, false, false, encoding, options);
    p->reset();
    std::size_t guard = 0;
    while (auto address = p->getNextHref((control & 0x40) == 0, (control & 0x80) != 0)) {
        (void)p->getLinkText();
        (void)p->linkTargetForAddress(*address);
        if (++guard > page.size() + 8) __builtin_trap();  // every address takes at least one byte
    }
    return 0;
}
