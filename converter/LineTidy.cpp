// Line tidying: every line trimmed, runs of blank lines collapsed to at most two, then the
// angle brackets and remaining character references decoded.
#include "converter/ByteScan.h"
#include "converter/ParserInternal.h"


namespace converter {

// Rewrites `t` in place: the output never runs ahead of the line being read, except for the
// line feed after a last line that had no line break of its own.
void tidyLines(std::string& t) {
    // First bytes of the line break characters (U+000A-000D, U+0085, U+2028, U+2029).
    static constexpr unsigned char kBreakStarts[6] = {'\n', '\r', '\v', '\f', 0xC2, 0xE2};
    std::size_t n = t.size();
    std::size_t r = 0, w = 0;
    int blank = 0;
    for (;;) {
        auto* d = reinterpret_cast<unsigned char*>(t.data());
        std::size_t e = r, br = 0;
        while (e < n) {
            e += scan::findFirstOf(d + e, n - e, kBreakStarts);
            if (e >= n || (br = lineBreakCharLength(d + e, d + n)) != 0) break;
            ++e;
        }
        // Trim: ASCII white space here, other white space characters through the full test.
        std::size_t s = r, end = e;
        s += scan::blankPrefix(d + s, end - s);
        while (s < end && isWhitespaceByte(d[s])) ++s;
        while (end > s && isWhitespaceByte(d[end - 1])) --end;
        if (s < end && (d[s] >= 0x80 || d[end - 1] >= 0x80)) {
            std::string_view line = trimUnicodeWhitespace(std::string_view(t).substr(s, end - s));
            s = static_cast<std::size_t>(line.data() - t.data());
            end = s + line.size();
        }
        if (s == end) {
            ++blank;
        } else {
            std::size_t len = end - s;
            if (blank == 1) {
                d[w++] = '\n';
            } else if (blank >= 2) {
                d[w++] = '\n';
                d[w++] = '\n';
            }
            if (w != s) std::memmove(d + w, d + s, len);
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

void CorvMarkdownParser::computePostProcessedTextContent() {
    if (postProcessedTextContent) return;
    std::string text = getTextContent();
    tidyLines(text);
    postProcessedTextContent = unescapeAngleBrackets(std::move(text));
}

std::string CorvMarkdownParser::getPostProcessedTextContent() {
    computePostProcessedTextContent();
    return *postProcessedTextContent;
}

}  // namespace converter
