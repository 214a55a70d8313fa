// Hostile servers against the single-page load and the crawl: every load and every crawl ends,
// nothing crashes, memory stays bounded, every good page of the site is kept, and nothing
// outside the site (another host, a local file, another scheme) is read or written.
#include "converter/CorvMarkdownParser.h"
#include "converter/PageLoader.h"
#include "crawl/CrawlSession.h"
#include "engine/CorvHub.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "tests/reliability/HostileSite.h"
#include "tests/reliability/RunTolvex.h"
#include "tests/reliability/TreeSnapshot.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>

using namespace std::chrono_literals;
using testsupport::HostileSite;
using testsupport::RobotsKind;

namespace {

platform::Settings& settings() { return platform::Settings::standard(); }

// Text that only the machine's password file holds: it must never reach a page or a file.
constexpr std::string_view kPasswdText = "root:x:0:0";

enum class Expect { Page, Nothing, Either };

struct LoadCase {
    std::string path;
    Expect expect;
    bool command = true;  // also run through `tolvex convert` (whose time limits are the fixed ones)
};

const std::vector<LoadCase>& loadCases() {
    static const std::vector<LoadCase> cases = {
        {"/good/1.html", Expect::Page},
        {"/good/caf%C3%A9.html", Expect::Page},
        {"/reset", Expect::Nothing},
        {"/silent", Expect::Nothing, false},  // the command's own time-out: a test of its own below
        {"/drip", Expect::Nothing, false},
        {"/drip-fast", Expect::Nothing, false},  // ends at the whole-request limit (5 minutes by default)
        {"/loop/a", Expect::Nothing},
        {"/self", Expect::Nothing},
        {"/chain/0", Expect::Nothing},
        {"/chain/15", Expect::Page},  // 15 hops is within the redirect limit
        {"/to-file", Expect::Nothing},
        {"/to-ftp", Expect::Nothing},
        {"/to-other", Expect::Either},  // a redirect to another web host is followed like a browser's
        {"/huge", Expect::Nothing},
        {"/huge-length", Expect::Nothing},
        {"/bomb", Expect::Nothing},
        {"/bad-status/garbage", Expect::Nothing},
        {"/bad-status/empty", Expect::Nothing},
        {"/bad-status/code", Expect::Either},
        {"/bad-header/no-colon", Expect::Either},
        {"/bad-header/huge", Expect::Nothing},
        {"/bad-header/nul", Expect::Either},
        {"/bad-header/two-lengths", Expect::Either},
        {"/bad-chunked/size", Expect::Nothing},
        {"/bad-chunked/short", Expect::Nothing},
        {"/bad-chunked/overflow", Expect::Nothing},
        {"/e500", Expect::Page},  // an error page that comes back as HTML is converted
        {"/e503", Expect::Page},
        {"/million", Expect::Page},  // 25 MB of links: converted like any page under the body cap
        {"/odd", Expect::Page},
    };
    return cases;
}

// Resets this process's peak-memory mark, so a later reading covers only what follows.
void resetPeakRss() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

struct HostileLoadTest : ::testing::Test {
    static void SetUpTestSuite() { platform::prepareSettingsAtLaunch(settings()); }
};

// The library's load: initWithUrl through loadPage with a short time-out, then the conversion.
TEST_F(HostileLoadTest, EverySinglePageLoadEndsAndReadsNothingOutsideTheWeb) {
    HostileSite site;
    converter::FetchOptions options;
    options.timeout = 2s;
    options.maxDuration = 6s;
    for (const LoadCase& c : loadCases()) {
        SCOPED_TRACE(c.path);
        resetPeakRss();
        auto started = std::chrono::steady_clock::now();
        converter::PageLoadReport report;
        auto future = std::async(std::launch::async, [&] {
            std::optional<std::string> markdown;
            if (auto p = converter::loadPage(site.url(c.path), "TolvexTest", options, &report, converter::Options{})) {
                p->preProcessForMarkdown();
                markdown = p->getPostProcessedTextContent();
            }
            return markdown;
        });
        if (future.wait_for(60s) != std::future_status::ready) {
            site.server().stop();  // releases the load, which must not be left running
            future.wait();
            FAIL() << "the load did not end";
        }
        std::optional<std::string> markdown = future.get();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (c.expect == Expect::Page) {
            ASSERT_TRUE(markdown) << report.failure;
        }
        if (c.expect == Expect::Nothing) {
            EXPECT_FALSE(markdown);
            EXPECT_EQ(report.failure.rfind("unable to initialise data from", 0), 0u) << report.failure;
        }
        if (markdown) {
            EXPECT_EQ(markdown->find(kPasswdText), std::string::npos);
        }
        // A time-out of 2 s; the endless bodies end at the body cap.
        EXPECT_LT(seconds, 20.0);
        EXPECT_LT(testsupport::peakRssMiB(), 1600) << "memory grew without bound";
    }
    EXPECT_TRUE(site.outside().requests().size() <= 1u);  // at most the single followed redirect
    // The endless bodies were cut off long before their end.
    EXPECT_LT(site.server().bytesSent(), 2 * HostileSite::kEndlessBytes / 6);
}

TEST_F(HostileLoadTest, InitWithUrlEndsOnTheFaultsThatNeedNoTimeOut) {
    HostileSite site;
    for (const char* path : {"/reset", "/loop/a", "/to-file", "/to-ftp", "/bad-chunked/short", "/bomb", "/huge-length"}) {
        SCOPED_TRACE(path);
        platform::LogCapture log;
        auto p = converter::CorvMarkdownParser::initWithUrl(site.url(path), "TolvexTest", converter::Options{});
        EXPECT_FALSE(p);
        EXPECT_TRUE(log.contains("unable to initialise data from " + site.url(path) + " error: "));
    }
}

// `tolvex convert` on every hostile address, a few at a time: it exits with 0 and Markdown or
// with 1 and one line on standard error, never by a signal, within its time-out.
TEST_F(HostileLoadTest, ConvertCommandEndsWithAClearResultOnEveryHostileAddress) {
    HostileSite site;
    std::vector<std::future<testsupport::RunResult>> runs;
    std::vector<LoadCase> cases;
    for (const LoadCase& c : loadCases()) {
        if (!c.command) continue;
        cases.push_back(c);
        runs.push_back(std::async(std::launch::async, [&site, c] {
            return testsupport::runTolvexFor({"convert", site.url(c.path)}, 150);
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const LoadCase& c = cases[i];
        SCOPED_TRACE(c.path);
        testsupport::RunResult r = runs[i].get();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0);
        if (c.expect == Expect::Page) {
            EXPECT_EQ(r.status, 0) << r.err;
        }
        if (c.expect == Expect::Nothing) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.out.empty());
            EXPECT_NE(r.err.find("tolvex convert: " + site.url(c.path) + ": "), std::string::npos) << "[" << r.err << "]";
        }
        if (c.expect == Expect::Either) {
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
        }
        EXPECT_EQ(r.out.find(kPasswdText), std::string::npos);
        EXPECT_LT(r.peakRssMiB, 1600) << "memory grew without bound";
    }
}

// The command's requests wait the fixed 60 s of silence before they give up; this one test
// takes that long (it runs beside the others).
TEST_F(HostileLoadTest, ConvertCommandGivesUpOnAServerThatNeverAnswers) {
    HostileSite site;
    testsupport::RunResult r = testsupport::runTolvexFor({"convert", site.url("/silent")}, 150);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("timed out"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

// Addresses that are themselves hostile: bytes that are not UTF-8, NUL, a very long path and
// an internationalised host name. Each is refused before any request or loaded from the site.
TEST_F(HostileLoadTest, HostileAddressesAreRefusedOrLoadedWithoutHarm) {
    HostileSite site;
    const std::string base = site.url("/");
    const std::vector<std::string> addresses = {
        base + "odd/\xff\xfe.html",
        base + std::string("odd/a\0b.html", 12),
        base + "odd/" + std::string(100000, 'a'),
        "http://b\xc3\xbc" "cher.example/",
        "http://[::1",
        "http://127.0.0.1:99999/",
    };
    converter::FetchOptions options;
    options.timeout = 2s;
    for (const std::string& a : addresses) {
        SCOPED_TRACE(a.substr(0, 80));
        converter::PageLoadReport report;
        auto p = converter::loadPage(a, "", options, &report, converter::Options{});
        if (p) {
            p->preProcessForMarkdown();
            EXPECT_NE(p->getPostProcessedTextContent().find("odd child page"), std::string::npos);
        } else {
            EXPECT_FALSE(report.failure.empty());
        }
    }
    // Nothing but the site itself was asked for anything.
    EXPECT_TRUE(site.outside().requests().empty());
    for (const std::string& a : {addresses[0], addresses[2], addresses[3]}) {
        testsupport::RunResult r = testsupport::runTolvexFor({"convert", a}, 60);
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
        if (r.status == 1) {
            EXPECT_FALSE(r.err.empty());
        }
    }
}

// ---- The crawl -------------------------------------------------------------------------------

// Settings that keep a crawl of the hostile site short: a 2 s time-out and a cap on the
// addresses taken (the million links and the calendar would otherwise go on for hours).
void shortCrawlSettings(bool robots) {
    settings().setOverride("timeout", std::int64_t{2});
    settings().setOverride("numberOfThreads", std::int64_t{8});
    settings().setOverride("linksLimit", std::int64_t{1500});
    settings().setOverride("observeRobotsTxt", robots);
    settings().setOverride("delay", 0.0);
    settings().setOverride("limitRPM", false);
}

struct CrawlRecord {
    int finishes = 0;
    std::vector<std::shared_ptr<const engine::CorvLink>> pages;
};

class HostileCrawlTest : public ::testing::TestWithParam<RobotsKind> {
protected:
    static void SetUpTestSuite() { platform::prepareSettingsAtLaunch(settings()); }
    void SetUp() override { shortCrawlSettings(GetParam() != RobotsKind::None); }
    void TearDown() override { settings().clearOverrides(); }
};

std::string robotsName(const ::testing::TestParamInfo<RobotsKind>& info) {
    switch (info.param) {
        case RobotsKind::None: return "NoRobotsTxt";
        case RobotsKind::Huge: return "TenMegabyteRobotsTxt";
        case RobotsKind::Garbage: return "BinaryGarbageRobotsTxt";
    }
    return "x";
}

TEST_P(HostileCrawlTest, EngineFinishesOnceWithEveryGoodPage) {
    HostileSite site(GetParam());
    auto& center = platform::NotificationCenter::defaultCenter();
    CrawlRecord rec;
    auto onData = center.addObserver(engine::kUrlHasData, [&](const platform::Notification& n) {
        rec.pages.push_back(std::any_cast<std::shared_ptr<const engine::CorvLink>>(n.object));
    });
    auto onFinish = center.addObserver(engine::kCrawlDidFinish, [&](const platform::Notification&) { ++rec.finishes; });
    resetPeakRss();
    {
        auto hub = engine::CorvHub::initWithStartingUrl(site.url("/"));
        hub->go();
        ASSERT_TRUE(platform::MainLoop::main().runUntil([&] { return rec.finishes > 0; }, 120)) << "the crawl did not end";
        // Nothing more arrives once the crawl has said it finished.
        platform::MainLoop::main().runUntil([] { return false; }, 1.0);
        EXPECT_TRUE(hub->isFinished());
    }
    center.removeObserver(onData);
    center.removeObserver(onFinish);
    EXPECT_EQ(rec.finishes, 1);
    RecordProperty("peakRssMiB", std::to_string(testsupport::peakRssMiB()));
    EXPECT_LT(testsupport::peakRssMiB(), 1600) << "memory grew without bound";

    std::set<std::string> delivered;
    for (const auto& link : rec.pages) {
        const std::string& url = link->getActualLinkUrl();
        EXPECT_EQ(url.rfind(site.url("/"), 0), 0u) << url;  // only the site's own pages
        if (const std::string* d = link->getData()) {
            EXPECT_EQ(d->find(kPasswdText), std::string::npos);
            EXPECT_LE(d->size(), static_cast<std::size_t>(64) << 20);
            for (const auto& g : HostileSite::goodPages()) {
                if (d->find(g.marker) != std::string::npos) delivered.insert(g.path);
            }
        }
    }
    for (const auto& g : HostileSite::goodPages()) EXPECT_TRUE(delivered.count(g.path)) << g.path;
    // The links of an error page are not followed: the page linked only from the 500 and 503
    // pages is never asked for.
    EXPECT_EQ(site.server().countRequests(HostileSite::kOnlyFromErrorPages), 0u);
    EXPECT_TRUE(site.outside().requests().empty());
    EXPECT_LT(site.server().bytesSent(), 2 * HostileSite::kEndlessBytes / 6);
}

// The crawl session (what the window runs) archives every good page, writes only inside its
// archive folder, and leaves every other file of the home folder as it was.
TEST_P(HostileCrawlTest, SessionArchivesEveryGoodPageAndWritesNowhereElse) {
    HostileSite site(GetParam());
    const std::string home = testsupport::tempHome();
    const std::string archive = testsupport::makeTempDir("hostile-base") + "/archive";
    auto before = testsupport::snapshotTree(home);
    struct QuietView : crawl::CrawlView {} view;
    struct NoDialogs : crawl::CrawlDialogs {
        int runAlert(const crawl::AlertRequest&) override { return crawl::kAlertSecondButton; }
        std::optional<std::string> chooseFolder(const crawl::FolderPanelRequest&) override { return std::nullopt; }
    } dialogs;
    int finishes = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        engine::kCrawlDidFinish, [&](const platform::Notification&) { ++finishes; });
    {
        crawl::CrawlSession::Options o;
        o.archiveFolder = archive;
        o.runScopedSettings = true;
        crawl::CrawlSession session(settings(), view, dialogs, o);
        settings().setOverride("startingUrl", platform::Value{site.url("/")});
        session.go(site.url("/"));
        ASSERT_TRUE(platform::MainLoop::main().runUntil([&] { return session.finished(); }, 120));
        platform::MainLoop::main().runUntil([] { return false; }, 1.0);
    }
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(finishes, 1);

    std::string all;
    for (const auto& [name, size] : testsupport::snapshotTree(archive)) {
        if (size.first < 0) continue;  // a folder
        auto text = platform::files::readFile(archive + "/" + name);
        ASSERT_TRUE(text) << name;
        all += *text;
    }
    for (const auto& g : HostileSite::goodPages()) EXPECT_NE(all.find(g.marker), std::string::npos) << g.path;
    EXPECT_EQ(all.find(kPasswdText), std::string::npos);
    EXPECT_EQ(all.find("Outside page"), std::string::npos);
    EXPECT_EQ(all.find(HostileSite::kOnlyFromErrorPagesMarker), std::string::npos);

    // Outside the archive's base folder, the home folder is as it was.
    auto after = testsupport::snapshotTree(home);
    const std::string baseRel = archive.substr(home.size() + 1, archive.rfind('/') - home.size() - 1);
    std::erase_if(after, [&](const auto& e) { return e.first.rfind(baseRel, 0) == 0; });
    std::erase_if(before, [&](const auto& e) { return e.first.rfind(baseRel, 0) == 0; });
    EXPECT_EQ(after, before);
    EXPECT_TRUE(site.outside().requests().empty());
}

// `tolvex crawl`: exits 0, exports every good page, and leaves nothing behind in its base folder
// nor anywhere in the home folder outside its export.
TEST_P(HostileCrawlTest, CrawlCommandExportsEveryGoodPage) {
    HostileSite site(GetParam());
    const std::string out = testsupport::makeTempDir("hostile-out");
    std::vector<std::string> args = {"crawl", site.url("/"), "-o", out, "--set", "timeout=2", "--threads", "8",
                                     "--max-links", "1500", "--delay", "0"};
    if (GetParam() != RobotsKind::None) args.push_back("--robots");
    const std::string home = testsupport::tempHome();
    auto outsideOut = [&](std::map<std::string, std::pair<long long, long long>> tree) {
        const std::string outRel = out.substr(home.size() + 1);
        std::erase_if(tree, [&](const auto& e) { return e.first.rfind(outRel, 0) == 0; });
        return tree;
    };
    auto before = outsideOut(testsupport::snapshotTree(home));
    testsupport::RunResult r = testsupport::runTolvexFor(args, 180);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    // No delivered page is lost: the million-link page, too, converts and is stored.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(" lost "), std::string::npos) << r.err;
    RecordProperty("peakRssMiB", std::to_string(r.peakRssMiB));
    EXPECT_LT(r.peakRssMiB, 1600) << "memory grew without bound";
    std::string exported = r.out.substr(0, r.out.find('\n'));
    ASSERT_EQ(exported.rfind(out + "/", 0), 0u) << r.out;
    std::string all;
    for (const auto& [name, size] : testsupport::snapshotTree(exported)) {
        if (size.first < 0) continue;
        all += platform::files::readFile(exported + "/" + name).value_or("");
    }
    for (const auto& g : HostileSite::goodPages()) EXPECT_NE(all.find(g.marker), std::string::npos) << g.path;
    EXPECT_EQ(all.find(kPasswdText), std::string::npos);
    EXPECT_EQ(all.find(HostileSite::kOnlyFromErrorPagesMarker), std::string::npos);
    // The run's own folder is gone; the data folder holds nothing else, and outside the export
    // the home folder is as it was.
    EXPECT_TRUE(testsupport::snapshotTree(crawl::baseFolder()).empty());
    auto after = outsideOut(testsupport::snapshotTree(home));
    std::erase_if(after, [&](const auto& e) { return e.first.rfind(".local", 0) == 0 && e.second.first < 0; });
    std::erase_if(before, [&](const auto& e) { return e.first.rfind(".local", 0) == 0 && e.second.first < 0; });
    EXPECT_EQ(after, before);
    EXPECT_TRUE(site.outside().requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Robots, HostileCrawlTest,
                         ::testing::Values(RobotsKind::None, RobotsKind::Huge, RobotsKind::Garbage), robotsName);

}  // namespace
