// Line tidying: every line trimmed, runs of blank lines collapsed to at most two, then the
// angle brackets and remaining character references decoded.
#include "converter/ParserInternal.h"

#include <array>

namespace converter {

namespace {

// Candidate first bytes of a line break character (U+000A-000D, U+0085, U+2028, U+2029).
struct LineBreakStarts {
    std::array<bool, 256> is{};
    LineBreakStarts() {
        for (int c = 0x0A; c <= 0x0D; ++c) is[static_cast<std::size_t>(c)] = true;
        is[0xC2] = is[0xE2] = true;
    }
};
const LineBreakStarts kLineBreakStarts;

}  // namespace

// Rewrites `t` in place: the output never runs ahead of the line being read, except for the
// line feed after a last line that had no line break of its own.
void tidyLines(std::string& t) {
    std::size_t n = t.size();
    std::size_t r = 0, w = 0;
    int blank = 0;
    for (;;) {
        auto* d = reinterpret_cast<unsigned char*>(t.data());
        std::size_t e = r, br = 0;
        while (e < n) {
            if (kLineBreakStarts.is[d[e]] && (br = lineBreakCharLength(d + e, d + n)) != 0) break;
            ++e;
        }
        std::string_view line = trimUnicodeWhitespace(std::string_view(t).substr(r, e - r));
        if (line.empty()) {
            ++blank;
        } else {
            std::size_t s = static_cast<std::size_t>(line.data() - t.data());
            std::size_t len = line.size();
            if (blank == 1) {
                d[w++] = '\n';
            } else if (blank >= 2) {
                d[w++] = '\n';
                d[w++] = '\n';
            }
            std::memmove(d + w, d + s, len);
            w += len;
            if (w < n) {
                d[w] = '\n';
            } else {
                t.push_back('\n');
            }
            ++w;
            blank = 0;
        }
        if (e >= n) break;
        r = e + br;
    }
    t.resize(w);
}

std::string CorvMarkdownParser::getPostProcessedTextContent() {
    if (postProcessedTextContent) return *postProcessedTextContent;
    std::string text = getTextContent();
    tidyLines(text);
    postProcessedTextContent = unescapeAngleBrackets(std::move(text));
    return *postProcessedTextContent;
}

}  // namespace converter
