/*
 * Loads pages through initWithUrl and loadPage, from a local HTTP server or a temporary folder,
 * and checks the parser that comes back or the null pointer and log line that replace it. An
 * address goes through the extension check, the fetch, the media type check and the choice of
 * encoding and base address. Tests that look at Markdown then run the conversion on the loaded
 * parser. Settings have to be prepared before pages are loaded, once for the server suite and
 * again in the file test, which has no fixture.
 */
#include "converter/CorvMarkdownParser.h"
#include "converter/PageLoader.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using converter::CorvMarkdownParser;
using testsupport::LocalServer;

// Each test gets a new fixture object and so its own server and request log. The request counts
// below rely on that.
class InitWithUrlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform::prepareSettingsAtLaunch(platform::Settings::standard()); }

    // Handlers are all registered before the server starts, so the route table doesn't change
    // while requests are being answered.
    void SetUp() override {
        auto& s = server.server();
        s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>caf\xE9</p>", "text/html; charset=ISO-8859-1");
        });
        s.Get("/plain-ascii", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>nothing declared</p>", "text/html");
        });
        s.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("just text", "text/plain"); });
        s.Get("/xhtml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>x</p>", "application/xhtml+xml");
        });
        s.Get("/untyped", [](const httplib::Request&, httplib::Response& res) {
            // An empty header: the server would otherwise add "text/plain" on its own.
            res.set_header("Content-Type", "");
            res.body = "<p>no type</p>";
        });
        // The odd case of both the type and the parameter name is the point of this route.
        s.Get("/upper", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>x</p>", "Text/HTML; Charset=ISO-8859-1");
        });
        s.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html><body><h1>Not Found</h1></body></html>", "text/html");
        });
        // The slash matters for relative links: "page.html" resolves to /page.html against /docs,
        // but to /docs/page.html against /docs/.
        s.Get("/docs", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/docs/", 301); });
        s.Get("/docs/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><a href=\"page.html\">Next</a></body></html>", "text/html");
        });
        // The base names a host under the reserved "invalid" domain, which never resolves. That
        // does no harm, as the link is only resolved to text.
        s.Get("/based", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<html><head><base href=\"http://elsewhere.invalid/folder/\"></head>"
                "<body><a href=\"page.html\">Next</a></body></html>",
                "text/html");
        });
        // Answers with good HTML on purpose: if /report.PDF or /song.mp3 were fetched after all, a
        // parser would come back and the test would fail. The route also serves /file.pdf?dl=1,
        // because the query is not part of the path being matched.
        s.Get(R"(/.*\.(pdf|PDF|mp3))", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>should not be asked for</p>", "text/html");
        });
        server.start();
    }

    LocalServer server;
};

// The server logs a request after its response has gone out: wait for the log to catch up.
std::vector<std::string> requestsOnceThereAre(const LocalServer& server, std::size_t n) {
    // Waits at most 200 times 5 ms, about one second. When the time runs out it returns what has
    // been logged, so the caller's comparison fails instead of hanging.
    for (int i = 0; i < 200 && server.requests().size() < n; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return server.requests();
}

// Tests that read Markdown all come through here, so the preprocessing step has run before the
// text is taken.
std::string convert(CorvMarkdownParser& p) {
    p.preProcessForMarkdown();
    return p.getPostProcessedTextContent();
}

TEST_F(InitWithUrlTest, RefusedExtensionsSendNoRequestAndLogNothing) {
    platform::LogCapture log;
    for (const char* path : {"/report.PDF", "/song.mp3", "/a/b/MOVIE.mov", "/x.Zip"}) {
        // The addresses vary the case and the folder depth, so the check has to ignore case and
        // look at the last path component.
        EXPECT_EQ(CorvMarkdownParser::initWithUrl(server.url(path), "ua", converter::Options{}), nullptr) << path;
    }
    // A refusal by extension is silent, unlike a refused media type or a failed load, which both
    // leave a log line.
    EXPECT_TRUE(log.lines().empty());

    // A query after the extension hides it: the page is fetched, and it is the only request.
    auto p = CorvMarkdownParser::initWithUrl(server.url("/file.pdf?dl=1"), "ua", converter::Options{});
    ASSERT_NE(p, nullptr);
    // Comparing the whole list also covers the four refused addresses: a request for one of them
    // would stand in it before this one.
    EXPECT_EQ(requestsOnceThereAre(server, 1), (std::vector<std::string>{"/file.pdf?dl=1"}));
}

TEST_F(InitWithUrlTest, TakesTheEncodingFromTheResponse) {
    auto latin1 = CorvMarkdownParser::initWithUrl(server.url("/latin1"), "ua", converter::Options{});
    ASSERT_NE(latin1, nullptr);
    EXPECT_EQ(latin1->useEncoding, platform::enc::ISOLatin1);
    EXPECT_EQ(latin1->l, 11u);
    // The single Latin-1 byte E9 has to come out as the UTF-8 pair C3 A9, which shows that the
    // detected encoding was used for decoding and not just stored.
    EXPECT_NE(convert(*latin1).find("caf\xC3\xA9"), std::string::npos);

    auto undeclared = CorvMarkdownParser::initWithUrl(server.url("/plain-ascii"), "ua", converter::Options{});
    ASSERT_NE(undeclared, nullptr);
    EXPECT_EQ(undeclared->useEncoding, platform::enc::UTF8);
    // One request per page: the encoding comes from the response that is converted.
    EXPECT_EQ(requestsOnceThereAre(server, 2).size(), 2u);
}

TEST_F(InitWithUrlTest, RefusesResponsesThatAreNotHtml) {
    platform::LogCapture log;
    EXPECT_EQ(CorvMarkdownParser::initWithUrl(server.url("/text"), "ua", converter::Options{}), nullptr);
    // The log names the bare media type, without parameters.
    EXPECT_TRUE(log.contains("can't parse content type: text/plain"));
    EXPECT_NE(CorvMarkdownParser::initWithUrl(server.url("/xhtml"), "ua", converter::Options{}), nullptr);
    // A response without a media type passes; media types are compared in lower case.
    converter::PageLoadReport untyped;
    // Calls loadPage directly because its report holds the reason for a failure, which is printed
    // if this check fails.
    EXPECT_NE(converter::loadPage(server.url("/untyped"), "ua", {}, &untyped, converter::Options{}), nullptr) << untyped.failure;
    auto upper = CorvMarkdownParser::initWithUrl(server.url("/upper"), "ua", converter::Options{});
    ASSERT_NE(upper, nullptr);
    // The body is plain ASCII, so this result can only come from the header's charset.
    EXPECT_EQ(upper->useEncoding, platform::enc::ISOLatin1);
}

// An HTTP error status is not a load failure: the 404 page becomes a parser like any other, and
// the caller learns of the error from initialStatus.
TEST_F(InitWithUrlTest, ConvertsErrorPagesWithTheirStatus) {
    auto p = CorvMarkdownParser::initWithUrl(server.url("/gone"), "ua", converter::Options{});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->initialStatus, 404);
    // Read before convert runs below, so these are the values of a parser that has loaded its page
    // but not yet converted it.
    EXPECT_EQ(p->counter, 0u);
    EXPECT_FALSE(p->insideBrackets);
    EXPECT_NE(convert(*p).find("Not Found"), std::string::npos);
}

TEST_F(InitWithUrlTest, AFolderRedirectGivesTheRedirectedBase) {
    auto p = CorvMarkdownParser::initWithUrl(server.url("/docs"), "ua", converter::Options{});
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->codebase.has_value());
    EXPECT_EQ(p->codebase->absoluteString(), server.url("/docs/"));
    // The link resolves against the address after the redirect. Against the requested /docs it
    // would have lost the folder.
    EXPECT_NE(convert(*p).find(server.url("/docs/page.html")), std::string::npos);
}

TEST_F(InitWithUrlTest, AnAbsoluteBaseTagWins) {
    auto p = CorvMarkdownParser::initWithUrl(server.url("/based"), "ua", converter::Options{});
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->codebase.has_value());
    // The base tag replaces the address the page was fetched from, and the relative link below
    // follows it.
    EXPECT_EQ(p->codebase->absoluteString(), "http://elsewhere.invalid/folder/");
    EXPECT_NE(convert(*p).find("http://elsewhere.invalid/folder/page.html"), std::string::npos);
}

TEST_F(InitWithUrlTest, FailuresLogTheirLine) {
    platform::LogCapture log;
    // The space in the host makes the address unparsable, so it fails before a fetch is tried.
    EXPECT_EQ(CorvMarkdownParser::initWithUrl("http://exa mple.org/", "ua", converter::Options{}), nullptr);
    EXPECT_TRUE(log.contains("url is badly formed"));

    // The port is read while the server is still running. Once it has stopped, nothing listens
    // there and the connection fails.
    int port = server.port();
    server.stop();
    std::string address = "http://127.0.0.1:" + std::to_string(port) + "/page";
    converter::PageLoadReport report;
    EXPECT_EQ(converter::loadPage(address, "ua", {}, &report, converter::Options{}), nullptr);
    // rfind with position 0 can match only at the start, so this is a prefix test. The next check
    // wants the text to be longer than the prefix, so a description of the error has to follow it.
    EXPECT_EQ(report.failure.rfind("unable to initialise data from " + address + " error: ", 0), 0u) << report.failure;
    EXPECT_GT(report.failure.size(), ("unable to initialise data from " + address + " error: ").size());
    EXPECT_TRUE(log.contains(report.failure));
}

TEST(InitWithUrlFiles, LoadsALocalFileAndReportsAMissingOne) {
    platform::prepareSettingsAtLaunch(platform::Settings::standard());
    std::string dir = testsupport::makeTempDir("pages");
    ASSERT_TRUE(platform::files::writeFile(dir + "/page.html", "<html><body><p>Local words</p><a href=\"next.html\">n</a></body></html>"));
    std::string address = platform::Url::fileUrlForPath(dir + "/page.html").absoluteString();
    auto p = CorvMarkdownParser::initWithUrl(address, "ua", converter::Options{});
    ASSERT_NE(p, nullptr);
    // A file has no HTTP status, so a successful read is reported as 200.
    EXPECT_EQ(p->initialStatus, 200);
    ASSERT_TRUE(p->codebase.has_value());
    EXPECT_EQ(p->codebase->absoluteString(), address);
    std::string md = convert(*p);
    EXPECT_NE(md.find("Local words"), std::string::npos);
    // next.html is never written: links are resolved against the file's address without looking at
    // the disk.
    EXPECT_NE(md.find(platform::Url::fileUrlForPath(dir + "/next.html").absoluteString()), std::string::npos) << md;

    // Capturing starts after the successful load, so the log holds only lines from the failing
    // loads below.
    platform::LogCapture log;
    std::string missing = platform::Url::fileUrlForPath(dir + "/absent.html").absoluteString();
    EXPECT_EQ(CorvMarkdownParser::initWithUrl(missing, "ua", converter::Options{}), nullptr);
    EXPECT_TRUE(log.contains("unable to initialise data from " + missing + " error: ")) << (log.lines().empty() ? "" : log.lines()[0]);
    EXPECT_TRUE(log.contains("No such file"));

    // The content is valid HTML, but a local file gets its type from its extension, so .txt is
    // turned away just as a server's text/plain is.
    ASSERT_TRUE(platform::files::writeFile(dir + "/notes.txt", "<p>not html by its name</p>"));
    EXPECT_EQ(CorvMarkdownParser::initWithUrl(platform::Url::fileUrlForPath(dir + "/notes.txt").absoluteString(), "ua", converter::Options{}), nullptr);
    EXPECT_TRUE(log.contains("can't parse content type: text/plain"));
}

// Checks the rule alone, with no server. The extension has to match as a whole: .doc is refused
// and .docx is not. The ".org" of a bare host is no file extension, and an empty address is not
// refused.
TEST(InitWithUrlFiles, RefusedExtensionRuleTable) {
    struct {
        const char* address;
        bool refused;
    } cases[] = {
        {"http://h/report.PDF", true}, {"http://h/song.mp3", true}, {"http://h/a.doc", true},
        {"http://h/file.pdf?dl=1", false}, {"http://h/a.docx", false}, {"http://example.org", false},
        {"http://h/report.pdf/", true},  // the last component ignores a trailing "/"
        {"http://h/", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(converter::hasRefusedExtension(c.address), c.refused) << c.address;
}

}  // namespace
