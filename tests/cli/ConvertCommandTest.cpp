/*
 * Runs the real binary's convert command as a child process and judges it from outside, by exit
 * status, standard output, standard error and the files it leaves. The fixture gives each test a
 * web server of its own on this machine and a folder holding one small page, so no test needs the
 * network. The expectations share one scheme: status 0 for success, 1 when a source could not be
 * converted or written, 2 for a misused command line. Error texts are compared closely, sometimes
 * whole, so rewording a message in the program means changing it here too.
 */
#include "platform/Files.h"
#include "tests/cli/CliRunner.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace {

using testsupport::CliResult;
using testsupport::runTolvex;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Counts line ends, not lines: "a\n" gives 1, and so does "a\nb", whose last line is unfinished.
std::size_t lineCount(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// Names only, without descending into subfolders. They are sorted because a directory is read in
// no fixed order and the tests compare against a literal list. A folder that does not exist makes
// the iterator throw, which fails the test.
std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ConvertCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server.server();
        // The link is relative to the server's root, so a test can see whether the output holds it
        // completed with the server's address.
        s.Get("/article", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            agents.push_back(req.get_header_value("User-Agent"));
            res.set_content("<html><body><h1>Served title</h1><p>Served <a href=\"/next\">text</a>.</p></body></html>",
                            "text/html; charset=utf-8");
        });
        // Answers with success but with a type that convert does not accept: the failure tests use
        // it for a source that loads and still cannot be converted.
        s.Get("/notes", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
        // The routes are registered before the server starts answering, so no request can meet a
        // half-filled table.
        server.start();
        // One test compares the whole content of this folder, so another file created here would
        // have to be added to its list.
        dir = testsupport::makeTempDir("cli");
        page = dir + "/page.html";
        platform::files::writeFile(page, "<html><body><h2>Local heading</h2><p>Local body</p></body></html>");
    }

    // Returns a copy made under the lock, so the caller can look through it while the server's
    // threads are still free to append.
    std::vector<std::string> receivedAgents() {
        std::lock_guard lock(mutex);
        return agents;
    }

    std::mutex mutex;
    std::vector<std::string> agents;
    std::string dir;
    std::string page;
    // Last, so that it stops before the list its handlers fill goes away.
    testsupport::LocalServer server;
};

TEST_F(ConvertCommandTest, WritesTheMarkdownOfAnAddressToStandardOutput) {
    CliResult r = runTolvex({"convert", server.url("/article")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Served title")) << r.out;
    EXPECT_TRUE(contains(r.out, server.url("/next"))) << r.out;
    EXPECT_EQ(r.err, "");
    // The registered user agent is sent by default.
    ASSERT_EQ(receivedAgents().size(), 1u);
    EXPECT_TRUE(contains(receivedAgents()[0], "Quorvin")) << receivedAgents()[0];
}

TEST_F(ConvertCommandTest, CompletesATextWithoutSchemeIntoAnAddress) {
    // "127.0.0.1:PORT/article" has no "://" and is not a file: it gets "http://".
    std::string text = server.url("/article").substr(std::string("http://").size());
    // An option may also follow the source. The agent is later compared for equality, so the given
    // text must replace the default one, not be added to it.
    CliResult r = runTolvex({"convert", text, "--user-agent", "Custom Agent/2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Served title"));
    ASSERT_EQ(receivedAgents().size(), 1u);
    EXPECT_EQ(receivedAgents()[0], "Custom Agent/2");
}

TEST_F(ConvertCommandTest, ConvertsLocalFilesByRelativeAndAbsolutePath) {
    CliResult absolute = runTolvex({"convert", page});
    EXPECT_EQ(absolute.status, 0) << absolute.err;
    EXPECT_TRUE(contains(absolute.out, "Local heading"));
    // The child changes to the page's folder first, so the bare name is found only if it is
    // resolved against the working directory.
    CliResult relative = runTolvex({"convert", "page.html"}, "", dir);
    EXPECT_EQ(relative.status, 0) << relative.err;
    EXPECT_EQ(relative.out, absolute.out);
}

TEST_F(ConvertCommandTest, ConvertsStandardInputInTheGivenEncoding) {
    CliResult utf8 = runTolvex({"convert", "-"}, "<p>caf\xC3\xA9 au lait</p>");
    EXPECT_EQ(utf8.status, 0) << utf8.err;
    EXPECT_TRUE(contains(utf8.out, "caf\xC3\xA9 au lait")) << utf8.out;
    // Here é is the single byte E9, which is not valid UTF-8 before a space. Read in the given
    // encoding, it must come out as the same two bytes, C3 A9, that the first run wrote.
    CliResult latin1 = runTolvex({"convert", "--encoding", "5", "-"}, "<p>caf\xE9 au lait</p>");
    EXPECT_EQ(latin1.status, 0) << latin1.err;
    EXPECT_EQ(latin1.out, utf8.out);
}

TEST_F(ConvertCommandTest, SettingsCanBeOverriddenForOneRun) {
    const std::string html = "<p>see <a href=\"http://example.invalid/x\">this</a></p>";
    CliResult with = runTolvex({"convert", "-"}, html);
    CliResult without = runTolvex({"convert", "--set", "includeLinksInMarkdown=NO", "-"}, html);
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_TRUE(contains(with.out, "http://example.invalid/x")) << with.out;
    EXPECT_FALSE(contains(without.out, "http://example.invalid/x")) << without.out;
    // The override lasts for its run only: the next run has the links again, and the store
    // (when start-up wrote one) holds nothing of it.
    CliResult after = runTolvex({"convert", "-"}, html);
    EXPECT_EQ(after.out, with.out);
    auto settings = platform::files::readFile(testsupport::tempHome() + "/.config/Tolvex/settings.json");
    EXPECT_FALSE(contains(settings.value_or(""), "includeLinksInMarkdown")) << settings.value_or("");
}

TEST_F(ConvertCommandTest, WritesTheOutputFileAndLeavesNoneOnFailure) {
    std::string out = dir + "/out.md";
    CliResult ok = runTolvex({"convert", "-o", out, page});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_TRUE(contains(platform::files::readFile(out).value_or(""), "Local body"));

    std::string failedOut = dir + "/failed.md";
    CliResult failed = runTolvex({"convert", "-o", failedOut, server.url("/notes")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_FALSE(std::filesystem::exists(failedOut));
    // Compares all of standard error, so an extra log line would fail this as surely as a changed
    // reason.
    EXPECT_EQ(failed.err, "tolvex convert: " + server.url("/notes") + ": can't parse content type: text/plain\n");
    // Only the file itself is in the folder: no temporary file left behind.
    EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"out.md", "page.html"}));
}

TEST_F(ConvertCommandTest, APageTooLargeToConvertIsAFailureNotAnEmptyResult) {
    // Over ten million bytes once its links are written: converted like any page.
    std::string html = "<html><body>";
    int links = 0;
    // The counter goes up after each paragraph, so it ends as their number and the last link is
    // links - 1. Finding that one in the output shows that the conversion reached the end.
    for (; html.size() < 7'000'000; ++links) html += "<p>Text <a href=\"/p/" + std::to_string(links) + "\">l</a></p>\n";
    html += "<p>The end.</p></body></html>";
    std::string big = dir + "/big.html", out = dir + "/big.md";
    ASSERT_TRUE(platform::files::writeFile(big, html));
    CliResult r = runTolvex({"convert", "-o", out, big});
    EXPECT_EQ(r.status, 0) << r.err;
    auto md = platform::files::readFile(out);
    ASSERT_TRUE(md);
    EXPECT_NE(md->find("[l](file:///p/" + std::to_string(links - 1) + ")\n"), std::string::npos);
    EXPECT_NE(md->find("The end."), std::string::npos);

    // 10 MB that grow beyond 512 MiB (twice the body cap) once every short relative link is
    // written out in full against the page's long base address: the text extraction gives no
    // text for it, which must not come out as an empty Markdown file and success.
    std::string huge = "<html><head><base href=\"http://example.org/" + std::string(900, 'd') + "/\"></head><body>";
    // Each link takes 15 bytes, so about 666,600 fit. Each address grows to 921 bytes (19 for the
    // host part, 900 for the folder, then "/u"), some 614 million bytes in all, against the
    // 536,870,912 of 512 MiB. Shortening the folder name to under about 785 letters would drop
    // below that limit.
    huge.reserve(10'000'100);
    while (huge.size() < 10'000'000) huge += "<a href=u>t</a>";
    huge += "</body></html>";
    ASSERT_TRUE(platform::files::writeFile(big, huge));
    // Swapping with an empty string gives the memory back before the child starts; clear() would
    // keep it allocated.
    std::string().swap(huge);
    // Writes to a new name, because the first half has already created big.md and the check for a
    // missing file would fail on it.
    r = runTolvex({"convert", "-o", out + "2", big});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "the page is too large to convert")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out + "2"));
}

TEST_F(ConvertCommandTest, FailuresNameTheSourceAndTheReason) {
    // Each reason is matched from its beginning, directly after the source, and more text may
    // follow it.
    struct {
        std::string source;
        std::string reason;
    } cases[] = {
        {dir + "/absent/page.html", "unable to initialise data from http://"},  // not a file: completed into an address
        {server.url("/report.PDF"), "refused"},
        {server.url("/notes"), "can't parse content type: text/plain"},
        {"http://exa mple.org/", "url is badly formed"},
    };
    for (const auto& c : cases) {
        CliResult r = runTolvex({"convert", c.source});
        EXPECT_EQ(r.status, 1) << c.source;
        EXPECT_EQ(r.out, "");
        // One source that fails gives one line, without log lines around it.
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_TRUE(contains(r.err, "tolvex convert: " + c.source + ": " + c.reason)) << r.err;
    }
    // Sources that load but cannot be written, and a folder given as a page.
    CliResult unwritable = runTolvex({"convert", "-o", dir + "/no/such/folder/x.md", page});
    // The page itself converts, so this failure comes from writing. With -o a missing folder is an
    // error, whereas the batch test below has -d create its nested folder.
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(contains(unwritable.err, "tolvex convert: " + page + ": cannot write ")) << unwritable.err;
    CliResult folder = runTolvex({"convert", dir});
    EXPECT_EQ(folder.status, 1);
    EXPECT_TRUE(contains(folder.err, "unable to initialise data from file://")) << folder.err;
    EXPECT_TRUE(contains(folder.err, "directory")) << folder.err;

    // --verbose also shows the log lines.
    CliResult verbose = runTolvex({"convert", "--verbose", server.url("/notes")});
    EXPECT_EQ(verbose.status, 1);
    EXPECT_GE(lineCount(verbose.err), 2u) << verbose.err;
}

TEST_F(ConvertCommandTest, ABatchWritesOneFilePerSourceAndReportsFailures) {
    // A second folder lets two sources share the base name "page", which forces the batch to tell
    // their output files apart.
    std::string sub = testsupport::makeTempDir("other");
    platform::files::writeFile(sub + "/page.html", "<p>Second page</p>");
    std::string outDir = dir + "/out/nested";
    CliResult r = runTolvex({"convert", "--jobs", "3", "--set", "markdownFileExtension=md", "-d", outDir, page,
                             server.url("/notes"), sub + "/page.html", server.url("/article"), "-"},
                            "<p>From input</p>");
    // One failed source out of five sets the status for the run, yet the other four are still
    // written.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tolvex convert: " + server.url("/notes") + ": can't parse content type: text/plain\n");
    // "page-2.md" sorts before "page.md" because "-" comes before "." in ASCII. The plain name
    // belongs to the source given first, even with three jobs at work, as the contents checked
    // below confirm.
    EXPECT_EQ(folderEntries(outDir), (std::vector<std::string>{"article.md", "page-2.md", "page.md", "stdin.md"}));
    EXPECT_TRUE(contains(platform::files::readFile(outDir + "/page.md").value_or(""), "Local body"));
    EXPECT_TRUE(contains(platform::files::readFile(outDir + "/page-2.md").value_or(""), "Second page"));
    EXPECT_TRUE(contains(platform::files::readFile(outDir + "/article.md").value_or(""), "Served title"));
    EXPECT_TRUE(contains(platform::files::readFile(outDir + "/stdin.md").value_or(""), "From input"));

    // The same folder again, now without --set: the extension given for the first run must not
    // carry over.
    CliResult allGood = runTolvex({"convert", "-d", outDir, page});
    EXPECT_EQ(allGood.status, 0) << allGood.err;
    EXPECT_TRUE(std::filesystem::exists(outDir + "/page.mdown"));  // the registered extension
}

TEST_F(ConvertCommandTest, UsageErrorsExitWithTwo) {
    // Where a row names the fixture's page, the source is good, so the status can only come from
    // the arguments. Each row holds at least "convert", which the failure message's args.back()
    // relies on.
    const std::vector<std::vector<std::string>> cases = {
        {"convert"},
        {"convert", "--frobnicate", page},
        {"convert", "-o", dir + "/x.md", "-d", dir, page},
        {"convert", page, page},
        {"convert", "-d", dir, "-", "-"},
        {"convert", "--jobs", "0", "-d", dir, page},
        {"convert", "--encoding", "99999", "-"},
        {"convert", "--set", "novalue", page},
        {"convert", "--set", "includeLinksInMarkdown=perhaps", page},
        {"convert", "-o"},
    };
    for (const auto& args : cases) {
        CliResult r = runTolvex(args);
        EXPECT_EQ(r.status, 2) << args.back() << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "tolvex convert: ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Help that was asked for is a success and goes to standard output, which a usage error leaves
    // empty.
    CliResult help = runTolvex({"convert", "--help"});
    EXPECT_EQ(help.status, 0);
    // An option added to the command is checked here only once it is added to this list.
    for (const char* option : {"-o", "-d", "--jobs", "--encoding", "--user-agent", "--set", "--verbose"}) {
        EXPECT_TRUE(contains(help.out, option)) << option;
    }
}

}  // namespace
