// Disks that fail: a base folder where the archive cannot be created, a disk that fills up while
// pages are written and while the archive is exported, an export folder that is read-only, and
// an archive folder that cannot be listed. Each failure is logged, nothing failed is reported as
// done, "unsavedChanges" stays set after a failed export, and no partial file is left behind.
#include "crawl/ArchiveExport.h"
#include "crawl/ArchiveListing.h"
#include "crawl/CrawlSession.h"
#include "engine/CorvHub.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "tests/reliability/Mounts.h"
#include "tests/reliability/RunTolvex.h"
#include "tests/reliability/TreeSnapshot.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

namespace {

platform::Settings& settings() { return platform::Settings::standard(); }

constexpr int kPages = 12;
// Each page's text ends with a sentence of its own, so a cut-off file is recognisable.
std::string pageEnd(int i) { return "This is the end of page " + std::to_string(i) + "."; }

struct SmallSite {
    testsupport::LocalServer server;
    SmallSite() {
        server.server().Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
            std::string body = "<html><body><h1>Page</h1>";
            if (req.path == "/") {
                for (int i = 0; i < kPages; ++i) body += "<a href=\"/p/" + std::to_string(i) + "\">p</a> ";
                body += "<p>" + std::string(2000, 'h') + "</p><p>" + pageEnd(-1) + "</p>";
            } else {
                int i = std::atoi(req.path.c_str() + 3);
                // About 24 KB of words per page: a few pages fill the small disk.
                for (int k = 0; k < 400; ++k) body += "<p>words words words words words words words words words</p>";
                body += "<p>" + pageEnd(i) + "</p>";
            }
            res.set_content(body + "</body></html>", "text/html; charset=utf-8");
        });
        server.start();
    }
};

struct QuietView : crawl::CrawlView {
    bool edited = false;
    void setEdited(bool e) override { edited = e; }
};
struct FolderDialogs : crawl::CrawlDialogs {
    std::optional<std::string> folder;
    int runAlert(const crawl::AlertRequest&) override { return crawl::kAlertSecondButton; }
    std::optional<std::string> chooseFolder(const crawl::FolderPanelRequest&) override { return folder; }
};

struct DiskFaultTest : ::testing::Test {
    static void SetUpTestSuite() { platform::prepareSettingsAtLaunch(settings()); }
    void SetUp() override {
        settings().setBool(false, "saveOnComplete");
        settings().setInteger(0, "consolidateOutput");
        settings().setBool(false, "downloadImages");
        settings().setString("mdown", "markdownFileExtension");
        settings().setBool(false, "unsavedChanges");
        settings().setOverride("timeout", std::int64_t{5});
    }
    void TearDown() override { settings().clearOverrides(); }

    // Crawls the small site into `archive`; returns the number of "CorvCrawlDidFinish".
    int crawlInto(crawl::CrawlSession& session) {
        int finishes = 0;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            engine::kCrawlDidFinish, [&](const platform::Notification&) { ++finishes; });
        settings().setString(site.server.url("/"), "startingUrl");
        session.go(site.server.url("/"));
        EXPECT_TRUE(platform::MainLoop::main().runUntil([&] { return session.finished(); }, 60));
        platform::MainLoop::main().runUntil([] { return false; }, 0.3);
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        return finishes;
    }

    SmallSite site;
    QuietView view;
    FolderDialogs dialogs;
};

TEST_F(DiskFaultTest, ArchiveFolderThatCannotBeCreatedIsLoggedForEveryPage) {
    testsupport::ScratchMount ro(64, true);
    if (!ro.mounted()) GTEST_SKIP() << ro.whyNot();
    crawl::CrawlSession::Options o;
    o.archiveFolder = ro.path() + "/base/archive";
    crawl::CrawlSession session(settings(), view, dialogs, o);
    platform::LogCapture log;
    EXPECT_EQ(crawlInto(session), 1);
    EXPECT_EQ(session.scrapeCount(), kPages + 1);
    int failures = 0;
    for (const auto& line : log.lines()) {
        if (line.rfind("Unable to create destination directory:" + o.archiveFolder + " because:", 0) == 0) ++failures;
    }
    EXPECT_EQ(failures, kPages + 1);  // one line for each page that could not be stored
    EXPECT_TRUE(testsupport::snapshotTree(ro.path()).empty());
    // There is no archive, so the export does nothing and reports nothing as saved.
    dialogs.folder = testsupport::makeTempDir("export");
    EXPECT_EQ(session.saveArchive().status, crawl::ExportStatus::NothingToExport);
    EXPECT_FALSE(log.contains("Successful saving"));
    EXPECT_TRUE(testsupport::snapshotTree(*dialogs.folder).empty());
}

TEST_F(DiskFaultTest, CrawlCommandWithAReadOnlyDataFolderFailsClearly) {
    testsupport::ScratchMount ro(64, true);
    if (!ro.mounted()) GTEST_SKIP() << ro.whyNot();
    std::string out = testsupport::makeTempDir("out");
    auto r = testsupport::runTolvexFor({"crawl", site.server.url("/"), "-o", out}, 60, {{"HOME", ro.path()}});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("tolvex crawl: cannot create"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(testsupport::snapshotTree(out).empty());
}

TEST_F(DiskFaultTest, DiskFullDuringPageWritesLogsEveryLostPageAndLeavesNoPartialFile) {
    testsupport::ScratchMount small(96, false);
    if (!small.mounted()) GTEST_SKIP() << small.whyNot();
    crawl::CrawlSession::Options o;
    o.archiveFolder = small.path() + "/archive";
    crawl::CrawlSession session(settings(), view, dialogs, o);
    platform::LogCapture log;
    EXPECT_EQ(crawlInto(session), 1);
    EXPECT_EQ(session.scrapeCount(), kPages + 1);

    int lost = 0;
    for (const auto& line : log.lines()) {
        if (line.rfind("unable to write the page ", 0) == 0) ++lost;
    }
    auto files = testsupport::snapshotTree(o.archiveFolder);
    int complete = 0;
    for (const auto& [name, info] : files) {
        auto text = platform::files::readFile(o.archiveFolder + "/" + name);
        ASSERT_TRUE(text) << name;
        // Every file that is there is whole: it ends with its page's last sentence.
        bool whole = false;
        for (int i = -1; i < kPages; ++i) whole = whole || text->find(pageEnd(i)) != std::string::npos;
        EXPECT_TRUE(whole) << name << " is cut off (" << text->size() << " bytes)";
        ++complete;
    }
    EXPECT_GT(lost, 0) << "the disk did not fill up; the test proves nothing";
    EXPECT_GT(complete, 0);
    // Every page is either stored whole or named in the log: none is lost silently.
    EXPECT_EQ(complete + lost, kPages + 1);
    EXPECT_TRUE(settings().boolForKey("unsavedChanges"));
}

struct ExportFaultTest : DiskFaultTest {
    // An archive of real pages on the ordinary disk, made by a crawl.
    void makeArchive() {
        archive = testsupport::makeTempDir("base") + "/archive";
        crawl::CrawlSession::Options o;
        o.archiveFolder = archive;
        session = std::make_unique<crawl::CrawlSession>(settings(), view, dialogs, o);
        ASSERT_EQ(crawlInto(*session), 1);
        ASSERT_TRUE(settings().boolForKey("unsavedChanges"));
        ASSERT_TRUE(view.edited);
    }
    // The export through the session, as the Save command runs it, into `folder`.
    crawl::ExportResult exportInto(const std::string& folder, int consolidate) {
        settings().setInteger(consolidate, "consolidateOutput");
        dialogs.folder = folder;
        return session->saveArchive();
    }
    std::string archive;
    std::unique_ptr<crawl::CrawlSession> session;
};

TEST_F(ExportFaultTest, ExportIntoAReadOnlyFolderFailsAndKeepsTheUnsavedMark) {
    testsupport::ScratchMount ro(64, true);
    if (!ro.mounted()) GTEST_SKIP() << ro.whyNot();
    makeArchive();
    struct Case { int consolidate; std::string logPrefix; };
    for (const Case& c : {Case{0, "Unsuccessful saving " + ro.path() + "/Tolvex archived pages "},
                          Case{1, "Unable to create destination directory:" + ro.path() + "/Tolvex archived pages "}}) {
        SCOPED_TRACE(c.consolidate);
        platform::LogCapture log;
        auto result = exportInto(ro.path(), c.consolidate);
        EXPECT_EQ(result.status, crawl::ExportStatus::Failed);
        bool logged = false;
        for (const auto& line : log.lines()) logged = logged || line.rfind(c.logPrefix, 0) == 0;
        EXPECT_TRUE(logged) << (log.lines().empty() ? "" : log.lines().back());
        EXPECT_FALSE(log.contains("Successful saving"));
        EXPECT_TRUE(settings().boolForKey("unsavedChanges"));
        EXPECT_TRUE(view.edited);
    }
    EXPECT_EQ(testsupport::snapshotTree(archive).size(), static_cast<std::size_t>(kPages + 1));  // the archive is untouched
}

TEST_F(ExportFaultTest, DiskFullDuringExportLeavesNoPartialExportAndKeepsTheUnsavedMark) {
    testsupport::ScratchMount small(48, false);
    if (!small.mounted()) GTEST_SKIP() << small.whyNot();
    makeArchive();
    struct Case { int consolidate; std::string logPrefix; };
    for (const Case& c : {Case{0, "Unsuccessful saving "}, Case{1, "unable to write consolidated file to "}}) {
        SCOPED_TRACE(c.consolidate);
        platform::LogCapture log;
        auto result = exportInto(small.path(), c.consolidate);
        EXPECT_EQ(result.status, crawl::ExportStatus::Failed);
        bool logged = false;
        for (const auto& line : log.lines()) logged = logged || line.rfind(c.logPrefix, 0) == 0;
        EXPECT_TRUE(logged);
        EXPECT_FALSE(log.contains("Successful saving data"));
        EXPECT_TRUE(settings().boolForKey("unsavedChanges"));
        EXPECT_TRUE(view.edited);
        // No half-written file stays behind: neither a partial copy nor a cut-off consolidated file.
        for (const auto& [name, info] : testsupport::snapshotTree(small.path())) {
            EXPECT_EQ(info.first, -1) << name << " left behind";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new time stamp, a new export folder
    }
}

TEST_F(ExportFaultTest, CrawlCommandKeepsThePagesWhenItsExportFails) {
    testsupport::ScratchMount ro(64, true);
    if (!ro.mounted()) GTEST_SKIP() << ro.whyNot();
    auto r = testsupport::runTolvexFor({"crawl", site.server.url("/"), "-o", ro.path()}, 60);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    auto kept = r.err.find("the archived pages are kept in ");
    ASSERT_NE(kept, std::string::npos) << r.err;
    std::string folder = r.err.substr(kept + 31);
    folder = folder.substr(0, folder.find('\n'));
    std::string all;
    for (const auto& [name, info] : testsupport::snapshotTree(folder)) {
        if (info.first >= 0) all += platform::files::readFile(folder + "/" + name).value_or("");
    }
    for (int i = -1; i < kPages; ++i) EXPECT_NE(all.find(pageEnd(i)), std::string::npos) << i;
}

TEST_F(DiskFaultTest, ArchiveFolderThatCannotBeListedIsLoggedAndKeepsTheRows) {
    std::string base = testsupport::makeTempDir("listing");
    std::string folder = base + "/archive";
    platform::files::createDirectory(folder, true);
    platform::files::writeFile(folder + "/a.mdown", "A");
    platform::files::writeFile(folder + "/b.mdown", "B");
    crawl::ArchiveListing listing;
    listing.fileLocation = folder;
    ASSERT_EQ(listing.numberOfRows(), 2);

    // A folder without read permission cannot be listed (by root too, once it gives up its
    // right to override file permissions).
    ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
    settings().setBool(true, "unsavedChanges");
    settings().setInteger(1, "consolidateOutput");
    std::string chosen = testsupport::makeTempDir("chosen");
    platform::LogCapture log;
    std::int64_t rows = -1;
    crawl::ExportResult result;
    testsupport::withoutPermissionOverride([&] {
        rows = listing.numberOfRows();
        // The consolidated export of that folder fails with the same line and stores nothing.
        crawl::SettingsWriter writer(settings());
        result = crawl::exportArchive({folder, folder, "mdown"}, chosen, writer);
    });
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(listing.markdownFiles.size(), 2u);
    int lines = 0;
    for (const auto& l : log.lines()) lines += l.rfind("can't get directory contents of: " + folder + " because: ", 0) == 0;
    EXPECT_EQ(lines, 2);  // the listing's and the export's
    EXPECT_NE(result.status, crawl::ExportStatus::Exported);
    EXPECT_FALSE(log.contains("Successful saving"));
    EXPECT_TRUE(settings().boolForKey("unsavedChanges"));
    for (const auto& [name, info] : testsupport::snapshotTree(chosen)) EXPECT_EQ(info.first, -1) << name;
}

}  // namespace
