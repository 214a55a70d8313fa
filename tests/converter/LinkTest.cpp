// The base-address search and the target written for an address.
#include "tests/converter/ConverterTestSupport.h"

#include "converter/ParserInternal.h"
#include "platform/Log.h"

#include <random>

namespace {

// Fixture for three areas of the parser: the search for the page's base address, the walk over
// links and images, and the target written for an address. Tests that walk a document call reset
// first, then getNextHref, which leaves the cursor at the tag's end for getLinkText to read on
// from. The randomised tests near the end compare the quick answers with a reference built from
// the full parser and resolver.
class LinkTest : public convtest::ConverterTest {};

TEST_F(LinkTest, BaseAddressIsNormalised) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"<base href=\"/\">", ""},
        {"<base href=\"//\">", ""},
        {"<base href=\"ab\">", "ab"},
        {"<base href=\"site\">", "http://site"},
        {"<base href=\"sitename\">", "http://sitename"},
        {"<base href='http://x.example/d/'>", "http://x.example/d/"},
        {"<base href=\"//cdn/x/\">", "http://cdn/x/"},
        {"<base href=\"/folder/sub/\">", "http:///folder/sub/"},
        {"<base href=\"a b\">", "http://a%20b"},
        {"<base href=a b>", "a"},
        {"<base href=\" http://e.example/?a=1&amp;b=2 \">", "http://e.example/?a=1&b=2"},
        {"<base target=_blank><base href=\"http://b.example/\">", "http://b.example/"},
        {"<script><base href=\"http://in.script/\"></script>", "http://in.script/"},
        {"<base zref=\"/x\">", "MCMS zref"},
        {"<base href=\"a\xC3\xA9" "b\">", std::nullopt},
        {"<p>no base</p>", std::nullopt},
    };
    for (const auto& [html, expected] : cases) {
        auto p = convtest::parserFor(html);
        p->reset();
        EXPECT_EQ(p->findBaseHref(), expected) << html;
    }
}

TEST_F(LinkTest, BaseSearchAtTheEndOfTheData) {
    auto p = convtest::parserFor("<p>");
    // With the cursor already at the end the result is an empty string plus a log line, unlike the
    // nullopt of a search that runs through a page and meets no base tag.
    p->counter = p->l;
    platform::LogCapture log;
    EXPECT_EQ(p->findBaseHref(), "");
    EXPECT_TRUE(log.contains("reached end of file"));
}

TEST_F(LinkTest, TargetsAgainstABase) {
    auto p = convtest::parserFor("<base href=\"http://example.com/folder/\">");
    // The bare "./" resolves to the base folder itself, while "#" and the empty address have no
    // target at all. An address with its own scheme, such as the mailto one, ignores the base.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"./page.html", "http://example.com/folder/page.html"},
        {"./", "http://example.com/folder/"},
        {"#", std::nullopt},
        {"", std::nullopt},
        {"#top", "http://example.com/folder/#top"},
        {"a b.html", "http://example.com/folder/a%20b.html"},
        {"MCMS zref", "http://example.com/folder/MCMS%20zref"},
        {"../up.html", "http://example.com/up.html"},
        {"/root?q=\xC3\xA9", "http://example.com/root?q=%C3%A9"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
    };
    // No search for the base is started here; the parser finds it itself when a target is asked
    // for.
    for (const auto& [address, expected] : cases) EXPECT_EQ(p->linkTargetForAddress(address), expected) << address;
}

TEST_F(LinkTest, TargetsWithoutABase) {
    auto p = convtest::parserFor("<p>");
    // Without a base nothing is joined: a leading "./" is dropped and characters that an address
    // cannot hold are encoded. The sign in "100%" starts no valid escape, so it becomes "%25".
    EXPECT_EQ(p->linkTargetForAddress("page.html"), "page.html");
    EXPECT_EQ(p->linkTargetForAddress("./page.html"), "page.html");
    EXPECT_EQ(p->linkTargetForAddress("x/../y.html"), "x/../y.html");  // not normalised
    EXPECT_EQ(p->linkTargetForAddress("a b"), "a%20b");
    EXPECT_EQ(p->linkTargetForAddress("100%"), "100%25");
}

TEST_F(LinkTest, NoDataIsLogged) {
    auto p = convtest::parserFor("<p>x", 999);
    p->preProcessForMarkdown();
    platform::LogCapture log;
    EXPECT_EQ(p->getNextHref(true, false), std::nullopt);
    EXPECT_TRUE(log.contains("getNextHref returning nil (no data)"));
    EXPECT_EQ(p->findBaseHref(), std::nullopt);
    EXPECT_TRUE(log.contains("returning nil"));
}

TEST_F(LinkTest, LongValuesAreCut) {
    // 1200 bytes exceed the address limit of 998, and the alt text of 2000 bytes below exceeds the
    // text limit of 1500.
    std::string address(1200, 'a');
    auto p = convtest::parserFor("<a href=\"" + address + "\" title=t>text</a><img src=\"" + address + "\" alt=\"" +
                                 std::string(2000, 'b') + "\">");
    p->reset();
    auto href = p->getNextHref(true, false);
    ASSERT_TRUE(href);
    EXPECT_EQ(*href, std::string(998, 'a'));
    EXPECT_EQ(p->aBuffer, '>');  // the cursor still moves to the tag's end
    EXPECT_EQ(p->getLinkText(), "text");
    // This call goes on from where getLinkText stopped, so it reaches the image; its src is the
    // address and its alt serves as the link text.
    auto src = p->getNextHref(true, false);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->size(), 998u);
    EXPECT_TRUE(p->getlastWasImg());
    EXPECT_EQ(p->getLinkText(), std::string(1500, 'b'));
}

// A limit that falls inside a character leaves that character out; the rest keeps its own
// encoding instead of being read as ISO 8859-1.
TEST_F(LinkTest, ValuesCutInsideACharacterKeepTheirWholeCharacters) {
    const std::string han = "\xE6\xBC\xA2";  // three bytes in UTF-8
    // The one-byte lead pushes the text over its limit: 500 characters of three bytes would fill
    // 1500 exactly, but with the "a" the last one ends at byte 1501 and must go.
    std::string text = "a", address = "x";
    for (int i = 0; i < 500; ++i) text += han;
    for (int i = 0; i < 400; ++i) address += han;
    std::string wholeText = "a", wholeAddress = "x";
    for (int i = 0; i < 499; ++i) wholeText += han;    // 1 + 499 * 3 = 1498 bytes of the 1500
    for (int i = 0; i < 332; ++i) wholeAddress += han;  // 1 + 332 * 3 = 997 bytes of the 998
    auto p = convtest::parserFor("<a href=\"" + address + "\">" + text + "</a>");
    p->reset();
    EXPECT_EQ(p->getNextHref(true, false), wholeAddress);
    EXPECT_EQ(p->getLinkText(), wholeText);
}

TEST_F(LinkTest, PlaceholderIsCutAtTheTextLimit) {
    // An anchor whose text fills all but five bytes, then an image with an empty alt text.
    std::string text(1495, 't');
    auto p = convtest::parserFor("<a href=u>" + text + "<img src=i alt=\"\"></a>");
    p->reset();
    ASSERT_EQ(p->getNextHref(true, false), "u");
    // The limit covers the joined text, not each piece: 1500 - 1495 leaves five bytes, and "no al"
    // is what fits of the placeholder.
    EXPECT_EQ(p->getLinkText(), text + "no al");
}

TEST_F(LinkTest, TrimmingOption) {
    // The double quotes delimit the value, so the single quotes belong to it. Trimming has to
    // remove those and then the spaces inside them to arrive at "x".
    auto p = convtest::parserFor("<a href=\"'  x  '\">t</a>");
    p->reset();
    EXPECT_EQ(p->getNextHref(true, true), "x");
}

TEST_F(LinkTest, ImagesNotAdmitted) {
    auto p = convtest::parserFor("<img src=i.png><a href=u>t</a>");
    p->reset();
    // With false as the first argument the image is passed over, and the anchor after it is the
    // first result.
    EXPECT_EQ(p->getNextHref(false, false), "u");
    EXPECT_FALSE(p->getlastWasImg());
}

}  // namespace

namespace {

// The slow road for a target: the full parser and resolver only.
std::optional<std::string> resolvedTheLongWay(std::string_view address, const std::optional<platform::Url>& base) {
    // The size check keeps a bare "./" whole, so it can still resolve to the base folder.
    // Stripping comes before the test for empty addresses: "./#" becomes "#" and so has no target.
    if (address.size() >= 3 && address.substr(0, 2) == "./") address.remove_prefix(2);
    if (address.empty() || address == "#") return std::nullopt;
    if (base && base->isAbsolute()) {
        // The address is tried as written first and encoded only when the resolver refuses it.
        if (auto r = platform::Url::resolve(address, *base)) return r->absoluteString();
        if (auto r = platform::Url::resolve(converter::percentEncodeAddress(address), *base)) return r->absoluteString();
        return std::nullopt;
    }
    // The text itself is returned, not the parsed form, so "x/../y.html" keeps its dot segments.
    if (platform::Url::parse(address)) return std::string(address);
    std::string encoded = converter::percentEncodeAddress(address);
    if (platform::Url::parse(encoded)) return encoded;
    return std::nullopt;
}

TEST_F(LinkTest, QuickAddressCheckAgreesWithTheFullParser) {
    // The fragments are meant to meet at their edges: "%4" followed by "1" makes a valid escape,
    // and followed by "x" a broken one.
    static const char* parts[] = {"http", "HTTPS", ":", "//", "/", "host", "a.b", "%41", "%4", "%", "?", "#", "q=1",
                                  "&", "..", ".", "@", "[", "]", "::1", ":80", ":x", "~", " ", "\xC3\xA9", "-", "+",
                                  "1", "mailto", "x", "!$'()*,;=", "\\", "|", "{"};
    const char* bases[] = {nullptr, "http://example.com/a/b/", "HTTP://Example.com", "https://x.example/?q#f",
                           "file:///work/pages/page.html", "file:///"};
    // A fixed seed and plain remainders give the same addresses on every run. One generator serves
    // all bases, so adding a base or a fragment changes the addresses that follow.
    std::mt19937 rng(3);
    for (const char* baseText : bases) {
        auto p = convtest::parserFor(baseText ? std::string("<base href=\"") + baseText + "\">" : std::string("<p>"));
        // Were a base lost here, both sides below would work without one and agree while testing
        // nothing about it.
        ASSERT_EQ(p->getBaseHref().has_value(), baseText != nullptr);
        for (int i = 0; i < 20000; ++i) {
            std::string address;
            for (auto k = rng() % 7 + 1; k > 0; --k) address += parts[rng() % std::size(parts)];
            ASSERT_EQ(p->linkTargetForAddress(address), resolvedTheLongWay(address, p->getBaseHref()))
                << (baseText ? baseText : "(no base)") << " + " << address;
        }
    }
}

}  // namespace

namespace {

// The link pass's quick targets, against bases of every kind a page gets (a file address as a
// batch of local files gives it, web addresses, bases the quick form must leave alone), give
// exactly what the full resolution gives wherever they claim an answer, and claim one for the
// common shapes.
TEST_F(LinkTest, QuickTargetsAgreeWithTheFullResolution) {
    static const char* parts[] = {"a", "b.html", "/", "//", "h.example", ".", "..", "./", "../", "?", "#", "q=1", "&",
                                  "%41", "%2E", "%4", "%", ":", "x:y", "@", "~", "!$'()*,;=", " ", "\xC3\xA9", "[",
                                  "::1", "mailto:", "file:", "http://h/", "HTTPS://H:8/", "\\", "|"};
    struct Base {
        const char* text;
        bool quickForRelativePaths;  // a relative path without dot segments is settled quickly
    };
    const Base bases[] = {
        {nullptr, true},
        {"file:///work/pages/page.html", true},
        {"file:///work/pages/page.html?v=1#top", true},
        {"file:///", true},
        {"file:///a%20b/c%C3%A9.html", true},
        {"file://server/share/p.html", true},
        {"http://example.com/a/b/", true},
        {"HTTP://Example.com", false},  // no path: the join writes a "/" of its own
        {"https://x.example/?q#f", true},
        {"http://[::1]/p/q", false},
        {"file:///d/./e/p.html", false},
        {"file:///d/e/../p.html", false},
        {"mailto:someone@example.com", false},
        // A path that begins with empty segments: the URI library writes some joins to it with a
        // "/." in front ("http://h///y" and "a/b:c" give "http://h/.///a/b:c").
        {"http://h///y", false},
        {"http://h//y", false},
        {"file:////p", false},
    };
    std::mt19937 rng(17);
    for (const Base& b : bases) {
        const std::optional<platform::Url> base = b.text ? platform::Url::parse(b.text) : std::nullopt;
        ASSERT_EQ(base.has_value(), b.text != nullptr) << b.text;
        // Built once for each base, then asked about each address.
        const converter::QuickLinkTargets quick(base, convtest::currentOptions());
        int relativePaths = 0;
        for (int i = 0; i < 20000; ++i) {
            std::string address;
            for (auto k = rng() % 6 + 1; k > 0; --k) address += parts[rng() % std::size(parts)];
            // An answer is a prefix to put before the unchanged address. "a b" needs "a%20b",
            // which no prefix can produce, so such an address has to be declined.
            const auto prefix = quick.prefixFor(address);
            if (!prefix) continue;
            ASSERT_EQ(std::optional(std::string(*prefix) + address), resolvedTheLongWay(address, base))
                << (b.text ? b.text : "(no base)") << " + " << address;
            // Counts addresses that start with a path fragment. The shape check excludes those
            // where later fragments turn the start into a scheme, as "a" and "mailto:" do in
            // "amailto:".
            const bool relativePath = (address[0] == 'a' || address[0] == 'b') && !converter::quickAddressShape(address).absolute;
            if (relativePath) ++relativePaths;
        }
        if (b.quickForRelativePaths) {
            // Declined addresses are skipped above, so a class that never answered would pass the
            // comparison; this count rules that out.
            EXPECT_GT(relativePaths, 200) << (b.text ? b.text : "(no base)");
        } else {
            // Only relative paths must be declined for these bases; any other answer given has
            // still been compared above.
            EXPECT_EQ(relativePaths, 0) << b.text;
        }
    }
    // The plain forms always take the long way.
    converter::Options plain = convtest::currentOptions();
    // A plain file name against a local page is otherwise a quick case, so the refusal comes from
    // this option.
    plain.plainForms = true;
    EXPECT_FALSE(converter::QuickLinkTargets(platform::Url::parse("file:///d/p.html"), plain).prefixFor("a.html"));
}

}  // namespace
