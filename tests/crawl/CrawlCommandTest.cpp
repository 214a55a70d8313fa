// `tolvex crawl` end to end: the built command against a site served on 127.0.0.1.
#include "crawl/ArchiveNames.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "tests/crawl/TestSite.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Carries one run of the command from start() to finish(). base is the common path of its two
// output files, and status stays -1 unless the process exits by itself.
struct CommandRun {
    pid_t pid = -1;
    std::string base;
    int status = -1;
    std::string out, err;
};

// Starts the command with its output in files (so neither side can block on a pipe).
CommandRun start(const std::vector<std::string>& args) {
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for runs within one of them.
    static int n = 0;
    CommandRun r;
    r.base = testsupport::tempHome() + "/crawl-cmd-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    // Everything the child needs is prepared before the fork: other threads of this process may
    // hold the allocator's lock, so the child must not allocate before it execs.
    const std::string outPath = r.base + ".out", errPath = r.base + ".err";
    std::vector<char*> argv{const_cast<char*>(TOLVEX_EXECUTABLE), const_cast<char*>("crawl")};
    // These pointers refer to the strings in args, which have to stay alive and unchanged until
    // the fork; the child then works on its own copy of the memory.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    r.pid = fork();
    if (r.pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // With an empty standard input the command cannot sit waiting for someone to type.
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(TOLVEX_EXECUTABLE, argv.data());
        // Reached only when execv fails. _exit leaves out the exit handlers and stream buffers
        // inherited from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    return r;
}

CommandRun& finish(CommandRun& r) {
    int wstatus = 0;
    // Waiting comes before reading, so both files are complete. A process killed by a signal does
    // not count as exited and leaves status at -1; an expected 130 therefore means that the
    // command handled the interrupt and chose that code itself.
    if (waitpid(r.pid, &wstatus, 0) == r.pid && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    r.out = platform::files::readFile(r.base + ".out").value_or("");
    r.err = platform::files::readFile(r.base + ".err").value_or("");
    return r;
}

CommandRun crawlCommand(const std::vector<std::string>& args) {
    CommandRun r = start(args);
    return finish(r);
}

// Lists the working folders that runs have left in the base folder. A base folder that cannot be
// listed counts as having none, so an empty result means that nothing was left behind.
std::vector<std::string> runFolders() {
    std::vector<std::string> found;
    for (const auto& name : platform::files::listDirectory(crawl::baseFolder()).value_or(std::vector<std::string>{})) {
        if (name.rfind("crawl-run-", 0) == 0) found.push_back(name);
    }
    return found;
}

TEST(CrawlCommand, UsageErrors) {
    std::string dir = testsupport::makeTempDir("usage");
    // Each case should end with status 2 and name its problem on standard error. The output
    // folder, where one is given, must still be empty after all of them.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "no URL given"},
        {{"http://127.0.0.1:9/"}, "no output folder given"},
        {{"http://127.0.0.1:9/", "-o", dir, "--threads", "0"}, "'0' is not a valid number for --threads"},
        {{"http://127.0.0.1:9/", "-o", dir, "--delay", "soon"}, "is not a valid delay"},
        {{"http://127.0.0.1:9/", "-o", dir, "--delay", "1", "--max-rpm", "60"}, "cannot be combined"},
        {{"http://127.0.0.1:9/", "-o", dir, "--bogus"}, "unknown option '--bogus'"},
        {{"ftp://127.0.0.1/", "-o", dir}, "is not an http, https or file address"},
        {{"http://127.0.0.1:9/", "-o", dir, "--set", "novalue"}, "--set needs KEY=VALUE"},
        {{"http://127.0.0.1:9/", "-o", dir, "--set", "numberOfThreads=many"}, "is not a valid value for numberOfThreads"},
    };
    for (const auto& [args, message] : cases) {
        CommandRun r = crawlCommand(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(platform::files::listDirectory(dir)->empty());
    // Help that was asked for is not an error: it goes to standard output with status 0.
    CommandRun help = crawlCommand({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tolvex crawl"), std::string::npos);
}

struct CrawlCommandSite : ::testing::Test {
    void SetUp() override {
        // Pages are set up before the server starts, and the port is read afterwards. The tests
        // need it because expected file names begin with it, as in PORT%2Fabout.mdown.
        testsite::serveSite(server);
        server.start();
        port = std::to_string(server.port());
        out = testsupport::makeTempDir("out") + "/export";  // created by the command
    }
    testsupport::LocalServer server;
    std::string port, out;
};

TEST_F(CrawlCommandSite, ExportsOneFilePerPageAndLeavesTheWindowAlone) {
    // The window's archive and its stored state, which a run must not touch.
    std::string windowArchive = crawl::standardArchiveFolder();
    platform::files::createDirectory(windowArchive, true);
    platform::files::writeFile(windowArchive + "/window.mdown", "unexported");
    {
        // The inner scope ends this object before the settings file is read for comparison and
        // before the command runs, so the test holds no open settings of its own meanwhile.
        platform::Settings stored(platform::Settings::standardFilePath());
        stored.setBool(true, "unsavedChanges");
    }
    std::string settingsBefore = platform::files::readFile(platform::Settings::standardFilePath().string()).value_or("");

    CommandRun r = crawlCommand({server.url("/"), "-o", out});
    // The site's one-byte page is delivered but has nothing to store: not every page is exported.
    ASSERT_EQ(r.status, 1) << r.err;
    auto exports = platform::files::listDirectory(out);
    ASSERT_TRUE(exports && exports->size() == 1u);
    EXPECT_TRUE(std::regex_match((*exports)[0], std::regex("Tolvex archived pages [0-9]{14}")));
    std::string folder = out + "/" + (*exports)[0];
    // Standard output holds the export's path and nothing else, so a script can use it directly.
    // The summary goes to standard error.
    EXPECT_EQ(r.out, folder + "\n");
    EXPECT_NE(platform::files::readFile(folder + "/" + port + "%2Fabout.mdown").value_or("").find("About this site"),
              std::string::npos);
    // A page whose plain name was already given to another address is kept under the next number
    // instead of replacing it.
    EXPECT_TRUE(fs::exists(folder + "/" + port + "%2Fblog%2Fpost-2.mdown"));
    EXPECT_FALSE(fs::exists(folder + "/images"));

    // One summary line, and no progress display when standard error is not a terminal.
    EXPECT_NE(r.err.find("tolvex crawl: 9 pages and 0 images archived from " + server.url("/")), std::string::npos) << r.err;
    // The figures have to add up: 9 archived and 1 empty make the 10 pages.
    EXPECT_NE(r.err.find("; 1 of 10 pages lost (1 empty); exported to "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("exported to " + folder), std::string::npos);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);

    EXPECT_EQ(platform::files::readFile(windowArchive + "/window.mdown"), "unexported");
    EXPECT_EQ(platform::files::readFile(platform::Settings::standardFilePath().string()).value_or(""), settingsBefore);
    EXPECT_TRUE(runFolders().empty());
    // This archive lies in the standard folder and not in a temporary one of its own, so it has to
    // be cleared away for the tests that follow.
    platform::files::removeTree(windowArchive);
}

TEST_F(CrawlCommandSite, ConsolidatedWithImages) {
    // The long option joined by an equals sign has to work like the -o with a separate value used
    // elsewhere.
    CommandRun r = crawlCommand({server.url("/"), "--output=" + out, "--consolidate", "--images", "--threads", "4"});
    ASSERT_EQ(r.status, 1) << r.err;  // the one-byte page

    auto exports = platform::files::listDirectory(out);
    ASSERT_TRUE(exports && exports->size() == 1u);
    std::string folder = out + "/" + (*exports)[0];
    // With consolidated output the printed path names the file itself, not the folder around it.
    EXPECT_EQ(r.out, folder + "/website.mdown\n");
    std::string text = platform::files::readFile(folder + "/website.mdown").value_or("");
    // Each text is looked for separately, because four threads can finish the pages in any order.
    for (const char* part : {"About this site", "Introduction text", "Post number 3", "Post number 4", "Notes for 1.3"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    EXPECT_NE(text.find("\n\n\n\n\n"), std::string::npos);
    EXPECT_EQ(platform::files::listDirectory(folder + "/images")->size(), 2u);
    EXPECT_NE(r.err.find("9 pages and 2 images archived"), std::string::npos) << r.err;
}

TEST_F(CrawlCommandSite, AsFetchedWithRunScopedSettings) {
    CommandRun r = crawlCommand({server.url("/"), "-o", out, "--raw", "--depth", "0", "--set", "markdownFileExtension=md"});
    // Depth 0 stops at the starting page, so the one-byte page is never reached and nothing is
    // lost: the status is 0 here, not 1.
    ASSERT_EQ(r.status, 0) << r.err;
    // Takes off the newline after the printed path.
    std::string folder = r.out.substr(0, r.out.size() - 1);
    auto files = platform::files::listDirectory(folder);
    ASSERT_TRUE(files);
    // Pages kept as fetched get no Markdown extension, even though one was set for this run.
    EXPECT_EQ(*files, std::vector<std::string>{port + "%2F"});  // only the starting page, as fetched
    EXPECT_EQ(platform::files::readFile(folder + "/" + port + "%2F").value_or("").rfind("<html>", 0), 0u);
}

TEST_F(CrawlCommandSite, FailedExportKeepsTheArchivedPages) {
    std::string blocker = testsupport::makeTempDir("blocked") + "/file";
    platform::files::writeFile(blocker, "not a folder");
    // The parent of the requested folder is a plain file, so the crawl succeeds and the export
    // cannot begin.
    CommandRun r = crawlCommand({server.url("/"), "-o", blocker + "/export"});
    EXPECT_EQ(r.status, 1);
    const std::string marker = "the archived pages are kept in ";
    auto at = r.err.find(marker);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed: Unable to create destination directory:" + blocker + "/export because:"), std::string::npos)
        << r.err;
    // The folder's name is known only from the message, so it is cut out between the marker and
    // the end of the line.
    std::string kept = r.err.substr(at + marker.size());
    kept = kept.substr(0, kept.find('\n'));
    EXPECT_TRUE(fs::exists(kept + "/" + port + "%2Fabout.mdown")) << kept;
    // The kept pages no longer lie in a crawl-run- folder of the base folder, which is the kind
    // that a finished run clears away.
    EXPECT_TRUE(runFolders().empty());
    platform::files::removeTree(kept);
}

TEST_F(CrawlCommandSite, ProgressIsShownOnATerminal) {
    int master = -1;
    // The child starts with all three standard streams on a new pseudo-terminal, and the parent
    // reads what is written there through master.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);  // the terminal is standard error's only
        std::string url = server.url("/");
        execl(TOLVEX_EXECUTABLE, TOLVEX_EXECUTABLE, "crawl", url.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buf[4096];
    // The terminal has to be emptied before waiting, or the child could block on a full buffer
    // while the parent waits for it. On Linux the read fails instead of returning 0 once the
    // child's side is closed, so the loop ends on either.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 1) << seen;  // the one-byte page
    // A carriage return followed by the clear-to-end-of-line sequence is how the progress line is
    // redrawn in place.
    EXPECT_NE(seen.find("\r\033[K"), std::string::npos) << seen;
    EXPECT_TRUE(std::regex_search(seen, std::regex("[0-9]+ pages archived, [0-9]+ of [0-9]+ links done, [0-9]+ pages/min, 0:0[0-9] elapsed")))
        << seen;
    EXPECT_NE(seen.find("9 pages and 0 images archived"), std::string::npos) << seen;
}

TEST(CrawlCommand, NothingArchivedIsAFailure) {
    testsupport::LocalServer server;
    // The starting page is the only one and it is refused. That ends in status 1, and the output
    // folder is not even created.
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.start();
    std::string out = testsupport::makeTempDir("none") + "/export";
    CommandRun r = crawlCommand({server.url("/"), "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("0 pages and 0 images archived"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was archived"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(runFolders().empty());
}

// A slow site of many pages, so a run is still crawling when it is interrupted.
struct SlowSite {
    explicit SlowSite(int delayMs = 200) {
        server.server().Get(R"(/p/(\d+))", [this, delayMs](const httplib::Request& req, httplib::Response& res) {
            // Counted before the delay, so served is the number of requests begun, not answered.
            // It is atomic because the server's threads raise it while the test reads it.
            ++served;
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            int n = std::stoi(req.matches[1]);
            std::string body = "<html><body><h1>Page " + std::to_string(n) + "</h1>";
            // Page n links to 3n+1, 3n+2 and 3n+3: page 0 leads to 1, 2 and 3, and page 1 to 4, 5
            // and 6. No page is linked twice, and the crawl does not run out of new ones.
            for (int k = 1; k <= 3; ++k) body += "<a href=\"/p/" + std::to_string(n * 3 + k) + "\">next</a> ";
            res.set_content(body + "</body></html>", "text/html");
        });
        server.start();
    }
    // Looks every 50 ms for at most 300 rounds, about 15 seconds, so a command that never starts
    // crawling fails the test instead of hanging it.
    bool waitForRequests(int count) {
        for (int i = 0; i < 300 && served < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return served >= count;
    }
    testsupport::LocalServer server;
    std::atomic<int> served{0};
};

TEST(CrawlCommand, InterruptPausesExportsAndExits130) {
    SlowSite site;
    std::string out = testsupport::makeTempDir("intr") + "/export";
    CommandRun r = start({site.server.url("/p/0"), "-o", out, "--threads", "2"});
    // Two threads can have two requests open at most, so by the fourth at least two pages have
    // been answered. The pages in flight are finished after the interrupt, which makes three
    // exported files a cautious minimum.
    ASSERT_TRUE(site.waitForRequests(4));
    kill(r.pid, SIGINT);
    finish(r);
    // By shell custom this is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted: "), std::string::npos) << r.err;
    auto exports = platform::files::listDirectory(out);
    ASSERT_TRUE(exports && exports->size() == 1u) << r.err;
    EXPECT_GE(platform::files::listDirectory(out + "/" + (*exports)[0])->size(), 3u);
    EXPECT_TRUE(runFolders().empty());
}

TEST(CrawlCommand, SecondInterruptStopsAtOnceAndTheNextRunTidiesUp) {
    SlowSite site(1000);
    std::string out = testsupport::makeTempDir("intr2") + "/export";
    CommandRun r = start({site.server.url("/p/0"), "-o", out, "--threads", "2"});
    // By the third request at least one page has been answered, so the run has something it could
    // have exported.
    ASSERT_TRUE(site.waitForRequests(3));
    // The second Ctrl+C comes while the first waits for the pages in flight (a second at least),
    // and late enough not to merge with the first into one signal.
    kill(r.pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(r.pid, SIGINT);
    finish(r);
    EXPECT_EQ(r.status, 130);
    EXPECT_FALSE(fs::exists(out));  // no export after the second Ctrl+C

    testsupport::LocalServer quick;
    quick.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(testsite::htmlPage("Quick", "A quick page"), "text/html");
    });
    quick.start();
    CommandRun next = crawlCommand({quick.url("/"), "-o", testsupport::makeTempDir("next")});
    EXPECT_EQ(next.status, 0) << next.err;
    // Stopping at once can leave the first run's working folder behind. After an ordinary run has
    // ended, neither that folder nor its own may remain.
    EXPECT_TRUE(runFolders().empty());
}

}  // namespace
