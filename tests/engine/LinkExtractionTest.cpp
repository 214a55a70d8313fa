#include "engine/LinkExtraction.h"

#include "platform/Defaults.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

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
