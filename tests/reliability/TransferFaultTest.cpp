// Faults of single transfers in `tolvex crawl` and `tolvex convert`: busy answers and broken
// connections are tried again, many huge bodies at once do not add up in memory, the summary
// says why a crawl archived nothing, and files that are not regular files are refused at once.
#include "platform/Files.h"
#include "tests/reliability/HostileServer.h"
#include "tests/reliability/RunTolvex.h"
#include "tests/support/TestEnvironment.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using C = testsupport::HostileServer::Connection;

std::string page(const std::string& text) { return "<html><body><p>" + text + "</p></body></html>"; }

// Each crawl gets a fresh output folder from its caller and no delay between requests, so a run
// lasts about as long as the server's faults make it. Callers may append more options to the
// returned list.
std::vector<std::string> crawlArgs(const std::string& url, const std::string& out, int threads = 8) {
    return {"crawl", url, "-o", out, "--set", "timeout=5", "--threads", std::to_string(threads), "--delay", "0"};
}

// Takes the first line of the run's standard output as the export folder and joins the contents of
// the entries listed there. With no line break, find gives npos and the whole output is the folder
// name. A folder or file that cannot be read adds nothing, so the caller's search for a text fails
// instead of the helper.
std::string exportedText(const testsupport::RunResult& r) {
    std::string folder = r.out.substr(0, r.out.find('\n'));
    std::string all;
    if (folder.empty()) return all;
    for (const auto& name : platform::files::listDirectory(folder).value_or(std::vector<std::string>{})) {
        all += platform::files::readFile(folder + "/" + name).value_or("");
    }
    return all;
}

TEST(TransferFaults, BusyAnswersAndResetConnectionsAreTriedAgainAndCounted) {
    testsupport::HostileServer s;
    std::atomic<int> busy{0}, flaky{0};
    s.on("/", [](const C& c) {
        c.respond(200, "text/html", page("Home <a href=\"/busy\">b</a> <a href=\"/flaky\">f</a> <a href=\"/broken\">x</a>"));
    });
    s.on("/busy", [&](const C& c) {
        // The old value is compared: requests one and two see 0 and 1 and get a 503, the third
        // sees 2 and gets the page. That makes three requests, two of them retries.
        if (busy++ < 2) c.respond(503, "text/html", page("later"), "Retry-After: 1\r\n");
        else c.respond(200, "text/html", page("Busy page came through"));
    });
    s.on("/flaky", [&](const C& c) {
        if (flaky++ == 0) {
            // The header promises 5000 bytes but only the six of "<p>cut" follow before the reset,
            // so the client can tell that the body is incomplete. Only the first request is cut;
            // the next gets the whole page.
            c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n\r\n<p>cut");
            c.reset();
        } else {
            c.respond(200, "text/html", page("Flaky page came through"));
        }
    });
    s.on("/broken", [](const C& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n\r\n<p>cut");
        c.reset();
    });
    s.start();
    testsupport::RunResult r = testsupport::runTolvexFor(crawlArgs(s.url("/"), testsupport::makeTempDir("retry-out")), 120);
    ASSERT_FALSE(r.timedOut);
    // One page that fails for good does not fail the crawl: the exit status stays 0 as long as
    // other pages were archived.
    ASSERT_EQ(r.status, 0) << r.err;
    std::string all = exportedText(r);
    EXPECT_NE(all.find("Busy page came through"), std::string::npos);
    EXPECT_NE(all.find("Flaky page came through"), std::string::npos);
    EXPECT_EQ(s.countRequests("/busy"), 3u);
    EXPECT_EQ(s.countRequests("/flaky"), 2u);
    EXPECT_EQ(s.countRequests("/broken"), 2u);  // a reset is tried once more, no more
    // Two busy answers, one reset of /flaky, one of /broken; /broken failed for good.
    EXPECT_NE(r.err.find("; 4 retried; 1 failed)"), std::string::npos) << r.err;
}

TEST(TransferFaults, ManyHugeBodiesAtOnceAreNotAllHeldInMemory) {
    constexpr int kEach = 12;
    testsupport::HostileServer s;
    s.on("/", [](const C& c) {
        std::string links;
        for (int i = 0; i < kEach; ++i) {
            links += "<a href=\"/huge/" + std::to_string(i) + "\">h</a><a href=\"/bomb/" + std::to_string(i) + "\">b</a>";
        }
        c.respond(200, "text/html", page("Home of the heavy site " + links + "<a href=\"/good\">g</a>"));
    });
    s.onPrefix("/huge/", [](const C& c) {
        // No Content-Length is sent, so the client cannot refuse the body by its announced size
        // and has to count what arrives.
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<p>")) return;
        const std::string block(1 << 16, 'x');
        // Up to 4096 blocks of 64 KiB, 256 MiB in all, which is four times the cap. The loop ends
        // early once a send fails.
        for (int n = 0; n < 4096 && c.send(block); ++n) {
        }
    });
    s.onPrefix("/bomb/", [](const C& c) {
        // Built once, on the first request, and shared by the later ones; initialisation of a
        // local static is thread-safe.
        static const testsupport::GzipBomb bomb;
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
                    bomb.head)) {
            return;
        }
        for (int n = 0; n < 4096 && c.send(bomb.repeat); ++n) {
        }
    });
    s.on("/good", [](const C& c) { c.respond(200, "text/html", page("Light page survives")); });
    s.start();
    // One thread for each of the 24 heavy links, so that all of them can be in transfer at the
    // same time.
    testsupport::RunResult r =
        testsupport::runTolvexFor(crawlArgs(s.url("/"), testsupport::makeTempDir("heavy-out"), 2 * kEach), 240);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(exportedText(r).find("Light page survives"), std::string::npos);
    EXPECT_NE(r.err.find(std::to_string(2 * kEach) + " failed)"), std::string::npos) << r.err;
    // Each of the 24 bodies passes the 64 MiB cap; held all at once that is 1.5 GiB.
    RecordProperty("peakRssMiB", std::to_string(r.peakRssMiB));
    // At 64 MiB each, 600 MiB is less than ten full bodies, so holding all 24 would go far past
    // it.
    EXPECT_LT(r.peakRssMiB, 600) << "bodies over the cap added up";
}

TEST(TransferFaults, TheSummarySaysWhyNothingWasArchived) {
    testsupport::HostileServer s;
    s.on("/e500", [](const C& c) { c.respond(500, "text/html", page("broken")); });
    s.on("/away", [](const C& c) { c.redirect(302, "http://localhost:9/elsewhere"); });
    // Matters to the last case alone, the one run with --robots. Retry-After: 0 asks for no wait
    // between tries.
    s.on("/robots.txt", [](const C& c) { c.respond(503, "text/plain", "busy", "Retry-After: 0\r\n"); });
    // This page would load without trouble, so a failure in the last case can only come from
    // robots.txt.
    s.on("/", [](const C& c) { c.respond(200, "text/html", page("never reached")); });
    s.start();
    struct Case {
        std::string path;
        bool robots;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"/e500", false, "nothing was archived (unable to load " + s.url("/e500") + ": status 500)"},
        {"/away", false, "nothing was archived (not following the redirect from " + s.url("/away") +
                             " to http://localhost:9/elsewhere: outside the crawl)"},
        {"/", true, "nothing was archived (robots.txt at " + s.url("/robots.txt") +
                        " could not be read (status 503); nothing is fetched)"},
    };
    for (const auto& c : cases) {
        auto args = crawlArgs(s.url(c.path), testsupport::makeTempDir("why-out"));
        if (c.robots) args.push_back("--robots");
        args.push_back("--set");
        args.push_back("timeout=2");
        testsupport::RunResult r = testsupport::runTolvexFor(args, 120);
        ASSERT_FALSE(r.timedOut) << c.path;
        // With nothing archived the exit status is 1. A run killed by a signal would show -1
        // instead.
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

// Two ways to hang a reader: opening a pipe that has no writer blocks, and /dev/zero never reaches
// an end. Both names end in .html, so the name does not give them away.
TEST(TransferFaults, FilesThatAreNotRegularFilesAreRefusedAtOnce) {
    const std::string dir = testsupport::makeTempDir("special");
    const std::string fifo = dir + "/pipe.html";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = dir + "/zero.html";
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    for (const std::string& path : {fifo, device}) {
        testsupport::RunResult r = testsupport::runTolvexFor({"convert", path}, 30);
        ASSERT_FALSE(r.timedOut) << path << " was waited on";
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        // Reading /dev/zero into memory before refusing it would show up here even if the run
        // still ended in time.
        EXPECT_LT(r.peakRssMiB, 200) << path;
    }

    // A crawl of a folder that holds one goes past it.
    ASSERT_TRUE(platform::files::writeFile(
        dir + "/index.html", page("Folder home survives <a href=\"pipe.html\">p</a> <a href=\"zero.html\">z</a>")));
    // The folder still holds the pipe and the device link from above, now beside a regular
    // index.html that links to both.
    testsupport::RunResult r = testsupport::runTolvexFor({"crawl", dir, "-o", testsupport::makeTempDir("special-out")}, 60);
    ASSERT_FALSE(r.timedOut) << "the crawl waited on a pipe";
    EXPECT_NE(exportedText(r).find("Folder home survives"), std::string::npos) << r.err;
    // The link to the device leads outside the folder once resolved, so it is not followed.
    EXPECT_NE(r.err.find("; 1 failed)"), std::string::npos) << r.err;
}

}  // namespace
