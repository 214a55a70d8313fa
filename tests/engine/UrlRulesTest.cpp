/*
 * Runs page addresses and links through the URL rules and compares the results as text. An address
 * is parsed, then normalised into two strings: the url, which keeps the page's own spelling of a
 * trailing slash, and the key, by which duplicates are recognised. Links are resolved against a
 * base page by two functions, one returning a URL object and one plain text, and the two must
 * agree on every link tried. Site scope is checked last, on addresses that have already been
 * normalised, since the scope takes the normalised form and not raw text.
 */
#include "engine/UrlRules.h"

#include <gtest/gtest.h>

using engine::NormalizeOptions;

namespace {

// Returns a marker instead of failing, so a mismatch report shows which step stopped: the parser
// or the normaliser. The angle brackets keep the markers apart from the addresses the tests
// expect.
std::string keyOf(const std::string& text, const NormalizeOptions& o = {}) {
    auto url = platform::Url::parseAbsolute(text);
    if (!url) return "<unparsable>";
    auto a = engine::normalizeAddress(*url, o);
    return a ? a->key : "<rejected>";
}
std::string urlOf(const std::string& text, const NormalizeOptions& o = {}) {
    auto url = platform::Url::parseAbsolute(text);
    if (!url) return "<unparsable>";
    auto a = engine::normalizeAddress(*url, o);
    return a ? a->url : "<rejected>";
}

}  // namespace

TEST(UrlRules, NormalisesBeforeDeduplication) {
    struct Case { const char* in; const char* url; const char* key; };
    // Each row gives the input, the expected url and the expected key. A port goes only when it is
    // the scheme's own: 80 for http and 443 for https, while 8080 stays. In /a/./b/../c the single
    // dot vanishes and b is cancelled by the two dots, leaving /a/c; climbing above the root, as
    // in /../../a, stops at the root. Escapes get upper-case hex digits but are not decoded,
    // because decoding %2F would add a path separator and name a different page.
    const Case cases[] = {
        {"HTTP://Example.ORG/a", "http://example.org/a", "http://example.org/a"},
        {"http://example.org", "http://example.org/", "http://example.org/"},
        {"http://example.org:80/a", "http://example.org/a", "http://example.org/a"},
        {"https://example.org:443/a", "https://example.org/a", "https://example.org/a"},
        {"http://example.org:8080/a", "http://example.org:8080/a", "http://example.org:8080/a"},
        {"http://example.org/a#part", "http://example.org/a", "http://example.org/a"},
        {"http://example.org/a/./b/../c", "http://example.org/a/c", "http://example.org/a/c"},
        {"http://example.org/../../a", "http://example.org/a", "http://example.org/a"},
        {"http://example.org/dir/", "http://example.org/dir/", "http://example.org/dir"},  // slash ignored in key only
        {"http://example.org/%7e%2f", "http://example.org/%7E%2F", "http://example.org/%7E%2F"},
        // escaped dots are no dot segments, and escapes of unreserved characters stay escaped
        {"http://example.org/a/%2e%2E/%41", "http://example.org/a/%2E%2E/%41", "http://example.org/a/%2E%2E/%41"},
        {"http://example.org/a?b=1#c", "http://example.org/a?b=1", "http://example.org/a?b=1"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x", "http://[::1]:8080/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urlOf(c.in), c.url) << c.in;
        EXPECT_EQ(keyOf(c.in), c.key) << c.in;
    }
}

TEST(UrlRules, SlashQueryAndSessionOptions) {
    // With ignoreSlash off, /dir/ and /dir count as two pages. The next check passes no options
    // and finds them equal, so ignoring the slash is the default.
    NormalizeOptions keepSlash;
    keepSlash.ignoreSlash = false;
    EXPECT_NE(keyOf("http://h/dir/", keepSlash), keyOf("http://h/dir", keepSlash));
    EXPECT_EQ(keyOf("http://h/dir/"), keyOf("http://h/dir"));
    EXPECT_EQ(keyOf("http://h/"), "http://h/");  // the root keeps its slash

    // The question mark goes along with the query, and both url and key lose it, so pages that
    // differ only in their query fall together as one.
    NormalizeOptions trim;
    trim.trimQuery = true;
    EXPECT_EQ(urlOf("http://h/p?x=1&y=2", trim), "http://h/p");
    EXPECT_EQ(keyOf("http://h/p?x=1", trim), keyOf("http://h/p?x=2", trim));

    // The flag and the parameter name work together. Removal has to leave a well-formed query
    // wherever the parameter stands: in front it takes the following ampersand with it, at the end
    // the preceding one, and when it is alone the question mark goes too.
    NormalizeOptions sess;
    sess.ignoreSessid = true;
    sess.sessidParam = "sid";
    EXPECT_EQ(urlOf("http://h/p?sid=abc&k=v", sess), "http://h/p?k=v");
    EXPECT_EQ(urlOf("http://h/p?k=v&sid=abc", sess), "http://h/p?k=v");
    EXPECT_EQ(urlOf("http://h/p?sid=abc", sess), "http://h/p");
    EXPECT_EQ(urlOf("http://h/p?sidx=1&asid=2", sess), "http://h/p?sidx=1&asid=2");  // whole names only
    EXPECT_EQ(urlOf("http://h/p?sid=abc&k=v"), "http://h/p?sid=abc&k=v");  // off: kept
}

TEST(UrlRules, OnlyWebAndFileSchemes) {
    for (const char* bad : {"mailto:a@b.c", "javascript:void(0)", "data:text/html,x", "ftp://h/f", "http:///nohost"}) {
        auto url = platform::Url::parseAbsolute(bad);
        // The parser may already refuse some of these texts, which is just as good. Only an
        // address that parses has to be turned down by the normaliser.
        if (url) {
            EXPECT_FALSE(engine::normalizeAddress(*url, {})) << bad;
        }
    }
    EXPECT_EQ(urlOf("file:///tmp/a/../b.html"), "file:///tmp/b.html");
}

TEST(UrlRules, RemovesDotSegmentsAsRfc3986) {
    // The examples of RFC 3986 section 5.2.4 and a few edges.
    EXPECT_EQ(engine::removeDotSegments("/a/b/c/./../../g"), "/a/g");
    // A path without a leading slash works too, and does not gain one.
    EXPECT_EQ(engine::removeDotSegments("mid/content=5/../6"), "mid/6");
    // A dot segment at the very end leaves the slash before it, so /a/b/. becomes /a/b/ and still
    // names a folder.
    EXPECT_EQ(engine::removeDotSegments("/.."), "/");
    EXPECT_EQ(engine::removeDotSegments("/a/.."), "/");
    EXPECT_EQ(engine::removeDotSegments("/a/b/."), "/a/b/");
    EXPECT_EQ(engine::removeDotSegments("/a/..b"), "/a/..b");
}

TEST(UrlRules, ResolvesLinksAgainstTheBase) {
    auto base = *platform::Url::parseAbsolute("http://h/dir/page.html");
    struct Case { const char* href; const char* expected; };
    // A relative path replaces page.html, the last segment of the base, while a link that is only
    // a query keeps it. Bytes not allowed in an address are escaped one by one, so the two UTF-8
    // bytes of the accented letter become %C3%A9. A percent sign without two hex digits becomes
    // %25, and a second # becomes %23, since only the first starts the fragment.
    const Case cases[] = {
        {"./next.html", "http://h/dir/next.html"},
        {"../up.html", "http://h/up.html"},
        {"/abs", "http://h/abs"},
        {"?q=1", "http://h/dir/page.html?q=1"},
        {"a b.html", "http://h/dir/a%20b.html"},
        {"caf\xc3\xa9.html", "http://h/dir/caf%C3%A9.html"},
        {"100%.html", "http://h/dir/100%25.html"},
        {"x.html#a#b", "http://h/dir/x.html#a%23b"},
        {"//other/x", "http://other/x"},
    };
    for (const auto& c : cases) {
        auto u = engine::resolveLink(c.href, base);
        // Must stop the test here, because the next line dereferences the result.
        ASSERT_TRUE(u) << c.href;
        EXPECT_EQ(u->absoluteString(), c.expected) << c.href;
    }
    // Links that name no place other than the page itself resolve to nothing.
    EXPECT_FALSE(engine::resolveLink("", base));
    EXPECT_FALSE(engine::resolveLink("#", base));
}

// The text resolution gives what the URI library gives, for links and page addresses of every
// shape: plain ones, those with dot segments, escapes, queries, fragments, ports, user info and
// odd bytes, and a deterministic run of random links built from the bytes that matter.
TEST(UrlRules, ResolvedTextMatchesTheLibrary) {
    const char* bases[] = {"http://h/dir/page.html", "https://h:8443/a/b/", "http://h/", "http://h",
                           "HTTP://h/dir/p", "http://H.Example/Dir/", "http://h:/x", "http://u@h/x/y",
                           "http://[::1]/x/y", "http://h/a/./b/../c", "http://h/a/..", "http://h/dir/p?q=1",
                           "http://h/dir/p#f", "http://h/a%20b/c%2Fd", "http://h/a//b", "file:///srv/site/a.html",
                           "http://h/%2e%2E/x", "http://h/a:b/c"};
    const char* hrefs[] = {"e.html", "./e.html", "../up.html", "../../../../x", "/root.html", "/", ".", "..", "./",
                           "../", "./#x", ".//x", "a/./b/../c/", "a/..", "a/.", "/..", "/./x", "?", "?q=1", "?#f", "#f",
                           "#", "", "x#", "x?", "x?#", "#f?g", "a?b?c", "a#b?c", "x#a#b", "a@b", "!$&'()*+,;=",
                           "%41", "%zz", "%4", "a%2Fb", "%2e%2E/x", "a:b", "./a:b", "//other/x", "http://abs.example/p",
                           "a b", "caf\xc3\xa9", "a\\b", "a\tb", "a//b", "?a=b/c:d@e", "#x:y/z?w", "a[b]", "a|b",
                           "http://H.Example:80/a/b?q#f", "https://h/a/../b", "http://h", "http://h/", "http://h//x",
                           "HTTP://h/x", "http://u@h/x", "http://h:/x", "https://h:443/x#f:g", "http://h/a b",
                           "http://h?q", "http://h#f", "http://h/./x", "http:x", "http:/x"};
    // Compares optionals, so the two functions must also agree on which links they refuse, not
    // only on the text of those they accept.
    auto check = [](std::string_view href, const platform::Url& base) {
        auto expected = engine::resolveLink(href, base);
        EXPECT_EQ(engine::resolveLinkText(href, base),
                  expected ? std::optional(expected->absoluteString()) : std::nullopt)
            << base.absoluteString() << " + " << href;
    };
    for (const char* b : bases) {
        auto base = platform::Url::parseAbsolute(b);
        ASSERT_TRUE(base) << b;
        for (const char* h : hrefs) check(h, *base);
    }
    // Mostly delimiters, so that short random strings often form dot segments, queries and
    // fragments. The characters %, 2 and E are there so that an escaped dot can come up.
    const std::string_view alphabet = "ab./?#%2E:@=&!~-_";
    // A fixed start value makes each run build the same links, so a failure can be repeated.
    std::uint32_t state = 12345;
    // A linear congruential generator; the unsigned arithmetic wraps at 32 bits by definition.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (const char* b : {"http://h/dir/sub/page.html", "http://h:81/d/", "https://h/"}) {
        auto base = *platform::Url::parseAbsolute(b);
        for (int i = 0; i < 20000; ++i) {
            const char* starts[] = {"", "", "/", "http://h", "https://h:8/", "http://x.y/"};
            std::string href = starts[next() % 6];
            // Appends 0 to 11 characters. The shift skips the low bits, which repeat after short
            // periods in a generator of this kind: the lowest one merely alternates.
            for (std::uint32_t n = next() % 12; n > 0; --n) href += alphabet[(next() >> 8) % alphabet.size()];
            check(href, base);
        }
    }
}

TEST(UrlRules, SiteScopeComparesHostAndPort) {
    // Dereferences both results unchecked, so it may be given only addresses that parse and are
    // accepted.
    auto addr = [](const char* text) { return *engine::normalizeAddress(*platform::Url::parseAbsolute(text), {}); };
    // With false the host must match exactly, apart from letter case. Ports count as well: http
    // and https without a port belong together, but :81 is another site.
    engine::SiteScope plain(addr("http://www.example.org/"), false);
    EXPECT_TRUE(plain.isSameSite(addr("http://WWW.example.org/x")));
    EXPECT_TRUE(plain.isSameSite(addr("https://www.example.org/x")));  // either scheme
    EXPECT_FALSE(plain.isSameSite(addr("http://example.org/x")));
    EXPECT_FALSE(plain.isSameSite(addr("http://www.example.org:81/x")));
    EXPECT_FALSE(plain.isSameSite(addr("http://sub.www.example.org/x")));
    EXPECT_FALSE(plain.isSameSite(addr("file:///x")));

    engine::SiteScope www(addr("http://www.example.org/"), true);
    EXPECT_TRUE(www.isSameSite(addr("http://example.org/x")));
    EXPECT_TRUE(www.isSameSite(addr("http://www.example.org/x")));
    EXPECT_FALSE(www.isSameSite(addr("http://other.example.org/x")));
}
