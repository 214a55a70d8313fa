/*
 * Checks URL parsing, resolution of references against a base, percent-encoding and the path
 * helpers. Resolution is tested from two sides: the fixed example table of RFC 3986, and a large
 * generated set compared with the result of uriparser's general merge. The generated comparison
 * looks at the text and then at the separate components, so a result whose text is right but whose
 * parts are wrong still fails. Parsing and resolving give an empty optional on refusal, which the
 * tests check before they read a result.
 */
#include "platform/Url.h"

#include <gtest/gtest.h>
#include <uriparser/Uri.h>

#include <thread>
#include <tuple>

using namespace platform;

TEST(Url, ResolvesEveryReferenceExampleOfRfc3986) {
    auto base = Url::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    // For "../g" the base path /b/c/d;p first loses its last segment, giving /b/c/, then ".."
    // removes c, giving /b/g. Extra ".." segments stop at the root, and dots after "?" or "#" are
    // plain text that stays. "http:g" keeps its own scheme and takes nothing from the base, which
    // is the strict reading.
    const std::pair<const char*, const char*> cases[] = {
        // normal examples
        {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
        {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // abnormal examples
        {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"},
    };
    for (const auto& [ref, expected] : cases) {
        auto r = Url::resolve(ref, *base);
        ASSERT_TRUE(r) << ref;
        EXPECT_EQ(r->absoluteString(), expected) << ref;
    }
}

// Bases alternate, as they do between pages converted on one thread, and between threads.
TEST(Url, EachResolutionUsesTheBaseItWasGiven) {
    auto one = Url::parse("http://a/b/c/d");
    auto two = Url::parse("https://x/y/");
    ASSERT_TRUE(one && two);
    // The second round returns to the first base after the other one was used, so anything wrongly
    // kept from the previous base would show in the result.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Url::resolve("g", *one)->absoluteString(), "http://a/b/c/g");
        EXPECT_EQ(Url::resolve("g", *two)->absoluteString(), "https://x/y/g");
        EXPECT_EQ(Url::resolve("../g", *one)->absoluteString(), "http://a/b/g");
    }
    std::string fromOtherThread;
    // The join comes at once, so the string is complete before it is read below.
    std::thread([&] { fromOtherThread = Url::resolve("h", *two)->absoluteString(); }).join();
    EXPECT_EQ(fromOtherThread, "https://x/y/h");
    EXPECT_EQ(Url::resolve("h", *one)->absoluteString(), "http://a/b/c/h");
    // A base without a scheme parses but cannot be resolved against.
    EXPECT_FALSE(Url::resolve("h", *Url::parse("relative/base")));
}

// The strict RFC 3986 resolution as uriparser gives it: parse both, merge, serialise.
std::optional<std::string> generalResolution(const std::string& reference, const std::string& base) {
    // The parsed structures point into the texts they were read from, so both strings must outlive
    // them.
    UriUriA b{}, r{}, out{};
    const char* error = nullptr;
    if (uriParseSingleUriExA(&b, base.data(), base.data() + base.size(), &error) != URI_SUCCESS) return std::nullopt;
    // Stays empty unless the reference parses and the merge succeeds. Each structure is freed
    // inside the branch where it was filled.
    std::optional<std::string> text;
    if (uriParseSingleUriExA(&r, reference.data(), reference.data() + reference.size(), &error) == URI_SUCCESS) {
        // Strict mode keeps a reference's scheme even when it equals the base's, as the "http:g"
        // example above expects.
        if (uriAddBaseUriExA(&out, &r, &b, URI_RESOLVE_STRICTLY) == URI_SUCCESS) {
            int chars = 0;
            uriToStringCharsRequiredA(&out, &chars);
            std::string s(static_cast<std::size_t>(chars) + 1, '\0');
            uriToStringA(s.data(), &out, chars + 1, nullptr);
            s.resize(static_cast<std::size_t>(chars));
            text = s;
            uriFreeUriMembersA(&out);
        }
        uriFreeUriMembersA(&r);
    }
    uriFreeUriMembersA(&b);
    return text;
}

// Every short reference built from pieces that matter to resolution, against bases of every
// shape (no path, a query or fragment, dot segments, an empty host, user and port), gives what
// the general merge gives.
TEST(Url, ResolutionAgreesWithTheGeneralMergeOnEveryShortReference) {
    const char* bases[] = {"http://a/b/c/d;p?q", "http://a", "http://a?x", "http://a#f", "file:///dev/shm/page.html",
                           "https://u@h:8080/x/y/#f", "http://a/b/c/", "http://a/b/../c/d", "http://a/./b",
                           "HTTP://A/%7Eb/c", "http://a//b", "http://[::1]/p/q", "http://[v1.x]/p", "http://01.2.3.4/p/q",
                           "http://u@1.2.3.4:80/p", "http://1.2.3.4.example/p", "file:///", "http://a?", "http://a/?#",
                           "http://a/b?q#f"};
    // Some pieces are valid only in company: "%4" alone is a broken escape, but followed by "a" it
    // becomes "%4a". Others, such as the space, make the reference invalid, so refusals are
    // compared too. The empty piece yields references of one or two pieces and the empty
    // reference.
    const char* pieces[] = {"a", ".", "..", "/", "//", "-", "~", "@", "=", "%41", "%4", ":", "?", "#", "b;c", "", " ", "%", "[", "x:y"};
    std::vector<std::string> references;
    for (const char* x : pieces) {
        for (const char* y : pieces) {
            // Twenty pieces in three places make 8000 references, each tried against all 20 bases.
            for (const char* z : pieces) references.push_back(std::string(x) + y + z);
        }
    }
    for (const char* baseText : bases) {
        auto base = Url::parse(baseText);
        ASSERT_TRUE(base) << baseText;
        for (const auto& ref : references) {
            auto expected = generalResolution(ref, baseText);
            auto got = Url::resolve(ref, *base);
            // Both sides must agree on refusing as well as on accepting; a pair refused by both
            // has no text to compare.
            ASSERT_EQ(got.has_value(), expected.has_value()) << "'" << ref << "' against " << baseText;
            if (!got) continue;
            ASSERT_EQ(got->absoluteString(), *expected) << "'" << ref << "' against " << baseText;
            // Parsing the expected text afresh gives the components that the resolved Url must
            // report.
            auto parsed = Url::parse(*expected);
            ASSERT_TRUE(parsed);
            const auto parts = [](const Url& u) {
                return std::tuple(u.scheme(), u.host(), u.port(), u.path(), u.hasQuery(), u.query(), u.hasFragment(), u.fragment());
            };
            ASSERT_EQ(parts(*got), parts(*parsed)) << "'" << ref << "' against " << baseText;
        }
    }
}

TEST(Url, StrictParsingRefusesWhatMayNotStandInAUrl) {
    for (const char* bad : {"http://a/b c", "http://a/\xc3\xa9", "http://a/%zz", "http://a/%4", "http://a/\x7f",
                            "http://a/b\\c", "http://a/<b>", "ht tp://a/"}) {
        EXPECT_FALSE(Url::parse(bad).has_value()) << bad;
    }
    EXPECT_FALSE(Url::parse(std::string("http://a/\0b", 11)).has_value());
    // A relative reference is fine for parse, while parseAbsolute insists on a scheme.
    EXPECT_TRUE(Url::parse("page.html#top").has_value());
    EXPECT_FALSE(Url::parseAbsolute("page.html").has_value());
}

TEST(Url, Components) {
    auto u = Url::parse("HTTP://Example.org:8080/a/b.html?x=1#frag");
    ASSERT_TRUE(u);
    // The scheme is lowercased, but the host keeps the case it was written in.
    EXPECT_EQ(u->scheme(), "http");
    EXPECT_EQ(u->host(), "Example.org");
    EXPECT_EQ(u->port(), "8080");
    EXPECT_EQ(u->path(), "/a/b.html");
    EXPECT_EQ(u->query(), "x=1");
    EXPECT_EQ(u->fragment(), "frag");
    auto root = Url::parse("http://example.org/");
    EXPECT_EQ(root->path(), "/");
    // A missing path stays empty and is not turned into "/".
    EXPECT_EQ(Url::parse("http://example.org")->path(), "");
    auto file = Url::fileUrlForPath("/tmp/my page.html");
    // The space is escaped in the URL and restored by filePath, so a file path survives the round
    // trip.
    EXPECT_EQ(file.absoluteString(), "file:///tmp/my%20page.html");
    EXPECT_EQ(file.filePath(), "/tmp/my page.html");
}

TEST(Url, PercentEncoding) {
    // The second argument lists characters to leave alone besides letters, digits and "-._~". The
    // é becomes two escapes because encoding works on its UTF-8 bytes.
    EXPECT_EQ(percentEncode("a b/é", "/"), "a%20b/%C3%A9");
    EXPECT_EQ(percentDecode("a%20b%C3%A9"), "a bé");
    // A percent sign without two hex digits after it makes the whole decode fail; it is not passed
    // through.
    EXPECT_FALSE(percentDecode("100%").has_value());
    EXPECT_FALSE(percentDecode("%g1").has_value());
}

TEST(Url, PercentEncodeSetOptions) {
    constexpr PercentEncodeSet plain("/?");
    // With keepEscapes, "%41%zz%4" becomes "%41%25zz%254": the complete escape is kept, while the
    // other two percent signs are escaped themselves. With keepFirstHash, only the first "#"
    // survives and a later one becomes %23.
    constexpr PercentEncodeSet address("/?", /*keepEscapes=*/true, /*keepFirstHash=*/true);
    // The last two cases list a zero byte, a space and non-ASCII bytes as characters to keep, yet
    // they are still escaped: the set cannot exempt them.
    const struct {
        std::string_view text;
        PercentEncodeSet set;
        std::string_view encoded;
    } cases[] = {
        {"a-z.A_Z~09", plain, "a-z.A_Z~09"},
        {"/p?q#f#g", plain, "/p?q%23f%23g"},
        {"/p?q#f#g", address, "/p?q#f%23g"},
        {"%41%zz%4", plain, "%2541%25zz%254"},
        {"%41%zz%4", address, "%41%25zz%254"},
        {"%4a%", address, "%4a%25"},
        {std::string_view("a\0b", 3), PercentEncodeSet(std::string_view("\0", 1)), "a%00b"},
        {"\xC3\xA9 \x7F", PercentEncodeSet("\xC3\xA9 "), "%C3%A9 %7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentEncode(c.text, c.set), c.encoded) << c.text;
}

TEST(Url, PathHelpers) {
    using namespace platform::path;
    EXPECT_EQ(lastPathComponent("/tmp/scratch.tiff"), "scratch.tiff");
    // A trailing slash is ignored, but the root alone gives "/".
    EXPECT_EQ(lastPathComponent("/tmp/lock/"), "lock");
    EXPECT_EQ(lastPathComponent("/"), "/");
    EXPECT_EQ(lastPathComponent(""), "");
    EXPECT_EQ(pathExtension("/tmp/scratch.tiff"), "tiff");
    EXPECT_EQ(pathExtension("/tmp/scratch"), "");
    // The dot belongs to a folder name, so the last component has no extension.
    EXPECT_EQ(pathExtension("/a.b/c"), "");
    EXPECT_EQ(deletingPathExtension("/tmp/scratch.tiff"), "/tmp/scratch");
    // Only the part after the last dot is removed.
    EXPECT_EQ(deletingPathExtension("a.b.c"), "a.b");
    // Appending adds to an existing extension and does not replace it.
    EXPECT_EQ(appendingPathExtension("/tmp/scratch.old", "tiff"), "/tmp/scratch.old.tiff");
    EXPECT_EQ(appendingPathComponent("/tmp", "x"), "/tmp/x");
    // A slash already at the end is reused, so none is doubled.
    EXPECT_EQ(appendingPathComponent("/tmp/", "x"), "/tmp/x");
    EXPECT_EQ(appendingPathComponent("/", "x"), "/x");
    EXPECT_EQ(deletingLastPathComponent("/tmp/scratch.tiff"), "/tmp");
    // The parent of a top-level entry is the root, while a bare name with no slash has an empty
    // parent.
    EXPECT_EQ(deletingLastPathComponent("/tmp"), "/");
    EXPECT_EQ(deletingLastPathComponent("x"), "");
}
