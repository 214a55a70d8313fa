// Pathological pages: each converts without crashing, and its conversion time grows linearly
// with its size. Time is compared between a page and the same page ten times larger (a ratio,
// generous against noise), never against a wall-clock limit.
#include "converter/CorvMarkdownParser.h"
#include "platform/Defaults.h"
#include "platform/Encoding.h"
#include "platform/Log.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>

namespace {

struct PageCase {
    const char* name;
    std::function<std::string(std::size_t units)> make;  // a page of about `units` repetitions
    platform::StringEncoding encoding = platform::enc::UTF8;
};

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string utf16le(const std::string& ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

const std::vector<PageCase>& pageCases() {
    static const std::vector<PageCase> cases = {
        {"deeply nested tags", [](std::size_t n) { return repeat("<div><span><b>", n) + "deep" + repeat("</b></span></div>", n); }},
        {"unclosed nested tags", [](std::size_t n) { return repeat("<div><p><a href=\"x\">", n); }},
        {"unclosed comments", [](std::size_t n) { return "<p>text</p>" + repeat("<!-- c ", n); }},
        {"unclosed script", [](std::size_t n) { return "<script>" + repeat("var a = '<a href=x>';", n); }},
        {"only <", [](std::size_t n) { return std::string(20 * n, '<'); }},
        {"only &", [](std::size_t n) { return std::string(20 * n, '&'); }},
        {"entity references", [](std::size_t n) { return "<p>" + repeat("&amp;&#233;&#x1F600;&nbsp;&bogus;", n) + "</p>"; }},
        {"long attribute value", [](std::size_t n) { return "<a href=\"" + std::string(20 * n, 'h') + "\" title=\"" + std::string(20 * n, 't') + "\">x</a>"; }},
        {"unterminated attribute quote", [](std::size_t n) { return "<a href=\"" + repeat("x <b> & ", n); }},
        {"many links", [](std::size_t n) { return repeat("<a href=\"/l\">l</a><img src=\"/i.png\" alt=\"i\">", n); }},
        {"NUL bytes", [](std::size_t n) { return repeat(std::string("<p>a\0b</p>\0", 11), n); }},
        {"invalid UTF-8", [](std::size_t n) { return repeat("<p>\xff\xfe\xc3(\xe2\x82</p>\x80", n); }},
        {"UTF-16 page", [](std::size_t n) { return utf16le("<html><body>" + repeat("<p>Sixteen &amp; bits</p>", n)); },
         platform::enc::Unicode},
    };
    return cases;
}

// The processor time of this thread: time spent waiting for a core on a busy machine (other
// tests run beside this one) is not the conversion's.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double secondsToConvert(const std::string& page, platform::StringEncoding encoding, std::optional<std::string>* out) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {  // the best of three, against the noise that remains
        const double t0 = threadSeconds();
        auto md = converter::convertToMarkdown(page, encoding, converter::Options{});
        best = std::min(best, threadSeconds() - t0);
        if (out) *out = std::move(md);
    }
    return best;
}

struct HostilePageTest : ::testing::Test {
    static void SetUpTestSuite() {
        platform::prepareSettingsAtLaunch(platform::Settings::standard());
        platform::Settings::standard().setOverride("includeLinksInMarkdown", true);
        platform::Settings::standard().setOverride("includeImagesInMarkdown", true);
    }
    static void TearDownTestSuite() { platform::Settings::standard().clearOverrides(); }
};

TEST_F(HostilePageTest, EachPathologicalPageConvertsInLinearTime) {
    constexpr std::size_t kSmall = 20000, kFactor = 10;
    for (const PageCase& c : pageCases()) {
        SCOPED_TRACE(c.name);
        std::string small = c.make(kSmall), large = c.make(kSmall * kFactor);
        std::optional<std::string> md;
        double ts = secondsToConvert(small, c.encoding, nullptr);
        double tl = secondsToConvert(large, c.encoding, &md);
        ASSERT_TRUE(md) << "no parser for the page";
        EXPECT_TRUE(platform::isValidUTF8(*md));
        // Ten times the input in well under thirty times the time (small pages get a floor of a
        // millisecond, below which timing is noise).
        EXPECT_LT(tl, 30 * std::max(ts, 1e-3)) << "small " << ts << " s, large " << tl << " s for " << large.size() << " bytes";
    }
}

TEST_F(HostilePageTest, PagesAroundTenMillionBytesAreExtracted) {
    // The text extraction once refused pages above ten million bytes; it now takes every page
    // the loader can load (up to its 256 MiB body cap).
    for (std::size_t size : {std::size_t{9'999'999}, std::size_t{10'000'001}}) {
        SCOPED_TRACE(size);
        std::string page = "<p>" + std::string(size - 7, 'w') + "</p>";
        for (std::size_t i = 80; i < size - 4; i += 80) page[i] = ' ';
        ASSERT_EQ(page.size(), size);
        platform::LogCapture log;
        auto p = converter::CorvMarkdownParser::initWithData(page, "", false, false, false, false, platform::enc::UTF8, converter::Options{});
        ASSERT_TRUE(p);
        std::string text = p->getTextContent();
        bool refused = log.contains("very large file - may not be a text file");
        EXPECT_FALSE(refused);
        EXPECT_GT(text.size(), size / 2);
    }
}

TEST_F(HostilePageTest, ContentSurvivesAroundHostileBytes) {
    struct Case { std::string page; platform::StringEncoding enc; std::string expected; };
    const std::vector<Case> cases = {
        {std::string("<p>before\0after</p>", 19), platform::enc::UTF8, "after"},
        {"<p>caf\xc3\xa9 \xff ok</p>", platform::enc::UTF8, "ok"},
        {utf16le("<p>wide text</p>"), platform::enc::Unicode, "wide text"},
        {"<p>" + std::string(100000, '&') + " end</p>", platform::enc::UTF8, "end"},
        {"<!-- never closed <p>hidden", platform::enc::UTF8, ""},
    };
    for (const Case& c : cases) {
        auto md = converter::convertToMarkdown(c.page, c.enc, converter::Options{});
        ASSERT_TRUE(md);
        EXPECT_TRUE(platform::isValidUTF8(*md));
        if (!c.expected.empty()) {
            EXPECT_NE(md->find(c.expected), std::string::npos) << *md;
        }
    }
}

}  // namespace
