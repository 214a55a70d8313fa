// `tolvex crawl` ended from outside: SIGTERM and SIGHUP end it as the first Ctrl+C does (pause,
// export what was archived, exit 128 + the signal), a second signal stops it at once but keeps
// the pages, and a later run removes only the run folders it can prove abandoned.
#include "crawl/ArchiveNames.h"
#include "platform/Files.h"
#include "tests/reliability/RunTolvex.h"
#include "tests/reliability/TreeSnapshot.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// A site of many slow pages, so a crawl is still running when the signal comes.
struct SlowSite {
    // At 150 ms a page, two workers need at least 15 seconds for 200 pages, which leaves ample
    // time to interrupt the crawl midway.
    static constexpr int kPages = 200;
    testsupport::LocalServer server;
    SlowSite() {
        // One pattern serves every path. The start page links to all the others and answers
        // without delay, so the queue fills before the slow pages begin.
        server.server().Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
            std::string body = "<html><body><h1>Slow page</h1><p>Text of " + req.path + "</p>";
            if (req.path == "/") {
                for (int i = 0; i < kPages; ++i) body += "<a href=\"/p/" + std::to_string(i) + "\">p</a> ";
            } else {
                std::this_thread::sleep_for(150ms);
            }
            res.set_content(body + "</body></html>", "text/html");
        });
        server.start();
    }
    // Waits until the crawl has asked for `n` pages.
    bool waitForRequests(std::size_t n) {
        // Gives up after about 10 seconds (1000 waits of 10 ms), so a crawl that never starts
        // fails the test instead of hanging it.
        for (int i = 0; i < 1000; ++i) {
            if (server.requests().size() >= n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

std::vector<std::string> entriesOf(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    // A folder that cannot be listed counts as having no entries.
    for (const auto& name : platform::files::listDirectory(folder).value_or(std::vector<std::string>{})) {
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

std::size_t filesIn(const std::string& folder) {
    std::size_t n = 0;
    // Folders carry a negative first value in the snapshot; each comparison adds 1 for a file and
    // 0 for a folder.
    for (const auto& [rel, entry] : testsupport::snapshotTree(folder)) n += entry.first >= 0;
    return n;
}

std::vector<std::string> crawlArgs(const SlowSite& site, const std::string& out) {
    return {"crawl", site.server.url("/"), "-o", out, "--threads", "2", "--delay", "0"};
}

TEST(CrawlSignal, TerminateAndHangUpExportWhatWasArchived) {
    struct Case { int signal; int status; };
    // The expected statuses are 128 + 15, 128 + 1 and 128 + 2.
    for (Case c : {Case{SIGTERM, 143}, Case{SIGHUP, 129}, Case{SIGINT, 130}}) {
        SCOPED_TRACE(strsignal(c.signal));
        // A new site for each signal, so the request counts below start from zero.
        SlowSite site;
        const std::string out = testsupport::makeTempDir("signal-out");
        auto run = testsupport::startTolvex(crawlArgs(site, out));
        ASSERT_TRUE(site.waitForRequests(8));
        // Twice the delay of a page, so pages being served at this moment can still arrive and be
        // stored before the signal.
        std::this_thread::sleep_for(300ms);
        ::kill(run.pid, c.signal);
        auto r = testsupport::waitForTolvex(run, 60);
        ASSERT_FALSE(r.timedOut);
        // Zero means the process caught the signal and exited by itself; a process killed by it
        // would have no exit status of its own.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("tolvex crawl: interrupted: "), std::string::npos) << r.err;
        // The first line of standard output is the export folder.
        std::string folder = r.out.substr(0, r.out.find('\n'));
        ASSERT_EQ(folder.rfind(out + "/", 0), 0u) << r.out << r.err;
        EXPECT_GT(filesIn(folder), 0u);
        // Fewer requests than pages shows that the crawl was really cut short and did not simply
        // finish before the signal.
        EXPECT_LT(site.server.requests().size(), static_cast<std::size_t>(SlowSite::kPages));
        // After a successful export the temporary run folder must be gone.
        EXPECT_TRUE(entriesOf(crawl::baseFolder(), "crawl-run-").empty());
    }
}

TEST(CrawlSignal, ASecondInterruptStopsAtOnceAndKeepsThePages) {
    SlowSite site;
    const std::string out = testsupport::makeTempDir("twice-out");
    auto run = testsupport::startTolvex(crawlArgs(site, out));
    ASSERT_TRUE(site.waitForRequests(8));
    std::this_thread::sleep_for(300ms);
    ::kill(run.pid, SIGINT);
    // Pending signals of the same kind merge into one, so the first needs time to be delivered.
    // The gap is still shorter than one page's delay, so the second can land while the first is
    // being handled.
    std::this_thread::sleep_for(50ms);
    ::kill(run.pid, SIGINT);
    auto r = testsupport::waitForTolvex(run, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 130) << r.err;
    // The path follows this text up to the end of the line, and is cut out below to look inside
    // the folder.
    const std::string marker = "the archived pages are kept in ";
    auto at = r.err.find(marker);
    ASSERT_NE(at, std::string::npos) << r.err;
    std::string kept = r.err.substr(at + marker.size());
    kept = kept.substr(0, kept.find('\n'));
    // The kept folder no longer has the "crawl-run-" prefix, which sets it apart from the run
    // folders that a later run may clear away.
    EXPECT_EQ(kept.rfind(crawl::baseFolder() + "/crawl-kept-", 0), 0u) << kept;
    EXPECT_GT(filesIn(kept), 0u) << kept;
    EXPECT_TRUE(entriesOf(crawl::baseFolder(), "crawl-run-").empty());

    // The next run leaves the kept pages where they are.
    SlowSite other;
    const std::string out2 = testsupport::makeTempDir("twice-out2");
    auto next = testsupport::runTolvexFor({"crawl", other.server.url("/"), "-o", out2, "--depth", "0"}, 60);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_GT(filesIn(kept), 0u) << kept;
    // Later runs do not clear kept folders, so the test has to.
    platform::files::removeTree(kept);
}

std::string thisHost() {
    // The zeroed array and the length one short of its size keep the name terminated even if it is
    // truncated.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}
std::string thisBoot() {
    // The kernel makes a new id at each boot. The file ends with a newline, which must go because
    // the owner record puts the id on a line of its own.
    std::string id = platform::files::readFile("/proc/sys/kernel/random/boot_id").value_or("");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}
// A process id that no running process has.
pid_t deadPid() {
    // The child exits at once, and waitpid then reaps it. Without the wait it would linger as a
    // zombie whose id still looks taken. _exit keeps the child from running the test program's
    // exit handlers.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Run folders left by runs that are gone, of runs still going (on this machine or another that
// shares the home folder) and kept archives: only the first are removed.
TEST(CrawlSignal, OnlyRunFoldersOfThisHostWhoseProcessIsGoneAreRemoved) {
    const std::string base = crawl::baseFolder();
    ASSERT_TRUE(platform::files::createDirectory(base, true));
    // An empty host means that no owner file is written; `removed` is the outcome expected after
    // the next run.
    struct Left { std::string name; std::string host, boot; pid_t pid; bool removed; };
    const pid_t gone = deadPid();
    // The second folder names a live process, but from another boot, so that id says nothing about
    // its owner and the folder goes. The third has a dead id from another machine, which cannot be
    // checked here, so it stays. Without an owner record nothing is proven, even though the fifth
    // folder's name holds a dead id.
    const std::vector<Left> left = {
        {"crawl-run-" + std::to_string(gone) + "-aaaaaa", thisHost(), thisBoot(), gone, true},
        {"crawl-run-" + std::to_string(getpid()) + "-bbbbbb", thisHost(), "an-earlier-boot", getpid(), true},
        {"crawl-run-" + std::to_string(gone) + "-cccccc", "another-machine", "its-boot", gone, false},
        {"crawl-run-" + std::to_string(getpid()) + "-dddddd", thisHost(), thisBoot(), getpid(), false},
        {"crawl-run-" + std::to_string(gone) + "-eeeeee", "", "", 0, false},  // no record (yet)
        {"crawl-kept-20260101000000-" + std::to_string(gone), "", "", 0, false},
    };
    for (const auto& l : left) {
        std::string folder = base + "/" + l.name;
        ASSERT_TRUE(platform::files::createDirectory(folder + "/archive", true));
        // Each folder holds a page, so removal has to cope with a folder that is not empty, and a
        // wrong removal would cost real content.
        ASSERT_TRUE(platform::files::writeFile(folder + "/archive/page.mdown", "# A page"));
        if (!l.host.empty()) {
            ASSERT_TRUE(platform::files::writeFile(
                folder + "/owner", "host=" + l.host + "\nboot=" + l.boot + "\npid=" + std::to_string(l.pid) + "\n"));
        }
    }
    SlowSite site;
    // An ordinary crawl does the clearing; the test calls no cleanup function itself.
    auto r = testsupport::runTolvexFor({"crawl", site.server.url("/"), "-o", testsupport::makeTempDir("own-out"),
                                        "--depth", "0"}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& l : left) {
        // Checks both directions, then deletes whatever is left, so that the folders meant to
        // survive do not stay in the base folder.
        EXPECT_EQ(!platform::files::exists(base + "/" + l.name), l.removed) << l.name << " " << l.host << " " << l.boot;
        platform::files::removeTree(base + "/" + l.name);
    }
}

}  // namespace
