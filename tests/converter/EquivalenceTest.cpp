// The fast paths against plain reference forms: the one-pass tag substitutions against the
// rows applied one after another, the bulk text extraction against the byte-at-a-time one,
// and the insertion buffer against a plain string.
#include "tests/converter/ConverterTestSupport.h"
#include "tests/converter/RowByRow.h"

#include "converter/ParserInternal.h"
#include "converter/Recognisers.h"
#include "converter/ScanHelpers.h"
#include "platform/Encoding.h"
#include "platform/Files.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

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
        "<base href=\"http://b.example/d/\">", "<!DOCTYPE", "img", "<area href=m>", "<link rel=s>", "<lim", "<navy>",
        "<headers ", "</footer\n",
    };
    std::uniform_int_distribution<std::size_t> pick(0, std::size(parts) - 1);
    std::string page;
    for (std::size_t i = 0; i < pieces; ++i) page += parts[pick(rng)];
    return page;
}

std::vector<std::string> corpusSample(std::size_t maxPages) {
    std::vector<std::string> pages;
    std::string dir = testsupport::corpusPagesDir();
    // Without a corpus directory the sample is empty, and the loops over it pass with nothing
    // compared.
    if (dir.empty()) return pages;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
    // The directory iterator gives files in no fixed order; sorting makes the sample the same on
    // each run.
    std::sort(files.begin(), files.end());
    // Takes files 0, 3, 6 and so on to spread the sample over the corpus. A file that can't be
    // read is skipped without counting towards maxPages, so a later one takes its place.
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
    // The whole conversion, once with the bulk paths and once with the plain forms; with
    // `address`, that is the page's base address, as a loaded page gets it.
    static std::pair<Conversion, Conversion> bothConversions(const std::string& page, const char* address = nullptr) {
        Conversion c[2];
        for (int plain = 0; plain < 2; ++plain) {
            converter::Options options = convtest::currentOptions();
            options.plainForms = plain != 0;
            auto p = convtest::parserFor(page, 4, options);
            if (address) p->codebase = platform::Url::parse(address);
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
        const std::string rows = convtest::substituteRowByRow(page);
        ASSERT_EQ(converter::applyTagSubstitutions(page), rows);
        ASSERT_EQ(converter::applyTagSubstitutions(page, false), rows);
    }

    // Search texts are compared without regard to the case of their letters only: the bytes
    // that differ from a space, "/", ">" or a digit by the case bit alone ("\x00", "\x0F",
    // "\x1E", "\x11") must not match them. Pages long enough to cross many 64-byte blocks,
    // each also cut at every length near its end, where fewer than sixteen bytes follow a "<".
    using namespace std::string_view_literals;
    static const std::string_view tricky[] = {
        "<br\x00\x0F>"sv, "<BR />"sv, "<bR\x00/>"sv, "<Br \x0F>"sv, "<br\x1E"sv, "<br"sv, "<h\x11"sv, "</h\x11"sv,
        "<H1"sv, "</H7"sv, "<\x0Fli>"sv, "</LI\x1E"sv, "</li>"sv, "</BlockQuote"sv, "</blockquot"sv,
        "<blockquote\x00"sv, "<STRONG>"sv, "</sTrong\x1E"sv, "<em\x1E"sv, "<EM>"sv, "</td\x1E"sv, "</tR>"sv,
        "</TD>"sv, "<Hr"sv, "<P"sv, "<DIV"sv, "<di\x16"sv, "x"sv, "xxxxxxxxxxxxxxx"sv, "<"sv, "\xC3\xA9"sv,
        "\x3C\x1C"sv,
    };
    std::uniform_int_distribution<std::size_t> pickTricky(0, std::size(tricky) - 1);
    for (int i = 0; i < 300; ++i) {
        std::string page;
        for (int piece = 0, pieces = i < 20 ? 1200 : 30; piece < pieces; ++piece) {
            page += tricky[pickTricky(rng)];
        }
        for (std::size_t cut = page.size() > 40 ? page.size() - 40 : 0; cut <= page.size(); ++cut) {
            std::string part = page.substr(0, cut);
            const std::string rows = convtest::substituteRowByRow(part);
            for (bool widest : {true, false}) {
                ASSERT_TRUE(converter::applyTagSubstitutions(part, widest) == rows)
                    << "page " << i << " cut at " << cut << (widest ? "" : ", sixteen bytes at a time") << ": "
                    << convtest::visible(part.substr(cut > 80 ? cut - 80 : 0));
            }
        }
    }
}

TEST_F(EquivalenceTest, BulkPathsMatchThePlainForms) {
    const char* keys[] = {"parserContentOnlyParas", "parserContentConsolidateWhitespace", "parserContentIgnoreNav",
                          "parserContentIgnoreHeader"};
    std::mt19937 rng(11);
    for (int combo = 0; combo < 16; ++combo) {
        // Bit k of combo switches keys[k]. Combo 5, binary 0101, turns on keys 0 and 2,
        // parserContentOnlyParas and parserContentIgnoreNav; the number in a failure message can
        // be read back the same way.
        for (int k = 0; k < 4; ++k) set(keys[k], (combo >> k) & 1);
        for (int i = 0; i < 300; ++i) {
            std::string page = randomPage(rng, 60);
            auto [bulk, plain] = bothConversions(page);
            ASSERT_TRUE(bulk == plain) << "settings " << combo << ": " << convtest::visible(page);
        }
    }
    // The last round, combo 15, switched all four settings on. They are cleared before the corpus
    // pages, and ahead of the two calls below, which would otherwise be undone.
    platform::Settings::standard().clearOverrides();
    set("parserContentIgnoreNav", true);
    set("parserContentIgnoreHeader", true);
    for (const auto& page : corpusSample(12)) {
        auto [bulk, plain] = bothConversions(page);
        ASSERT_TRUE(bulk == plain);
    }
}

// Links of every shape against the base addresses pages get: a local file's address, a web
// page's, and bases the quick targets leave to the full resolution.
TEST_F(EquivalenceTest, LinksAgainstAPageAddressMatchThePlainForms) {
    static const char* parts[] = {
        "<a href=", "<a href=\"", "\">", ">", "</a>", "<img src=", " alt=x>", "<frame src=", "<area href=",
        "x", "p.html", "/", "//", "h.example", ".", "..", "./", "../", "?", "#", "q=1&amp;r=2", "%41", "%2E",
        "%", ":", "a:b", "@", " ", "\xC3\xA9", "mailto:m@h", "http://h/", "text", "<p>", "\n",
    };
    const char* addresses[] = {"file:///work/pages/page.html", "file:///work/pages/page.html?v=1#top", "file:///",
                               "http://h.example/d/p?q#f", "HTTP://H.example", "file:///d/./e/p.html"};
    std::mt19937 rng(29);
    for (const char* address : addresses) {
        for (int i = 0; i < 300; ++i) {
            std::string page;
            for (int k = 0; k < 50; ++k) page += parts[rng() % std::size(parts)];
            auto [bulk, plain] = bothConversions(page, address);
            ASSERT_TRUE(bulk == plain) << address << ": " << convtest::visible(page);
        }
    }
    for (const auto& page : corpusSample(12)) {
        auto [bulk, plain] = bothConversions(page, addresses[0]);
        ASSERT_TRUE(bulk == plain);
    }
}

// Inside tags, scripts and comments the bulk scan passes over a "-" or "/" that the next byte
// shows cannot start anything; pages dense in them, in every position, check that it stops
// wherever the recognisers could move.
TEST_F(EquivalenceTest, HyphensAndSlashesInsideTagsAndScripts) {
    // Beginnings and endings are kept apart so that markers also form across pieces: "-" and "->"
    // give "-->", and "</", "S" and "tyle>" give "</Style>".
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
        // Three bits give eight combinations, each with 400 pages of 80 pieces.
        for (int k = 0; k < 3; ++k) set(keys[k], (combo >> k) & 1);
        for (int i = 0; i < 400; ++i) {
            std::string page;
            for (int k = 0; k < 80; ++k) page += parts[pick(rng)];
            auto [bulk, plain] = bothConversions(page);
            ASSERT_TRUE(bulk == plain) << "settings " << combo << ": " << convtest::visible(page);
        }
    }
}

// The bulk scans read the page in blocks of 64 bytes and windows of 2048: every piece that
// moves the recognisers, starting on either side of those edges, in text, in a tag, in a script
// and in a comment, and as the page's last bytes.
TEST_F(EquivalenceTest, PiecesAcrossBlockEdges) {
    static const char* openings[] = {"<p>", "<p class=", "<script>", "<!-- "};
    static const char* pieces[] = {"<!--x-->", "-->", "--", "</script>", "</style>", "//", "/s", "<a href=u>t</a>",
                                   "<li>", "<", ">", "-", "/"};
    for (const char* opening : openings) {
        for (const char* piece : pieces) {
            for (std::size_t edge : {std::size_t(64), std::size_t(512), std::size_t(2048), std::size_t(2112)}) {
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
    // Pages dense in tags and stops that end anywhere in the two blocks around a window's end,
    // after a full window (what one window leaves behind must not show in the next).
    const std::string dense = "<p class=a--b>t</p>//<i>-</i>";
    for (std::size_t length = 4096 - 70; length < 4096 + 130; ++length) {
        std::string page;
        while (page.size() < length) page += dense;
        page.resize(length);
        auto [bulk, plain] = bothConversions(page);
        ASSERT_TRUE(bulk == plain) << "length " << length;
    }
}

// Anchors are passed over inside the text loop when their content holds no bracket and their end
// is a plain "</a>"; every other form goes the general way. Each form, after text that leaves the
// link-bracket flag either way and before text, another anchor or the page's end.
TEST_F(EquivalenceTest, AnchorsInAndOutOfTheTextLoop) {
    static const char* anchors[] = {
        "<a href=u>t</a>", "<a name=n>t</a>", "<A HREF=u>t</A>", "<a\thref=u>t</a>", "<a href=u></a>",
        "<a href=u>t</a >", "<a href=u>t</ab>", "<a href=u>t</abbr>", "<a href=u>t</a", "<a href=u>t</",
        "<a href=u>[t]</a>", "<a href=u>x (y</a>", "<a href=u>x ]y</a>", "<a href=u>t)</a>", "<a href=u><b>t</b></a>",
        "<a href=u>t<br></a>", "<a href=u>t</b>s</a>", "<a href=u>t<li>s</a>", "<a href=u>t<ol>s</a>",
        "<a href=u>t</nav></a>", "<a href=u>t</li></a>", "<a href=u>t</script></a>",
        "<a href=u>t<!-- c --></a>", "<a href=u>a > b</a>", "<a href=\"(x\">t</a>", "<a href=u <a href=v>t</a>",
        "<a href=u>t</a></a>", "<a href=u>t<a href=v>s</a>", "<a href=u>t</a><a href=v>s</a>", "<a>t</a>",
        "<a href=u>t</a><li>", "<abbr>t</abbr>", "<a href=u>t</footer></a>",
    };
    static const char* before[] = {"", "x ", "[x ", "(x ", "[x] ", "x) ", "<p>", "<ol><li>", "<nav>", "<header>"};
    static const char* after[] = {"", " y", "]", "<p>z</p>", "<a href=w>v</a>", "</nav> y", "</header> y"};
    const char* keys[] = {"parserContentIgnoreNav", "parserContentIgnoreHeader"};
    for (int combo = 0; combo < 4; ++combo) {
        for (int k = 0; k < 2; ++k) set(keys[k], (combo >> k) & 1);
        for (const char* a : anchors) {
            for (const char* b : before) {
                for (const char* z : after) {
                    const std::string page = std::string(b) + a + z;
                    auto [bulk, plain] = bothConversions(page);
                    ASSERT_TRUE(bulk == plain) << "settings " << combo << ": " << convtest::visible(page);
                }
            }
        }
    }
}

// The tag walks (the base-address search at construction, the link walk, the search for the end
// of a script) pass over whole runs of tags in bulk; after construction and after every address
// the cursor must stand exactly where the byte-at-a-time walk leaves it. Pieces are long enough
// that the bulk blocks see every kind of tag start, at every offset within a block.
TEST_F(EquivalenceTest, TagWalksMatchThePlainForms) {
    static const char* parts[] = {
        "<", "<<", "< ", "<b>", "<br>", "<B", "<ba", "<base", "<base href=\"http://h.example/d/\">", "<bx", "<a",
        "<a href=l>", "<A HREF='q r'>", "</a>", "<area href=m>", "<s", "<sc", "<s ", "<sf", "<si", "<span>",
        "<script>", "</script>", "</SCRIPT>", "</s", "</st", "</ script>", "<f", "<fr", "<f ", "<fi", "<frame src=f>",
        "<i", "<im", "<img src=i.png alt=\"x\">", "<i>", "<iframe", "<!--", "-->", "<!-->", "<!DOCTYPE", "<!<",
        "<!", ">", "<>", "-", "/", "//", "x", "text ", "\n", "if (a<b) c=d/e;", "\"", "'", "=", "href=",
        "<IMG SRC=u>", "<SCRIPT>", "<FRAME SRC=g>", "<BASE HREF=//h.example/>", "<Sc", "<Fi", "<iM",
        "<a title=x<y href=t>", "<a title=a>b href=t>", "<A ZREF=z>", "<a zref=q>", "<a class=Hz href=h>",
        // letter runs inside the tags of a link text, where "a", "i", "img" and "/a" are looked for
        "<b ", "<u title=", "ai", "ia", "a/", "i/", "aimg", "iimg", "aa", "ii", "a\t", "a ", "Ia", "aI", "iM",
        "a\n", "a\r", "iI", "im", "mi", "/A", "//a", "/i", "/", "Aa",
    };
    std::mt19937 rng(17);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(parts) - 1);
    struct Step {
        std::string address, text;
        bool image, frame, insideBrackets, scriptOrComment;
        std::uint64_t counter;
        std::int64_t lastTagPassed;
        unsigned char cursor;
        bool operator==(const Step&) const = default;
    };
    auto state = [](const converter::CorvMarkdownParser& p, std::string address, std::string text) {
        return Step{std::move(address), std::move(text), p.lastWasImg, p.lastWasFrame, p.insideBrackets,
                    p.isScriptOrComment, p.counter, p.lastTagPassed, p.aBuffer};
    };
    for (int i = 0; i < 1500; ++i) {
        std::string page;
        for (int k = 0, pieces = 20 + static_cast<int>(rng() % 200); k < pieces; ++k) page += parts[pick(rng)];
        std::vector<Step> walks[2];
        std::optional<std::string> bases[2];
        for (int plain = 0; plain < 2; ++plain) {
            converter::Options options = convtest::currentOptions();
            options.plainForms = plain != 0;
            auto p = convtest::parserFor(page, 4, options);
            if (p->getBaseHref()) bases[plain] = p->getBaseHref()->absoluteString();
            walks[plain].push_back(state(*p, "", ""));
            while (auto address = p->getNextHref(true, false)) {
                walks[plain].push_back(state(*p, *address, ""));
                walks[plain].push_back(state(*p, "", p->getLinkText().value_or("(none)")));
            }
            walks[plain].push_back(state(*p, "", ""));
        }
        ASSERT_EQ(bases[0], bases[1]) << convtest::visible(page);
        ASSERT_EQ(walks[0].size(), walks[1].size()) << convtest::visible(page);
        for (std::size_t k = 0; k < walks[0].size(); ++k) {
            ASSERT_TRUE(walks[0][k] == walks[1][k]) << "step " << k << ": " << convtest::visible(page);
        }
    }
}

// Ordered list markers with many digits make the text longer than the page itself (" 12345. "
// from "<li>"): the output grows past the size planned from the page, in both forms, and around
// short runs of text near the page's end.
TEST_F(EquivalenceTest, ListMarkersLongerThanTheirTagsKeepEveryByte) {
    for (const std::string tail : {"", "x", "end of the list, longer than one block of text"}) {
        std::string page = "<ol>";
        std::string expected = " ";
        for (int item = 1; item <= 30000; ++item) {
            page += "<li>";
            expected += " " + std::to_string(item) + ". ";
            if (item % 7000 == 0) {
                page += "ab";
                expected += "ab";
            }
        }
        page += tail;
        expected += tail;
        for (bool plain : {false, true}) {
            converter::Options options = convtest::currentOptions();
            options.plainForms = plain;
            auto p = convtest::parserFor(page, 4, options);
            p->preProcessForMarkdown();
            ASSERT_GT(expected.size(), p->bytes().size());
            EXPECT_EQ(p->getTextContent(), expected) << "plain form " << plain << ", tail \"" << tail << "\"";
        }
    }
}

// Runs the same random steps on the parser and on a std::string. Length is compared after each
// step, and the whole content once at the end of a round, after 40 steps have piled up.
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
                    // At the end of the data getNextByte returns 0, so reading stops before the
                    // assertion that expects 1. The break leaves the inner loop, not the switch.
                    if (p->counter >= model.size()) break;
                    ASSERT_EQ(p->getNextByte(), 1);
                    // The cursor has already moved past the byte just read, so that byte sits at
                    // counter - 1.
                    ASSERT_EQ(static_cast<char>(p->aBuffer), model[p->counter - 1]);
                }
                break;
            case 1: {  // insert, mostly ahead of earlier insertions, sometimes behind them
                // Inserted text is one to five copies of a capital letter, while the starting text
                // is lower case, so insertions stand out when a comparison fails.
                std::string text(rng() % 5 + 1, static_cast<char>('A' + rng() % 26));
                // Points run from 0 to the length plus one. The last two values, the length and
                // the one after it, are there to be refused.
                std::size_t point = rng() % (model.size() + 2);
                std::uint64_t before = p->counter;
                p->insertIntoData(text, static_cast<std::int32_t>(point));
                if (point < model.size()) {
                    model.insert(point, text);
                    // An accepted insertion moves the cursor on by its length wherever the point
                    // lies: with the cursor at 3, four bytes inserted at 10 put it at 7. A refused
                    // one leaves it alone.
                    ASSERT_EQ(p->counter, before + text.size());
                } else {
                    ASSERT_EQ(p->counter, before);
                }
                break;
            }
            default:  // move the cursor back
                // Any offset from 0 up to the length can come up. At the length itself the next
                // read step ends at once.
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

    // Insertions at growing points, small ones first and large ones later, and the reverse, on a
    // page sized at checkpoints and on one sized once from its first part.
    for (auto [bytes, largeFirst] : {std::pair{5'000'000, false}, std::pair{5'000'000, true},
                                     std::pair{1'000'000, false}, std::pair{1'000'000, true}}) {
        std::string original(static_cast<std::size_t>(bytes), 'x');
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
        ASSERT_TRUE(p->bytes() == model) << bytes << " bytes, "
                                         << (largeFirst ? "large insertions first" : "small insertions first")
                                         << ": first difference at byte " << firstDifference(p->bytes(), model);
    }
}

}  // namespace

namespace {

TEST(Utf8Validation, AgreesWithThePlatform) {
    std::mt19937 rng(9);
    // Bytes near the borders of what UTF-8 allows, so that random neighbours give sequences just
    // inside and just outside it: 0xE0 0xA0 0x80 is valid, while 0xE0 0x80 0x80 is an overlong
    // form and is not.
    static const unsigned char bytes[] = {'a', '<', 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xA0, 0xED, 0x9F,
                                          0xEF, 0xF0, 0x90, 0xF4, 0x8F, 0xF5, 0xFF};
    for (int i = 0; i < 100000; ++i) {
        std::string s;
        for (auto k = rng() % 24; k > 0; --k) {
            if (rng() % 3 == 0) {
                // Runs of up to 19 ASCII bytes put the other bytes at changing offsets, which
                // matters to a check that steps over plain text in blocks.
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
    // With the bytes one bit away from "<", ">", "s" and "S" ("=", "?", "|", "3", "c"), which a
    // comparison under a bit mask must not take for them.
    static const unsigned char alphabet[] = {'<', '>', '-', '/', 's', 'S', 'x', '!', 0x80, 0xFF,
                                             '=', '?', '|', '3', 'c', 0x1C, 0x1E};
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

// The recogniser tables the build made, for each combination of the settings, against the
// automaton built from the patterns here: every transition, its marks and completed rows, the
// state after a comment opening, and the pair table.
TEST(RecogniserTables, MatchTheAutomatonBuiltFromThePatterns) {
    namespace r = converter::recognisers;
    for (int combination = 0; combination < 4; ++combination) {
        const bool ignoreNav = (combination & 1) != 0, ignoreHeader = (combination & 2) != 0;
        const r::Automaton built = r::buildAutomaton(ignoreNav, ignoreHeader);
        const r::Tables& made = r::automatonTables(ignoreNav, ignoreHeader);
        ASSERT_EQ(made.states, built.opened.size()) << combination;
        ASSERT_EQ(made.opening, built.opening) << combination;
        for (std::size_t i = 0; i < built.next.size(); ++i) {
            ASSERT_EQ(made.next[i], built.next[i]) << combination << " at " << i;
            ASSERT_EQ(made.completedRows[made.completedIndex[i]], built.completed[i]) << combination << " at " << i;
        }
        for (std::size_t s = 0; s < built.opened.size(); ++s) ASSERT_EQ(made.opened[s], built.opened[s]) << combination;
        for (std::size_t i = 0; i < built.pair.size(); ++i) ASSERT_EQ(made.pair[i], built.pair[i]) << combination << " at " << i;
    }
}

// Addresses and link texts of a valid page skip the full UTF-8 check; one cut inside a
// character by its length limit (at every byte of a character of two, three and four bytes)
// must still come out as valid text.
// The text loop takes "<a " and "<a\t" after text without stepping the automaton: that holds only
// while they complete the anchor opening alone and leave every row idle, in every combination.
TEST(RecogniserTables, AnAnchorOpeningCompletesItsRowAloneAndLeavesEveryRowIdle) {
    namespace r = converter::recognisers;
    for (int combination = 0; combination < 4; ++combination) {
        const r::Tables& t = r::automatonTables((combination & 1) != 0, (combination & 2) != 0);
        for (unsigned char a : {'a', 'A'}) {
            for (unsigned char blank : {' ', '\t'}) {
                const std::uint16_t first = t.next[t.opening * 256u + a];
                ASSERT_EQ(first & (r::kCompletes | r::kAngle), 0) << combination;
                const std::size_t at = (first & r::kState) * 256u + blank;
                EXPECT_EQ(t.next[at], r::kCompletes) << combination << " " << a << int(blank);
                EXPECT_EQ(t.completedRows[t.completedIndex[at]], 1u << r::AnchorStart) << combination;
            }
        }
    }
}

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

namespace {

// The quick look at an address may only claim what the strict parser confirms: an address it
// calls certainly valid parses, with a scheme exactly when it says absolute, and with "." or
// ".." path segments exactly when it says so.
TEST(QuickAddressShape, ClaimsOnlyWhatTheParserConfirms) {
    static const char* parts[] = {"http:", "https://", "//", "/", "a", "Z9", "-", ".", "..", "~", "%41", "%4", "%",
                                  "?", "#", "q=1&r", "@", ":", ":80", "host.example", " ", "\"", "<", "[", "]", "|",
                                  "\xC3\xA9", "!$'()*+,;=", "x:y", "./", "../", "long-segment_name", "0123456789abcdef/", "x.y.z", "..."};
    std::mt19937 rng(23);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(parts) - 1);
    int valid = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string address;
        for (auto k = rng() % 8 + 1; k > 0; --k) address += parts[pick(rng)];
        converter::AddressShape shape = converter::quickAddressShape(address);
        if (!shape.certainlyValid) continue;
        ++valid;
        auto url = platform::Url::parse(address);
        ASSERT_TRUE(url) << address;
        ASSERT_EQ(shape.absolute, url->isAbsolute()) << address;
        ASSERT_EQ(shape.networkPath, !url->isAbsolute() && address.rfind("//", 0) == 0) << address;
        const std::string path = "/" + url->path() + "/";
        const bool dotted = path.find("/./") != std::string::npos || path.find("/../") != std::string::npos;
        ASSERT_EQ(shape.dotSegments, dotted) << address;
    }
    EXPECT_GT(valid, 1000);  // the pieces give the quick look plenty of addresses to accept
}

}  // namespace

// The two forms of the bulk search for tags that a walk's tests reject at once agree for every
// walk and start, on pages dense in tags of every kind the tests look at.
TEST(PlainTagSearch, WideFormAgreesWithTheNarrowOne) {
    if (!converter::scan::cpuHasAvx2()) GTEST_SKIP() << "the processor has no 32-byte form";
    // Mostly tags every walk rejects at once, so that a search goes on for blocks.
    static const char* common[] = {"<p>", "<u ", "x", "text ", "\n", "<<"};
    static const char* rare[] = {"<b", "<ba", "<a ", "<A", "<s", "<sc", "<sf", "<si", "<f", "<fr", "<i",
                                 "<im", "</s", "</a", "<!--", "< "};
    using Walk = converter::ScanHelpers::Walk;
    std::mt19937 rng(31);
    for (int round = 0; round < 400; ++round) {
        std::string page;
        const std::size_t length = 64 + rng() % 400;
        while (page.size() < length) page += rng() % 24 ? common[rng() % std::size(common)] : rare[rng() % std::size(rare)];
        for (Walk walk : {Walk::BaseTag, Walk::Links, Walk::Script}) {
            for (std::size_t from = 0; from < 70; ++from) {
                ASSERT_EQ(converter::ScanHelpers::lastPlainTag(walk, page, from, true),
                          converter::ScanHelpers::lastPlainTag(walk, page, from, false))
                    << static_cast<int>(walk) << " from " << from << ": " << page;
            }
        }
    }
}

// The anchor's address test with its block scans against the byte-at-a-time scan, from every
// start, on every prefix of tricky tags and of random tags dense in the bytes the scan reads.
TEST(UrlAttributeSearch, BlockScanAgreesWithTheBytewiseScan) {
    const auto agree = [](const std::string& s) {
        for (std::size_t len = 0; len <= s.size(); ++len) {
            const std::string_view cut(s.data(), len);
            for (std::size_t at = 0; at <= len; ++at) {
                ASSERT_EQ(converter::tagHasUrlAttribute(cut, at), converter::tagHasUrlAttributePlain(cut, at))
                    << convtest::visible(std::string(cut)) << " from " << at;
            }
        }
    };
    static const char* tags[] = {
        "a href=x>", " href=\"u\">", " HREF = 'u'>", " zref=u>", " ZrEf\n=\r\"u\">", " hhref=u>", " zhref=u>",
        " hrehref=u>", " hrhref=u>", " hre href=u>", " rhref=u>", "xhref=u>", " x-href=u>", " h>ref=u",
        "> href=u", " href>", " href=>", " href =>u", " href\"\"u>", " href''u>", " href\"'\"u>", " href",
        " href=", " \x80href=u>", "\x01href=u>", " hre", " hreff=u>", " hr ef=u>", " data-href=u href=v>",
        " hzhref=u>", " h href=u>", "href=u>", " h\nref=u>",
    };
    for (const char* t : tags) agree(t);
    static const char* parts[] = {"h", "H", "z", "Z", "r", "R", "e", "E", "f", "F", " ", "\t", "\n", "\r",
                                  "=", "\"", "'", ">", "x", "\x80", "ref", "href", " href=", "-"};
    std::mt19937 rng(91);
    for (int round = 0; round < 6000; ++round) {
        std::string s;
        const std::size_t pieces = 1 + rng() % 14;
        for (std::size_t i = 0; i < pieces; ++i) s += parts[rng() % std::size(parts)];
        agree(s);
    }
}
