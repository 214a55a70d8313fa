/*
 * Checks how web addresses become file names, without touching the disk. A page address first gets
 * a raw name with its slashes written as %2F, and storedPageName() then either swaps the extension
 * for the Markdown one or keeps the name as fetched. Fitting makes a name usable as one path
 * component of limited length, and the registry numbers names that different addresses would
 * share.
 */
#include "crawl/ArchiveNames.h"
#include "platform/Encoding.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// One address, split after the scheme, with the name it should get when converted to Markdown and
// when stored as fetched.
struct NameCase {
    const char* scheme;
    const char* afterScheme;
    const char* markdown;
    const char* asFetched;
};

TEST(PageFileName, FollowsTheRuleInBothFormats) {
    // The Markdown name drops all that follows the last dot, wherever it stands:
    // docs%2Frel-1.2%2Fintro loses .2%2Fintro and becomes docs%2Frel-1.mdown. When nothing follows
    // the host, the expected names start at position 7 of the address. For http that is the host;
    // for https it is the second slash of "://", hence the leading %2F.
    const NameCase cases[] = {
        {"http", "site.example/about.html", "about.mdown", "about.html"},
        {"http", "site.example/docs/intro", "docs%2Fintro.mdown", "docs%2Fintro"},
        {"http", "site.example/docs/", "docs%2F.mdown", "docs%2F"},
        {"http", "site.example/", "site.mdown", "site.example%2F"},
        {"http", "site.example", "site.mdown", "site.example"},
        {"https", "site.example/", "%2Fsite.mdown", "%2Fsite.example%2F"},
        {"http", "site.example/docs/rel-1.2/intro", "docs%2Frel-1.mdown", "docs%2Frel-1.2%2Fintro"},
        {"http", "site.example/blog/post.php?id=3", "blog%2Fpost.mdown", "blog%2Fpost.php?id=3"},
    };
    for (const auto& c : cases) {
        std::string address = std::string(c.scheme) + "://" + c.afterScheme;
        std::string name = crawl::pageFileName(address);
        EXPECT_EQ(crawl::storedPageName(name, true, "mdown"), c.markdown) << address;
        EXPECT_EQ(crawl::storedPageName(name, false, "mdown"), c.asFetched) << address;
    }
}

TEST(PageFileName, PortIsNotPartOfTheHostAndShortAddressesLeaveNothing) {
    // The start is the scheme's length, 3 for "://", the host's length and 1 for the character
    // after it: 4 + 3 + 9 + 1 = 17. That skips the colon and leaves 8080/docs/a.html.
    EXPECT_EQ(crawl::pageFileName("http://127.0.0.1:8080/docs/a.html"), "8080%2Fdocs%2Fa.html");
    EXPECT_EQ(crawl::pageFileName("http://"), "");
    EXPECT_EQ(crawl::pageFileName("abc"), "");
    // An address that does not parse has no scheme or host: the name starts at position 4.
    EXPECT_EQ(crawl::pageFileName("not an address/x"), "an address%2Fx");
}

TEST(PageFileName, ExtensionRulesForLeadingDots) {
    // A leading dot does not begin an extension, so the whole name stays and .md is added to it.
    EXPECT_EQ(crawl::storedPageName(".profile", true, "md"), ".profile.md");
    EXPECT_EQ(crawl::lastExtension("a.b.c"), "c");
    EXPECT_EQ(crawl::lastExtension("abc"), "");
    EXPECT_EQ(crawl::withoutLastExtension("site.example%2F"), "site");
}

TEST(ImageFileName, LastPathComponentWithQuery) {
    EXPECT_EQ(crawl::imageFileName("http://h.example/img/a/logo.png"), "logo.png");
    EXPECT_EQ(crawl::imageFileName("http://h.example/img/pic.png?size=2"), "pic.png?size=2");
    // A slash at the end is ignored, so the component before it gives the name.
    EXPECT_EQ(crawl::imageFileName("http://h.example/img/dir/"), "dir");
}

TEST(FitFileName, NamesStayInsideTheirFolder) {
    EXPECT_EQ(crawl::fitFileName(""), "");
    // As whole names, one or two dots mean the folder itself or its parent, so the dots are
    // escaped. In ../x escaping the slash is enough, since ..%2Fx is an ordinary name.
    EXPECT_EQ(crawl::fitFileName("."), "%2E");
    EXPECT_EQ(crawl::fitFileName(".."), "%2E%2E");
    EXPECT_EQ(crawl::fitFileName("../x"), "..%2Fx");
    // The length is given because a plain literal would end at the zero byte. The same byte would
    // cut a path short in a system call, so it is escaped.
    EXPECT_EQ(crawl::fitFileName(std::string("a\0b", 3)), "a%00b");
    EXPECT_EQ(crawl::fitFileName("ok.mdown"), "ok.mdown");
}

TEST(FitFileName, LongNamesAreShortenedDeterministically) {
    std::string escapes;
    for (int i = 0; i < 100; ++i) escapes += "%2F";
    // The names differ only after 300 bytes of escapes, so cutting alone would make them equal.
    // The shortened name has to depend on the part that was cut off as well.
    std::string a = escapes + "-a.mdown", b = escapes + "-b.mdown";
    std::string fa = crawl::fitFileName(a), fb = crawl::fitFileName(b);
    EXPECT_LE(fa.size(), crawl::kMaxFileNameBytes);
    EXPECT_NE(fa, fb);
    EXPECT_EQ(fa, crawl::fitFileName(a));
    EXPECT_EQ(crawl::lastExtension(fa), "mdown");
    // The cut never splits a "%2F" escape: the kept prefix is whole escapes.
    std::string prefix = fa.substr(0, fa.rfind('-'));
    EXPECT_EQ(prefix.size() % 3, 0u) << prefix;
    EXPECT_EQ(a.compare(0, prefix.size(), prefix), 0);

    // The single x puts each two-byte character at an odd offset, so a cut after an even number of
    // bytes separates the two halves of one.
    std::string accents = "x";
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // the cut falls inside a character
    std::string fitted = crawl::fitFileName(accents);
    EXPECT_LE(fitted.size(), crawl::kMaxFileNameBytes);
    EXPECT_TRUE(platform::isValidUTF8(fitted));

    std::string exactlyMax(crawl::kMaxFileNameBytes, 'x');
    EXPECT_EQ(crawl::fitFileName(exactlyMax), exactlyMax);
    EXPECT_LE(crawl::fitFileName(exactlyMax + "x").size(), crawl::kMaxFileNameBytes);
}

TEST(NameRegistry, DistinctAddressesNeverShareAName) {
    crawl::NameRegistry names;
    const std::string p3 = "http://h.example/blog/post.php?id=3", p4 = "http://h.example/blog/post.php?id=4";
    const std::string p5 = "http://h.example/blog/post.php?id=5";
    const std::string own = "http://h.example/blog/post-2.php";  // its own rule gives post-2.mdown
    // The number goes before the extension and rises until a name is free: p4 gets -2, and p5
    // finds that taken and gets -3. An address whose own name is post-2 finds it in use and is
    // numbered from there, giving post-2-2. Without an extension the number goes at the end.
    EXPECT_EQ(names.nameFor(p3, "blog%2Fpost.mdown"), "blog%2Fpost.mdown");
    EXPECT_EQ(names.nameFor(p4, "blog%2Fpost.mdown"), "blog%2Fpost-2.mdown");
    EXPECT_EQ(names.nameFor(p3, "blog%2Fpost.mdown"), "blog%2Fpost.mdown");  // fetched again: its own file
    EXPECT_EQ(names.nameFor(p5, "blog%2Fpost.mdown"), "blog%2Fpost-3.mdown");
    EXPECT_EQ(names.nameFor(own, "blog%2Fpost-2.mdown"), "blog%2Fpost-2-2.mdown");
    EXPECT_EQ(names.nameFor("http://h.example/docs/", "docs%2F"), "docs%2F");
    EXPECT_EQ(names.nameFor("http://g.example/docs/", "docs%2F"), "docs%2F-2");
    names.clear();
    // Clearing forgets both addresses and names, so p4 now gets the plain name in place of its
    // earlier -2.
    EXPECT_EQ(names.nameFor(p4, "blog%2Fpost.mdown"), "blog%2Fpost.mdown");
}

TEST(NameRegistry, NumberedLongNamesStayWithinTheLimit) {
    crawl::NameRegistry names;
    std::string candidate = crawl::fitFileName(std::string(300, 'q') + ".mdown");
    std::set<std::string> given;
    // Twelve addresses take the numbers up to two digits, so the suffix grows while the long name
    // has to give way to it.
    for (int i = 0; i < 12; ++i) {
        std::string n = names.nameFor("http://h.example/" + std::to_string(i), candidate);
        EXPECT_LE(n.size(), crawl::kMaxFileNameBytes);
        given.insert(n);
    }
    EXPECT_EQ(given.size(), 12u);
}

}  // namespace
