// A crawl of a local copy of a real documentation site (Debian's python3.11-doc HTML, served on
// 127.0.0.1): every page that links reach from the start page is archived, and the archive is
// exported as one consolidated file. Prints the page count, the time and the peak memory.
#include "platform/Files.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char* kDocs = "/usr/share/doc/python3.11/html";

// The HTML pages reachable from `start` by relative links, found without the engine: every
// href of every reached page, without its fragment and query, resolved against the page's folder.
std::set<std::string> reachablePages(const fs::path& root, const std::string& start) {
    std::set<std::string> seen{start};
    std::deque<std::string> queue{start};
    const std::regex href("href=\"([^\"]*)\"");
    while (!queue.empty()) {
        std::string page = queue.front();
        queue.pop_front();
        std::string text = platform::files::readFile((root / page).string()).value_or("");
        for (std::sregex_iterator it(text.begin(), text.end(), href), end; it != end; ++it) {
            std::string target = (*it)[1];
            target = target.substr(0, target.find_first_of("#?"));
            if (target.empty() || target.find(':') != std::string::npos || target[0] == '/') continue;
            fs::path resolved = (fs::path(page).parent_path() / target).lexically_normal();
            std::string rel = resolved.generic_string();
            if (rel.rfind("..", 0) == 0) continue;
            if (resolved.extension() != ".html" || !fs::is_regular_file(root / resolved)) continue;
            if (seen.insert(rel).second) queue.push_back(rel);
        }
    }
    return seen;
}

struct Measured {
    int status = -1;
    double seconds = 0;
    long peakKilobytes = 0;
    std::string out, err;
};

Measured runMeasured(const std::vector<std::string>& args) {
    std::string base = testsupport::makeTempDir("sitecopy-run");
    auto startedAt = std::chrono::steady_clock::now();
    // Prepared before the fork: the child must not allocate before it execs.
    const std::string outPath = base + "/out", errPath = base + "/err";
    std::vector<char*> argv{const_cast<char*>(TOLVEX_EXECUTABLE), const_cast<char*>("crawl")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        execv(TOLVEX_EXECUTABLE, argv.data());
        _exit(127);
    }
    // The peak is read from the running program's own high-water mark: the resource usage of a
    // forked child also counts the pages of this test program that it started out as.
    Measured m;
    int wstatus = 0;
    const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        std::string status = platform::files::readFile(statusFile).value_or("");
        // Until the program has replaced the forked copy of this one, the figures are this one's.
        auto at = status.find("VmHWM:");
        if (status.find("Name:\ttolvex\n") != std::string::npos && at != std::string::npos) {
            m.peakKilobytes = std::max(m.peakKilobytes, std::strtol(status.c_str() + at + 6, nullptr, 10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(wstatus)) m.status = WEXITSTATUS(wstatus);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    m.out = platform::files::readFile(base + "/out").value_or("");
    m.err = platform::files::readFile(base + "/err").value_or("");
    return m;
}

// The library compresses text with brotli at its slowest quality, seconds of processor time for
// a large page, and a busy machine then lost the largest pages to the crawl's time-out. A served
// folder negotiates gzip at most.
TEST(CrawlSiteCopy, AServedFolderIsNeverCompressedWithBrotli) {
    std::string dir = testsupport::makeTempDir("sitecopy-folder");
    std::string page = "<html><body>";
    for (int i = 0; i < 20000; ++i) page += "<p>Paragraph " + std::to_string(i) + " of a long page</p>\n";
    ASSERT_TRUE(platform::files::writeFile(dir + "/page.html", page + "</body></html>"));
    testsupport::LocalServer server;
    ASSERT_TRUE(server.serveFolder("/", dir));
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    client.set_decompress(false);
    const struct {
        const char* accepted;
        const char* expected;
    } cases[] = {{"br, gzip", "gzip"}, {"gzip;q=0.5, br;q=1.0", "gzip"}, {"br", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accepted);
        auto res = client.Get("/page.html", {{"Accept-Encoding", c.accepted}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Encoding"), c.expected);
    }
}

TEST(CrawlSiteCopy, DocumentationSiteIsArchivedCompletely) {
    if (!fs::is_regular_file(fs::path(kDocs) / "index.html")) {
        GTEST_SKIP() << "the python3.11-doc package is not installed (apt-get install python3.11-doc)";
    }
    std::set<std::string> expected = reachablePages(kDocs, "index.html");
    ASSERT_GT(expected.size(), 100u);

    testsupport::LocalServer server;
    ASSERT_TRUE(server.serveFolder("/", kDocs));
    server.start();
    const std::string start = server.url("/index.html");

    // One file per page: every reachable page has its own file.
    std::string separate = testsupport::makeTempDir("sitecopy-files");
    Measured files = runMeasured({start, "-o", separate});
    ASSERT_EQ(files.status, 0) << files.err;
    std::string folder = files.out.substr(0, files.out.size() - 1);
    auto stored = platform::files::listDirectory(folder);
    ASSERT_TRUE(stored);
    EXPECT_GE(stored->size(), expected.size()) << files.err;
    std::set<std::string> names(stored->begin(), stored->end());
    // Every name the rule gives the reachable pages is there (pages whose names collide get
    // numbered names beside it, counted above).
    const std::string prefix = std::to_string(server.port()) + "%2F";
    std::set<std::string> ruleNames;
    for (const auto& page : expected) {
        std::string name = page;
        for (std::size_t p = name.find('/'); p != std::string::npos; p = name.find('/', p + 3)) name.replace(p, 1, "%2F");
        ruleNames.insert(prefix + name.substr(0, name.rfind('.')) + ".mdown");
    }
    std::size_t missing = 0;
    for (const auto& name : ruleNames) {
        if (!names.count(name)) {
            ADD_FAILURE() << "no file " << name;
            if (++missing > 10) break;
        }
    }

    // One consolidated file, measured.
    std::string consolidated = testsupport::makeTempDir("sitecopy-one");
    Measured one = runMeasured({start, "-o", consolidated, "--consolidate"});
    ASSERT_EQ(one.status, 0) << one.err;
    std::string website = one.out.substr(0, one.out.size() - 1);
    ASSERT_EQ(fs::path(website).filename(), "website.mdown");
    std::string text = platform::files::readFile(website).value_or("");
    EXPECT_NE(text.find("Python"), std::string::npos);
    std::size_t separators = 0;
    for (std::size_t p = text.find("\n\n\n\n\n"); p != std::string::npos; p = text.find("\n\n\n\n\n", p + 5)) ++separators;
    EXPECT_GE(separators + 1, expected.size());
    EXPECT_EQ(platform::files::listDirectory(fs::path(website).parent_path().string())->size(), 1u);

    std::cout << "reachable pages " << expected.size() << ", files " << stored->size() << ", one file per page in "
              << files.seconds << " s (peak " << files.peakKilobytes / 1024 << " MiB), consolidated in " << one.seconds
              << " s (peak " << one.peakKilobytes / 1024 << " MiB, " << text.size() / 1024 << " KiB)\n"
              << "  " << one.err;
}

}  // namespace
