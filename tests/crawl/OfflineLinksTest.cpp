// Recording the link targets a conversion writes, and relinking a page with them.
#include "converter/CorvMarkdownParser.h"
#include "converter/WrittenTargets.h"
#include "crawl/OfflineLinks.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const converter::Options kDefaults;

// A page whose text holds things that look like Markdown links, beside real ones.
const char* kLookalikePage =
    "<html><body><h1>Links</h1>"
    "<p>Write a link as [text](page.html); a lone ](x) or [bracketed] text is just text.</p>"
    "<pre><code>[code](sample.html) and ![pic](p.png)</code></pre>"
    "<p><a href=\"real.html?a=1&amp;b=2#top\">real</a> and <img src=\"i/p.png\" alt=\"P\">"
    "<a href=\"javascript:void(0)\">js</a> <a href=\"#\">none</a> <a href=\"a b.html\">spaced</a></p>"
    "<a href=\"deep/x.html\">[also](fake.html)</a>"
    // An image inside an anchor: the anchor keeps only the bracketed part of its content.
    "<nav><a href=\"https://site.example/\" class=\"logo\">\n  <img src=\"logo.svg\" alt=\"Logo\"/>\n</a></nav>"
    "</body></html>";

TEST(WrittenTargets, SpansCoverExactlyTheWrittenTargetsAndTheTextIsUnchanged) {
    auto plain = converter::convertToMarkdown(kLookalikePage, 4, kDefaults);
    auto recorded = converter::convertToMarkdownRecordingTargets(kLookalikePage, 4, kDefaults);
    ASSERT_TRUE(plain && recorded);
    EXPECT_EQ(recorded->markdown, *plain);
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& t : recorded->targets) {
        ASSERT_LE(t.offset + t.length, recorded->markdown.size());
        EXPECT_EQ(recorded->markdown.substr(t.offset - 2, 2), "](");
        EXPECT_EQ(recorded->markdown[t.offset + t.length], ')');
        seen.emplace_back(recorded->markdown.substr(t.offset, t.length), t.image);
    }
    const std::vector<std::pair<std::string, bool>> expected{
        {"real.html?a=1&b=2#top", false}, {"i/p.png", true}, {"javascript:void(0)", false},
        {"a%20b.html", false}, {"deep/x.html", false}, {"https://site.example/", false}, {"logo.svg", true}};
    EXPECT_EQ(seen, expected) << recorded->markdown;
    // The lookalikes are in the text, untouched and unrecorded.
    for (const char* text : {"[text](page.html)", "](x)", "[code](sample.html)", "![pic](p.png)", "[also](fake.html)"}) {
        EXPECT_NE(recorded->markdown.find(text), std::string::npos) << text;
    }
}

TEST(WrittenTargets, NothingIsRecordedWhenNothingIsWritten) {
    converter::Options bare;
    bare.includeLinksInMarkdown = false;
    bare.includeImagesInMarkdown = false;
    auto plain = converter::convertToMarkdown(kLookalikePage, 4, bare);
    auto recorded = converter::convertToMarkdownRecordingTargets(kLookalikePage, 4, bare);
    ASSERT_TRUE(plain && recorded);
    EXPECT_EQ(recorded->markdown, *plain);
    EXPECT_TRUE(recorded->targets.empty());
}

// Every corpus page, in other encodings too: the recorded conversion gives the same Markdown,
// and every span is a target between "](" and ")".
TEST(WrittenTargets, CorpusPagesConvertAlikeWithAndWithoutMarkers) {
    const std::string dir = testsupport::corpusPagesDir();
    if (dir.empty()) GTEST_SKIP() << "the shared corpus is not here";
    std::size_t pages = 0, targets = 0;
    for (const auto& name : platform::files::listDirectory(dir).value_or(std::vector<std::string>{})) {
        auto bytes = platform::files::readFile(dir + "/" + name);
        if (!bytes) continue;
        for (platform::StringEncoding encoding : {platform::StringEncoding{4}, platform::StringEncoding{5}}) {
            auto plain = converter::convertToMarkdown(*bytes, encoding, kDefaults);
            auto recorded = converter::convertToMarkdownRecordingTargets(*bytes, encoding, kDefaults);
            ASSERT_EQ(plain.has_value(), recorded.has_value()) << name;
            if (!plain) continue;
            ASSERT_EQ(recorded->markdown, *plain) << name << " in encoding " << encoding;
            for (const auto& t : recorded->targets) {
                ASSERT_GE(t.offset, 2u);
                ASSERT_EQ(recorded->markdown.substr(t.offset - 2, 2), "](") << name;
                ASSERT_EQ(recorded->markdown[t.offset + t.length], ')') << name;
            }
            targets += recorded->targets.size();
        }
        ++pages;
    }
    // Every page was read: the whole corpus beside the checkout, or the copies of a few of its
    // pages kept in the repository.
    EXPECT_EQ(pages, platform::files::listDirectory(dir).value_or(std::vector<std::string>{}).size());
    EXPECT_GE(pages, 5u);
    EXPECT_GT(targets, pages);
}

TEST(TargetMarkers, EveryMarkerGoesOnlyPairsAreRecorded) {
    const std::string m = "Qmarker";
    auto ok = converter::takeOutTargetMarkers("a [x](Qmarkerlu.htmlQmarkere) ![y](Qmarkerip.pngQmarkere) b", m);
    EXPECT_EQ(ok.markdown, "a [x](u.html) ![y](p.png) b");
    ASSERT_EQ(ok.targets.size(), 2u);
    EXPECT_EQ(ok.markdown.substr(ok.targets[0].offset, ok.targets[0].length), "u.html");
    EXPECT_FALSE(ok.targets[0].image);
    EXPECT_EQ(ok.markdown.substr(ok.targets[1].offset, ok.targets[1].length), "p.png");
    EXPECT_TRUE(ok.targets[1].image);

    // What the text extraction leaves of a pair it cut (the bracketed part of an anchor's content
    // ends at the first ")"), and markers of no pair: taken out, nothing recorded.
    const std::pair<const char*, const char*> cut[] = {
        {"[j](Qmarkerljavascript:void(0)", "[j](javascript:void(0)"},
        {"[x](Qmarkerlu.htmlQmarkere", "[x](u.html"},
        {"[x](u.htmlQmarkere)", "[x](u.html)"},
        {"[x](Qmarkerlu[y](Qmarkerlv", "[x](u[y](v"},
        {"Qmarkerx stays", "Qmarkerx stays"},
    };
    for (const auto& [marked, text] : cut) {
        auto r = converter::takeOutTargetMarkers(marked, m);
        EXPECT_EQ(r.markdown, text) << marked;
        EXPECT_TRUE(r.targets.empty()) << marked;
    }
    auto mixed = converter::takeOutTargetMarkers("[x](Qmarkerlu(1)[y](QmarkerlvQmarkere)", m);
    EXPECT_EQ(mixed.markdown, "[x](u(1)[y](v)");
    ASSERT_EQ(mixed.targets.size(), 1u);
    EXPECT_EQ(mixed.markdown.substr(mixed.targets[0].offset, mixed.targets[0].length), "v");
    EXPECT_NE(converter::newTargetMarker(), converter::newTargetMarker());
}

TEST(OfflineNames, ReferencesAndAnchorIds) {
    const std::pair<const char*, const char*> references[] = {
        {"about.mdown", "about.mdown"},
        {"docs%2Fintro.mdown", "docs%252Fintro.mdown"},
        {"a b(1).mdown", "a%20b%281%29.mdown"},
        {"post.php?id=3", "post.php%3Fid=3"},
        {"x#y:z&w.mdown", "x%23y%3Az%26w.mdown"},
        {"r\xC3\xA9sum\xC3\xA9.png", "r%C3%A9sum%C3%A9.png"},
        {"it's+ok~_-.png", "it's+ok~_-.png"},
    };
    for (const auto& [name, reference] : references) EXPECT_EQ(crawl::relativeFileReference(name), reference) << name;

    const std::pair<const char*, const char*> ids[] = {
        {"docs%2Fintro.mdown", "docs-intro"},
        {"8080%2Fnotes%2Fa%20b(1).mdown", "8080-notes-a-b-1"},
        {"site.mdown", "site"},
        {"%2F.mdown", "page"},
        {"docs%2F.mdown", "docs"},
        {"v1.2_notes.mdown", "v1.2_notes"},
    };
    for (const auto& [name, id] : ids) EXPECT_EQ(crawl::anchorIdForFileName(name), id) << name;
}

TEST(OfflineLinks, RelinksRecordedTargetsOnly) {
    crawl::OfflineLinks links;
    links.reset({});
    const std::string page = "See [a](b.html#f) and [b](http://site.example/c/) [c](/missing) ![i](img/p.png) "
                             "[d](mailto:x@site.example) and the text [a](b.html).";
    auto span = [&](const std::string& target, bool image = false) {
        auto at = page.find("](" + target + ")");
        return converter::WrittenTarget{static_cast<std::uint32_t>(at + 2), static_cast<std::uint32_t>(target.size()), image};
    };
    links.recordPage("docs%2Fa.mdown", {"http://site.example/docs/a.html"}, page,
                     {span("b.html#f"), span("http://site.example/c/"), span("/missing"), span("img/p.png", true),
                      span("mailto:x@site.example")});
    links.recordPage("docs%2Fb.mdown", {"http://site.example/docs/b.html"}, "B", {});
    // Reached through a redirect: its requested address leads to it as well.
    links.recordPage("c%2F.mdown", {"http://site.example/c/index.html", "http://site.example/c"}, "C", {});
    links.recordImage("p.png", {"http://SITE.example:80/docs/img/p.png"});

    crawl::OfflineLinks::Rendering separate(links, true, nullptr);
    EXPECT_EQ(links.relinkPage("docs%2Fa.mdown", page, separate),
              "See [a](docs%252Fb.mdown#f) and [b](c%252F.mdown) [c](http://site.example/missing) ![i](images/p.png) "
              "[d](mailto:x@site.example) and the text [a](b.html).");
    // Without the images in the export, the image keeps its address on the site.
    std::unordered_map<std::string, std::string> anchors{{"docs%2Fb.mdown", "docs-b"}, {"c%2F.mdown", "c"}};
    crawl::OfflineLinks::Rendering oneFile(links, false, &anchors);
    EXPECT_EQ(links.relinkPage("docs%2Fa.mdown", page, oneFile),
              "See [a](#docs-b) and [b](#c) [c](http://site.example/missing) ![i](http://site.example/docs/img/p.png) "
              "[d](mailto:x@site.example) and the text [a](b.html).");

    // A page whose targets are not what was archived (moved or edited), and one never
    // recorded, stay as they are; an edit that leaves every target in place is kept.
    platform::LogCapture log;
    std::string editedTarget = page, moved = "x" + page, elsewhere = page;
    editedTarget[editedTarget.find("b.html#f")] = 'x';
    elsewhere[0] = 's';
    for (const std::string& changed : {editedTarget, moved}) {
        EXPECT_EQ(links.relinkPage("docs%2Fa.mdown", changed, separate), changed);
    }
    EXPECT_TRUE(log.contains("the page docs%2Fa.mdown changed after it was archived; its links are exported as they are"));
    EXPECT_EQ(links.relinkPage("docs%2Fa.mdown", elsewhere, separate).substr(0, 30), "see [a](docs%252Fb.mdown#f) an");
    EXPECT_EQ(links.relinkPage("other.mdown", page, separate), page);
}

}  // namespace
