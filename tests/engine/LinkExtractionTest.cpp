#include "engine/LinkExtraction.h"

#include "converter/CorvMarkdownParser.h"
#include "converter/EncodingDetection.h"
#include "engine/UrlRules.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

std::vector<std::string> urls(const std::vector<engine::PageLink>& links) {
    std::vector<std::string> out;
    for (const auto& l : links) out.push_back(l.url + (l.isImage ? " [img]" : "") + (l.nofollow ? " [nofollow]" : ""));
    return out;
}

class LinkExtraction : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform::prepareSettingsAtLaunch(platform::Settings::standard()); }
    platform::Url page = *platform::Url::parseAbsolute("http://h/dir/page.html");
};

}  // namespace

TEST_F(LinkExtraction, ResolvesAgainstThePageInDocumentOrder) {
    const char* html =
        "<html><body><a href=\"a.html\">A</a> <img src=\"i.png\" alt=\"I\">"
        "<script>var s = '<a href=\"in-script.html\">';</script>"
        "<a href=\"#\">top</a><a href=\"\">empty</a>"
        "<a href=\"/abs\">B</a><frame src=\"f.html\"><a href=\"mailto:x@y.z\">m</a></body></html>";
    auto links = engine::extractPageLinks(html, platform::enc::UTF8, page, false, converter::Options{});
    EXPECT_EQ(urls(links), (std::vector<std::string>{"http://h/dir/a.html", "http://h/dir/i.png [img]",
                                                     "http://h/abs", "http://h/dir/f.html", "mailto:x@y.z"}));
}

TEST_F(LinkExtraction, AbsoluteBaseTagWins) {
    const char* html = "<head><base href=\"http://other.example/sub/\"></head><a href=\"x.html\">x</a>";
    auto links = engine::extractPageLinks(html, platform::enc::UTF8, page, false, converter::Options{});
    EXPECT_EQ(urls(links), (std::vector<std::string>{"http://other.example/sub/x.html"}));
}

TEST_F(LinkExtraction, NofollowFromTheAnchorOrTheRobotsMetaTag) {
    const char* html =
        "<a href=\"a\" rel=\"nofollow\">a</a><a rel='external NoFollow' href=\"b\">b</a>"
        "<a href=\"c\" data-rel=\"nofollow\">c</a><a href=\"d\">d</a>";
    auto flagged = engine::extractPageLinks(html, platform::enc::UTF8, page, true, converter::Options{});
    EXPECT_EQ(urls(flagged), (std::vector<std::string>{"http://h/dir/a [nofollow]", "http://h/dir/b [nofollow]",
                                                       "http://h/dir/c", "http://h/dir/d"}));
    auto unchecked = engine::extractPageLinks(html, platform::enc::UTF8, page, false, converter::Options{});
    for (const auto& l : unchecked) EXPECT_FALSE(l.nofollow) << l.url;

    const char* meta = "<head><META NAME=\"robots\" CONTENT=\"noindex, nofollow\"></head><a href=\"d\">d</a>";
    auto all = engine::extractPageLinks(meta, platform::enc::UTF8, page, true, converter::Options{});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].nofollow);
}

TEST_F(LinkExtraction, Latin1PageAddresses) {
    // A link with a non-ASCII character on an ISO 8859-1 page is percent-encoded as UTF-8.
    std::string html = "<a href=\"caf\xe9.html\">x</a>";
    auto links = engine::extractPageLinks(html, platform::enc::ISOLatin1, page, false, converter::Options{});
    EXPECT_EQ(urls(links), (std::vector<std::string>{"http://h/dir/caf%C3%A9.html"}));
}

// A crawled page is parsed once: the walk runs on the parser that then converts the page, and
// leaves it as construction did. A page that ends inside a script leaves the walk in the script.
TEST_F(LinkExtraction, WalkLeavesTheParserAsConstructed) {
    const std::string html = "<p>x <a href=\"a\">A</a> <script> var a='<a href=b>'; ";
    const converter::Options options;
    auto parser = converter::CorvMarkdownParser::initWithData(html, "", false, false, false, false, platform::enc::UTF8,
                                                              options);
    ASSERT_TRUE(parser);
    EXPECT_EQ(urls(engine::extractPageLinks(*parser, html, page, false)), (std::vector<std::string>{"http://h/dir/a"}));
    parser->preProcessForMarkdown();
    EXPECT_EQ(parser->getPostProcessedTextContent(), converter::convertToMarkdown(html, platform::enc::UTF8, options).value());
}

// On the corpus pages the shared parser gives the links of a walk of its own and the Markdown of
// a conversion of its own. The pages take the combinations of the Markdown switches and of the
// nofollow check in turn, so each of the eight combinations meets an eighth of the corpus.
TEST_F(LinkExtraction, WalkAndConversionShareOneParserOnTheCorpus) {
    const std::string dir = testsupport::corpusPagesDir();
    if (dir.empty()) GTEST_SKIP() << "no page corpus";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const unsigned combination = static_cast<unsigned>(i % 8);
        converter::Options options;
        options.includeLinksInMarkdown = (combination & 1) != 0;
        options.includeImagesInMarkdown = (combination & 2) != 0;
        const bool nofollow = (combination & 4) != 0;
        SCOPED_TRACE(files[i].filename().string() + " with combination " + std::to_string(combination));
        auto body = platform::files::readFile(files[i].string());
        ASSERT_TRUE(body);
        const auto encoding = converter::detectEncoding("text/html", *body);
        auto parser =
            converter::CorvMarkdownParser::initWithData(*body, "", false, false, false, nofollow, encoding, options);
        ASSERT_TRUE(parser);
        auto shared = engine::extractPageLinks(*parser, *body, page, nofollow);
        EXPECT_EQ(urls(shared), urls(engine::extractPageLinks(*body, encoding, page, nofollow, options)));
        parser->preProcessForMarkdown();
        EXPECT_EQ(parser->getPostProcessedTextContent(), converter::convertToMarkdown(*body, encoding, options).value());
    }
}

// Resolutions remembered from page to page give what resolving each link on its own gives, for
// pages of one folder, of other folders and hosts, with queries, and without a path.
TEST_F(LinkExtraction, RememberedResolutionsMatchResolvingEachLink) {
    const char* pages[] = {"http://h/dir/a.html", "http://h/dir/b.html?q=1", "http://h/dir/", "http://h/other/c.html",
                           "http://h", "http://h2", "http://h2/dir/a.html", "https://h/dir/a.html#top", "http://h/dir/x/../d.html",
                           "file:///srv/site/dir/a.html"};
    const char* hrefs[] = {"e.html", "./e.html", "../up.html", "/root.html", "?only=query", "#frag", "//h3/x",
                           "http://abs.example/", "sub/f.html?x#y", "caf\xc3\xa9.html", "a b.html", ""};
    engine::ResolutionMemo memo;
    for (int round = 0; round < 2; ++round) {
        for (const char* p : pages) {
            auto pageUrl = *platform::Url::parseAbsolute(p);
            for (const char* h : hrefs) {
                auto expected = engine::resolveLink(h, pageUrl);
                EXPECT_EQ(memo.resolve(h, pageUrl), expected ? std::optional(expected->absoluteString()) : std::nullopt)
                    << p << " + " << h;
            }
        }
    }
}
