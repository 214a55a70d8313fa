// Character references and the final line tidying.
#include "tests/converter/ConverterTestSupport.h"
#include "tests/converter/RowByRow.h"

#include "converter/ParserInternal.h"

#include <random>

using converter::CorvMarkdownParser;

namespace {

// Checks how character references are decoded at three levels and how the finished text's lines
// are tidied. Tables of inputs and exact results pin the edge cases, including the references that
// must stay as written. Random tests then build strings from fragments that join into references,
// breaks or white space, and compare the converter's one-pass code with slow, plain versions that
// work in separate steps. Two of those plain versions are written here; the row-by-row one comes
// from a shared header. The generators have fixed seeds, so a failing string comes up again on the
// next run.
TEST(Entities, QuickDecoding) {
    // The order of replacement shows in the results: "&amp;nbsp;" ends as a space because the
    // ampersand it yields is read again, while "&amp;quot;" stops at "&quot;". "&copy;" alone is
    // left, but a numeric reference anywhere, as in "&copy; 2020 &#38;", brings in the full
    // decoder for the whole text. References to angle brackets stay encoded even then.
    const std::pair<const char*, const char*> cases[] = {
        {"a &AMP; b", "a & b"},
        {"&QUOT;&Apos;&NBSP;&pound;", "\"' \xC2\xA3"},
        {"&amp;nbsp;", " "},
        {"&amp;quot;", "&quot;"},
        {"&copy; 2020", "&copy; 2020"},
        {"&copy; 2020 &#38;", "\xC2\xA9 2020 &"},
        {"&Eacute;&eacute;&EACUTE;&#32;", "\xC3\x89\xC3\xA9&EACUTE; "},
        {"&#60;b&#62; &#x3C; &lt;", "&#60;b&#62; &#x3C; &lt;"},
        {"no references", "no references"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(CorvMarkdownParser::unescapeEntities(in), out) << in;
}

TEST(Entities, FullDecoder) {
    // Numbers may have leading white space, a plus sign or a second "0x", but "&#65 ;" with a
    // space after the digits is left alone. Zero, negative numbers, surrogates, 65535 and values
    // beyond it stay as written, while 65534 is decoded. Decoding is a single pass, so "&amp;amp;"
    // gives "&amp;". Here "&nbsp;" becomes a real no-break space, not the plain space of the quick
    // decoding.
    const std::pair<const char*, const char*> cases[] = {
        {"&#65;&#x41;&#X41;&#x0x41;&#+65;&# 65;&#x 41;", "AAAAAAA"},
        {"&#65 ;&#-5;&#0;&#128512;&#x;&#;&#x0x;", "&#65 ;&#-5;&#0;&#128512;&#x;&#;&#x0x;"},
        {"&thetasym; &#000000065;", "\xCF\x91 &#000000065;"},
        {"&#60;&#x3c;&#62;&#x3E;", "&#60;&#x3c;&#62;&#x3E;"},
        {"&amp;lt;", "&lt;"},
        {"AT&T; x", "AT&T; x"},
        {"& nbsp;", "& nbsp;"},
        {"&&amp;", "&&"},
        {"&quot;&amp;&apos;&nbsp;&iexcl;", "\"&'\xC2\xA0\xC2\xA1"},
        {"&loz;&spades;&clubs;&hearts;&diams;", "\xE2\x97\x8A\xE2\x99\xA0\xE2\x99\xA3\xE2\x99\xA5\xE2\x99\xA6"},
        {"&lt;&gt;&LT;", "&lt;&gt;&LT;"},
        {"&#55296;&#xDFFF;", "&#55296;&#xDFFF;"},
        {"&#65534;&#65535;", "\xEF\xBF\xBE&#65535;"},
        {"&#9;&#x1;", "\t\x01"},
        {"&#\xC2\xA0" "65;", "A"},  // leading white space of any kind
        {"&amp;amp;", "&amp;"},
        {"&a;b&amp;", "&a;b&"},
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(convtest::visible(CorvMarkdownParser::gtm_stringByUnescapingFromHTML(in)), convtest::visible(out)) << in;
    }
    // Pins the size of the name table, so a row added or lost fails here even when no case above
    // uses its name.
    EXPECT_EQ(converter::namedReferenceCount(), 251u);
}

TEST(Entities, AngleBracketsRestoredLast) {
    // Only the exact decimal forms and the two names, in either case, give brackets: "&#x3E;" and
    // "&#060;" stay. In "&lt;&amp;gt;" the "&gt;" that decoding produces must not be read again as
    // a bracket.
    const std::pair<const char*, const char*> cases[] = {
        {"1 &LT; 2", "1 < 2"},
        {"&gt;", ">"},
        {"&#60;b&#62;", "<b>"},
        {"&#x3E; &#060;", "&#x3E; &#060;"},
        {"&copy;", "\xC2\xA9"},
        {"&lt;&amp;gt;", "<&gt;"},
        {"plain", "plain"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(CorvMarkdownParser::unescapeAngleBrackets(in), out) << in;
}

// The final decoding as two steps: the four bracket references replaced over the whole text one
// after another, then the other references decoded over the result.
std::string anglesThenReferences(std::string s) {
    auto replaceAll = [&s](std::string_view from, char to, bool ignoreCase) {
        std::string out;
        for (std::size_t i = 0; i < s.size();) {
            // The length check comes first and keeps s[i + k] inside the text when fewer bytes are
            // left than the reference needs.
            bool hit = s.size() - i >= from.size();
            for (std::size_t k = 0; hit && k < from.size(); ++k) {
                char c = s[i + k];
                // Only the text's byte is folded, so the reference passed in must be in lower
                // case.
                if (ignoreCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                hit = c == from[k];
            }
            if (hit) {
                out += to;
                i += from.size();
            } else {
                out += s[i++];
            }
        }
        s = out;
    };
    replaceAll("&lt;", '<', true);
    replaceAll("&gt;", '>', true);
    replaceAll("&#60;", '<', false);
    replaceAll("&#62;", '>', false);
    // Brackets have to go first: "&amp;lt;" then ends as "&lt;", whereas decoding the references
    // first would expose "&lt;" and turn it into "<".
    return CorvMarkdownParser::gtm_stringByUnescapingFromHTML(s);
}

TEST(Entities, BracketsAndReferencesInOnePassMatchTwoSteps) {
    static const char* parts[] = {"&", "lt;", "LT;", "gt;", "#60;", "#62;", "#6", "0;", "#x3c;", "amp;", "#65;", "copy;",
                                  "eacute;", "x", ";", "&#", " ", "&lt;", "&Gt;", "&#62;", "\xC3\xA9", "#"};
    std::mt19937 rng(19);
    for (int i = 0; i < 50000; ++i) {
        std::string s;
        // Joins 0 to 11 fragments, so references also form across pieces, such as "&", "#6" and
        // "0;" making "&#60;".
        for (auto k = rng() % 12; k > 0; --k) s += parts[rng() % std::size(parts)];
        ASSERT_EQ(convtest::visible(CorvMarkdownParser::unescapeAngleBrackets(s)), convtest::visible(anglesThenReferences(s))) << s;
    }
}

TEST(LineTidying, LinesAreTrimmedAndBlankRunsCollapsed) {
    // Carriage return and line feed count as two breaks, so "a\r\nb" gains a blank line. Blank
    // lines at the end vanish, and text that is not empty ends with one line feed.
    const std::pair<const char*, const char*> cases[] = {
        {"a\n\nb", "a\n\nb\n"},
        {"a\n\n\n\n\n\nb", "a\n\n\nb\n"},
        {"a\r\nb", "a\n\nb\n"},
        {"a\n \t\xC2\xA0\xE3\x80\x80\nb", "a\n\nb\n"},
        {"  x  ", "x\n"},
        {" \t ", ""},
        {"", ""},
        {"\nx", "\nx\n"},
        {"\n\n\n\nx\n\n\n", "\n\nx\n"},
        {"a\xE2\x80\xA8" "b\xC2\x85" "c\xE2\x80\xA9" "d\x0B" "e\x0C" "f", "a\nb\nc\nd\ne\nf\n"},
        {"#h\n x y \n", "#h\nx y\n"},
        {"\xE2\x80\x83wide\xE2\x80\xAF", "wide\n"},
        {"\xC2\xA9\xC2" "x", "\xC2\xA9\xC2" "x\n"},
    };
    for (auto [in, out] : cases) {
        std::string s = in;
        converter::tidyLines(s);
        EXPECT_EQ(convtest::visible(s), convtest::visible(out)) << convtest::visible(in);
    }
}

// The tidying spelled out line by line: split at every line break character, trim the white
// space characters from both ends, at most two line feeds for a run of blank lines.
std::string tidyLineByLine(std::string_view t) {
    static const std::string_view breaks[] = {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    // White space that is added to the random parts below and trimmed by the converter has to be
    // listed here too.
    static const std::string_view spaces[] = {" ", "\t", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x83",
                                              "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    auto breakAt = [&](std::string_view rest) -> std::size_t {
        for (auto b : breaks) {
            if (rest.starts_with(b)) return b.size();
        }
        return 0;
    };
    auto trim = [&](std::string_view line) {
        // Repeats until a pass removes nothing, since one removal can expose a character tried
        // earlier: in "\t x" the space is only reached on the second pass.
        for (bool again = true; again;) {
            again = false;
            for (auto sp : spaces) {
                if (line.starts_with(sp)) line.remove_prefix(sp.size()), again = true;
                if (line.ends_with(sp)) line.remove_suffix(sp.size()), again = true;
            }
        }
        return line;
    };
    std::string out;
    int blank = 0;
    std::size_t from = 0;
    // Runs one step past the last byte, so a final line without a break is handled as well.
    for (std::size_t i = 0;; ++i) {
        std::size_t br = i < t.size() ? breakAt(t.substr(i)) : 0;
        if (i < t.size() && !br) continue;
        std::string_view line = trim(t.substr(from, i - from));
        if (line.empty()) {
            ++blank;
        } else {
            // Blank lines are written only once a line with content follows. Five of them between
            // "a" and "b" have blank at 5 and give two line feeds.
            out += blank == 0 ? "" : blank == 1 ? "\n" : "\n\n";
            out += line;
            out += '\n';
            blank = 0;
        }
        if (i >= t.size()) break;
        from = i + br;
        // The loop's own increment then lands on the first byte after the break: a three-byte
        // break at 4 sets from to 7 and i to 6.
        i = from - 1;
    }
    return out;
}

// Long texts of white space, breaks and words, so lines and blank runs start and end on both
// sides of every 64-byte edge.
TEST(LineTidying, AgreesWithLineByLineOnLongTexts) {
    // The lone "\xC2" and "\xE2" start the longer breaks and spaces without completing them, and
    // must be kept as content.
    static const char* parts[] = {" ", "\t", "\n", "\r", "\r\n", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                  "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80", "\xE2\x80\xAF", "x", "word", "\xC2",
                                  "\xE2", "\xE2\x82\xAC", "\xC3\xA9", "#"};
    std::mt19937 rng(17);
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        for (auto k = rng() % 60; k > 0; --k) {
            switch (rng() % 8) {
            // Runs of up to 79 bytes can cover a whole 64-byte block.
            case 0: s.append(rng() % 80, ' '); break;
            case 1: s.append(rng() % 80, 'y'); break;
            default: s += parts[rng() % std::size(parts)];
            }
        }
        std::string expected = tidyLineByLine(s);
        for (bool avx2 : {true, false}) {
            std::string got = s;
            // Tidying works in place, so each of the two forms gets its own copy of the input.
            converter::tidyLines(got, avx2);
            ASSERT_EQ(convtest::visible(got), convtest::visible(expected)) << avx2 << " " << convtest::visible(s);
        }
    }
}

TEST(Entities, OnePassReplacementsMatchRowByRow) {
    static const char* parts[] = {"&", "amp;", "AMP;", "quot;", "apos;", "nbsp;", "NbSp;", "pound;", "#65;",
                                  "lt;", "x", ";", "&amp;", "&#", " "};
    std::mt19937 rng(13);
    for (int i = 0; i < 50000; ++i) {
        std::string s;
        for (auto k = rng() % 10; k > 0; --k) s += parts[rng() % std::size(parts)];
        std::string expected = convtest::quickRowByRow(s);
        // The test looks at the replaced text, not the input: "&amp;#65;" first becomes "&#65;",
        // which then has to be decoded to "A".
        if (expected.find("&#") != std::string::npos) expected = CorvMarkdownParser::gtm_stringByUnescapingFromHTML(expected);
        ASSERT_EQ(CorvMarkdownParser::unescapeEntities(s), expected) << s;
    }
}

}  // namespace
