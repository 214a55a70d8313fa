// The fast paths against plain reference forms: the one-pass tag substitutions against the
// rows applied one after another, the bulk text extraction against the byte-at-a-time one,
// and the insertion buffer against a plain string.
#include "tests/converter/ConverterTestSupport.h"
#include "tests/converter/RowByRow.h"

#include "converter/ParserInternal.h"
#include "platform/Encoding.h"
#include "platform/Files.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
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

std::size_t firstDifference(std::string_view a, std::string_view b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

// Large outputs are sized from how much the first part of the page grew: pages whose growth
// changes along the way (little then much, much then little, in turns) must come out whole
// whether that estimate was too small or too large.
TEST_F(EquivalenceTest, LargePagesThatGrowUnevenlyKeepEveryByte) {
    struct Section {
        const char* piece;
        std::size_t bytes;
    };
    const std::vector<std::vector<Section>> shapes = {
        {{"plain text ", 2'000'000}, {"<blockquote>x</blockquote>", 2'500'000}},
        {{"<hr><p>", 2'000'000}, {"plain text ", 2'500'000}},
        {{"a <em>b</em> ", 1'000'000}, {"<h1>", 1'200'000}, {"text ", 1'200'000}, {"<blockquote", 1'200'000}},
    };
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        std::string page;
        for (const Section& section : shapes[k]) {
            for (std::size_t end = page.size() + section.bytes; page.size() < end;) page += section.piece;
        }
        std::string fast = converter::applyTagSubstitutions(page), rows = convtest::substituteRowByRow(page);
        ASSERT_TRUE(fast == rows) << "shape " << k << ": first difference at byte " << firstDifference(fast, rows);
    }

    // Insertions at growing points, small ones first and large ones later, and the reverse.
    for (bool largeFirst : {false, true}) {
        std::string original(5'000'000, 'x');
        for (std::size_t i = 0; i < original.size(); i += 97) original[i] = static_cast<char>('a' + i % 26);
        auto p = convtest::parserFor(original);
        std::string model;
        std::size_t from = 0, shift = 0;
        for (std::size_t point = 50; point < original.size(); point += 100) {
            bool late = point > original.size() / 2;
            std::string text(late != largeFirst ? 60 : 1, static_cast<char>('A' + point % 26));
            p->insertIntoData(text, static_cast<std::int64_t>(point + shift));
            model.append(original, from, point - from).append(text);
            from = point;
            shift += text.size();
        }
        model.append(original, from, std::string::npos);
        ASSERT_EQ(p->l, model.size());
        ASSERT_TRUE(p->bytes() == model) << (largeFirst ? "large insertions first" : "small insertions first")
                                         << ": first difference at byte " << firstDifference(p->bytes(), model);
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

}  // namespace
