// The fast paths against plain reference forms: the one-pass tag substitutions against the
// rows applied one after another, the bulk text extraction against the byte-at-a-time one,
// and the insertion buffer against a plain string.
#include "tests/converter/ConverterTestSupport.h"
#include "tests/converter/RowByRow.h"

#include "converter/ParserInternal.h"
#include "platform/Encoding.h"
#include "platform/Files.h"
#include "tests/support/TestEnvironment.h"

#include <cstring>
#include <filesystem>
#include <random>

namespace {

// Random pages made of the pieces the passes care about.
std::string randomPage(std::mt19937& rng, std::size_t pieces) {
    static const char* parts[] = {
        "<", ">", "</", "<!--", "-->", "--", "-", "/", "<p", "<P>", "<br>", "<br />", "<BR />", "</li>", "<li",
        "<LI>", "<em>", "</EM>", "<strong>", "</strong>", "<h1", "<H7>", "</h3", "<hr/>", "<blockquote", "</td>",
        "</TR>", "<div", "<a ", "<a\thref=u>", "<a href=\"x y\">", "</a>", "</a ", "<img src=i.png alt=\"A\">",
        "<img ", "alt=", "src=", "href=", "zref=", "\"", "'", "<script>", "</script>", "<style>", "</style>",
        "<ul>", "<ol>", "<nav>", "</nav>", "< nav ", "<header>", "</header>", "<footer ", "</footer>", "[", "]",
        "(", ")", " ", "  ", "\t", "\n", "\r\n", "x", "text", "\xC3\xA9", "&amp;", "&#65;", "<frame src=f>",
        "<base href=\"http://b.example/d/\">", "<!DOCTYPE", "img", "<area href=m>",
    };
    std::uniform_int_distribution<std::size_t> pick(0, std::size(parts) - 1);
    std::string page;
    for (std::size_t i = 0; i < pieces; ++i) page += parts[pick(rng)];
    return page;
}

std::vector<std::string> corpusSample(std::size_t maxPages) {
    std::vector<std::string> pages;
    std::string dir = testsupport::corpusPagesDir();
    if (dir.empty()) return pages;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (std::size_t i = 0; i < files.size() && pages.size() < maxPages; i += 3) {
        if (auto bytes = platform::files::readFile(files[i].string())) pages.push_back(std::move(*bytes));
    }
    return pages;
}

class EquivalenceTest : public convtest::ConverterTest {
protected:
    struct Conversion {
        std::string rewritten, extracted, markdown;
        bool insideBrackets, scriptOrComment;
        bool operator==(const Conversion&) const = default;
    };
    // The whole conversion, once with the bulk paths and once with the plain forms.
    static std::pair<Conversion, Conversion> bothConversions(const std::string& page) {
        Conversion c[2];
        for (int plain = 0; plain < 2; ++plain) {
            converter::Options options = convtest::currentOptions();
            options.plainForms = plain != 0;
            auto p = convtest::parserFor(page, 4, options);
            p->preProcessForMarkdown();
            c[plain].rewritten = std::string(p->bytes());
            c[plain].extracted = p->getTextContent();
            c[plain].insideBrackets = p->insideBrackets;
            c[plain].scriptOrComment = p->isScriptOrComment;
            c[plain].markdown = p->getPostProcessedTextContent();
        }
        return {c[0], c[1]};
    }
};

TEST_F(EquivalenceTest, SubstitutionsInOnePassMatchRowByRow) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string page = randomPage(rng, 40);
        ASSERT_EQ(converter::applyTagSubstitutions(page), convtest::substituteRowByRow(page)) << convtest::visible(page);
    }
    for (const auto& page : corpusSample(20)) {
        ASSERT_EQ(converter::applyTagSubstitutions(page), convtest::substituteRowByRow(page));
    }
}

TEST_F(EquivalenceTest, BulkPathsMatchThePlainForms) {
    const char* keys[] = {"parserContentOnlyParas", "parserContentConsolidateWhitespace", "parserContentIgnoreNav",
                          "parserContentIgnoreHeader"};
    std::mt19937 rng(11);
    for (int combo = 0; combo < 16; ++combo) {
        for (int k = 0; k < 4; ++k) set(keys[k], (combo >> k) & 1);
        for (int i = 0; i < 300; ++i) {
            std::string page = randomPage(rng, 60);
            auto [bulk, plain] = bothConversions(page);
            ASSERT_TRUE(bulk == plain) << "settings " << combo << ": " << convtest::visible(page);
        }
    }
    platform::Settings::standard().clearOverrides();
    set("parserContentIgnoreNav", true);
    set("parserContentIgnoreHeader", true);
    for (const auto& page : corpusSample(12)) {
        auto [bulk, plain] = bothConversions(page);
        ASSERT_TRUE(bulk == plain);
    }
}

// Inside tags, scripts and comments the bulk scan passes over a "-" or "/" that the next byte
// shows cannot start anything; pages dense in them, in every position, check that it stops
// wherever the recognisers could move.
TEST_F(EquivalenceTest, HyphensAndSlashesInsideTagsAndScripts) {
    static const char* parts[] = {
        "-", "--", "---", "/", "//", "/s", "/S", "/st", "/sc", "-/", "/-", "->", "-->", "--->", "/>", "</", "<",
        ">", "<!--", "<!-->", "<!---->", "<!--->", "<script>", "</script>", "</SCRIPT ", "<style>", "</style>",
        "</Style>", "<a href=/-/x>", "<p class=a-b/c ", "<img src=//h/i-s.png alt=a-/b>", "x", " ", "s", "S",
        "t", "cript>", "tyle>", "//script>", "//style ", "--->", "<li>", "</a>", "<nav>", "</nav>", "<header>",
        "</footer>",
    };
    const char* keys[] = {"parserContentIgnoreNav", "parserContentIgnoreHeader", "parserContentConsolidateWhitespace"};
    std::mt19937 rng(13);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(parts) - 1);
    for (int combo = 0; combo < 8; ++combo) {
        for (int k = 0; k < 3; ++k) set(keys[k], (combo >> k) & 1);
        for (int i = 0; i < 400; ++i) {
            std::string page;
            for (int k = 0; k < 80; ++k) page += parts[pick(rng)];
            auto [bulk, plain] = bothConversions(page);
            ASSERT_TRUE(bulk == plain) << "settings " << combo << ": " << convtest::visible(page);
        }
    }
}

// The bulk scans read the page in blocks of 64 bytes and windows of 512: every piece that
// moves the recognisers, starting on either side of those edges, in text, in a tag, in a script
// and in a comment, and as the page's last bytes.
TEST_F(EquivalenceTest, PiecesAcrossBlockEdges) {
    static const char* openings[] = {"<p>", "<p class=", "<script>", "<!-- "};
    static const char* pieces[] = {"<!--x-->", "-->", "--", "</script>", "</style>", "//", "/s", "<a href=u>t</a>",
                                   "<li>", "<", ">", "-", "/"};
    for (const char* opening : openings) {
        for (const char* piece : pieces) {
            for (std::size_t edge : {std::size_t(64), std::size_t(512), std::size_t(576)}) {
                for (std::size_t before = 0; before < 4; ++before) {
                    std::string page = opening;
                    page.append(edge - before - page.size(), 'x');
                    page += piece;
                    for (bool last : {false, true}) {
                        std::string whole = last ? page : page + std::string(600, 'y') + "<b>z</b>";
                        auto [bulk, plain] = bothConversions(whole);
                        ASSERT_TRUE(bulk == plain) << convtest::visible(whole);
                    }
                }
            }
        }
    }
}

TEST_F(EquivalenceTest, InsertionBufferMatchesAPlainString) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        std::string model(static_cast<std::size_t>(rng() % 200 + 1), 'x');
        for (char& c : model) c = static_cast<char>('a' + rng() % 26);
        auto p = convtest::parserFor(model);
        p->reset();
        for (int op = 0; op < 40; ++op) {
            switch (rng() % 3) {
            case 0:  // read a few bytes
                for (int k = rng() % 8; k > 0; --k) {
                    if (p->counter >= model.size()) break;
                    ASSERT_EQ(p->getNextByte(), 1);
                    ASSERT_EQ(static_cast<char>(p->aBuffer), model[p->counter - 1]);
                }
                break;
            case 1: {  // insert, mostly ahead of earlier insertions, sometimes behind them
                std::string text(rng() % 5 + 1, static_cast<char>('A' + rng() % 26));
                std::size_t point = rng() % (model.size() + 2);
                std::uint64_t before = p->counter;
                p->insertIntoData(text, static_cast<std::int32_t>(point));
                if (point < model.size()) {
                    model.insert(point, text);
                    ASSERT_EQ(p->counter, before + text.size());
                } else {
                    ASSERT_EQ(p->counter, before);
                }
                break;
            }
            default:  // move the cursor back
                p->counter = rng() % (model.size() + 1);
                break;
            }
            ASSERT_EQ(p->l, model.size());
        }
        ASSERT_EQ(p->bytes(), model);
    }
}

}  // namespace

namespace {

TEST(Utf8Validation, AgreesWithThePlatform) {
    std::mt19937 rng(9);
    static const unsigned char bytes[] = {'a', '<', 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xA0, 0xED, 0x9F,
                                          0xEF, 0xF0, 0x90, 0xF4, 0x8F, 0xF5, 0xFF};
    for (int i = 0; i < 100000; ++i) {
        std::string s;
        for (auto k = rng() % 24; k > 0; --k) {
            if (rng() % 3 == 0) {
                s.append(std::string(rng() % 20, 'x'));
            } else {
                s += static_cast<char>(bytes[rng() % std::size(bytes)]);
            }
        }
        ASSERT_EQ(converter::validUTF8(s), platform::isValidUTF8(s)) << convtest::visible(s);
    }
}

// Both vector forms of the extraction's masks against their definition, on blocks dense in
// the bytes they look for (the 65th byte decides bit 63's stops).
TEST(ExtractionMasks, BothFormsMatchTheDefinition) {
    static const unsigned char alphabet[] = {'<', '>', '-', '/', 's', 'S', 'x', '!', 0x80, 0xFF};
    std::mt19937 rng(23);
    unsigned char block[65];
    for (int round = 0; round < 20000; ++round) {
        for (unsigned char& b : block) b = alphabet[rng() % std::size(alphabet)];
        std::uint64_t angles = 0, stops = 0;
        for (int i = 0; i < 64; ++i) {
            const unsigned char b = block[i], next = block[i + 1];
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (b == '<' || b == '>') angles |= bit;
            if (b == '<' || b == '>' || (b == '-' && next == '-') || (b == '/' && (next == '/' || next == 's' || next == 'S'))) stops |= bit;
        }
        for (bool avx2 : {false, true}) {
            converter::ExtractionMasks m = converter::extractionMasks(block, avx2);
            ASSERT_EQ(m.angles, angles) << avx2;
            ASSERT_EQ(m.stops, stops) << avx2;
        }
    }
}

// Addresses and link texts of a valid page skip the full UTF-8 check; one cut inside a
// character by its length limit (at every byte of a character of two, three and four bytes)
// must still come out as valid text.
TEST(Utf8Validation, PiecesCutByTheirLimitsStayValidText) {
    for (const char* ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        for (std::size_t shift = 0; shift < 4; ++shift) {
            std::string text(shift, 'x'), address(shift, 'y');
            while (text.size() < 1600) text += ch;
            while (address.size() < 1100) address += ch;
            std::string page = "<p>before</p><a href=\"" + address + "\">" + text + "</a><img src=\"" + address +
                               "\" alt=\"" + text + "\"><p>after \xC3\xA9</p>";
            auto md = converter::convertToMarkdown(page, 4, converter::Options{});
            ASSERT_TRUE(md.has_value());
            EXPECT_TRUE(platform::isValidUTF8(*md)) << std::strlen(ch) << " " << shift;
            EXPECT_NE(md->find("after \xC3\xA9"), std::string::npos);
        }
    }
}

// Long texts take the block-wise check: every awkward sequence at every offset around the
// block edges (31 to 33, 63 to 65, at the very end), in ASCII and in other multi-byte text.
TEST(Utf8Validation, BlockWiseCheckAgreesAtEveryOffset) {
    static const char* pieces[] = {
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "\xEF\xBF\xBF",
        "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF", "\x80", "\xBF\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x98",
        "\xE2\x82\xAC\x80", "\xC3\xA9\xA9",
    };
    const std::string fills[] = {std::string(70, 'a'), [] {
                                     std::string t;
                                     while (t.size() < 70) t += "\xD0\x96";
                                     return t;
                                 }()};
    for (const std::string& fill : fills) {
        for (const char* piece : pieces) {
            for (std::size_t at = 0; at <= 66; ++at) {
                for (std::size_t total : {std::size_t(64), std::size_t(96), std::size_t(130)}) {
                    std::string s = fill.substr(0, std::min(at, fill.size()));
                    while (s.size() < at) s += 'a';
                    s += piece;
                    std::string rest = fill + fill;
                    if (s.size() < total) s += rest.substr(0, total - s.size());
                    // Pad with ASCII to the length so a multi-byte fill is not cut.
                    bool expected = platform::isValidUTF8(s);
                    ASSERT_EQ(converter::validUTF8(s), expected) << convtest::visible(s);
                    ASSERT_EQ(converter::validUTF8Scalar(s), expected) << convtest::visible(s);
                    std::string cut = s.substr(0, at + std::strlen(piece));
                    cut.insert(0, 64, 'b');
                    ASSERT_EQ(converter::validUTF8(cut), platform::isValidUTF8(cut)) << convtest::visible(cut);
                }
            }
        }
    }
    std::mt19937 rng(21);
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        while (s.size() < 200) s += pieces[rng() % std::size(pieces)] + std::string(rng() % 40, 'x');
        s.resize(64 + rng() % 136);
        ASSERT_EQ(converter::validUTF8(s), platform::isValidUTF8(s)) << convtest::visible(s);
    }
}

}  // namespace
