// The crawl session against a site served on 127.0.0.1, with the real engine and converter.
#include "crawl/CrawlSession.h"
#include "engine/CorvHub.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "tests/crawl/TestSite.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {
using testsite::htmlPage;
using testsite::kLongPath;
using testsite::serveSite;

// Stands in for the crawl window. Titles and tabs are kept as a history, so a test can check their
// order; the other setters keep the last value they were given, and the plain calls are counted.
// The starting values "unset" and -1 let a test tell a field that was never written from one the
// session set to "" or 0.
struct RecordingView : crawl::CrawlView {
    std::vector<std::string> titles, tabs;
    std::string pagesText = "unset";
    float proportion = -1;
    bool edited = false, activity = false, enabled = false;
    int beeps = 0, firstItemShown = 0, archiveChanges = 0;
    void setGoTitle(const std::string& t) override { titles.push_back(t); }
    void setGoEnabled(bool e) override { enabled = e; }
    void setActivityShown(bool s) override { activity = s; }
    void setProgressProportion(float p) override { proportion = p; }
    void setPagesText(const std::string& t) override { pagesText = t; }
    void setEdited(bool e) override { edited = e; }
    void selectTab(const std::string& id) override { tabs.push_back(id); }
    void beep() override { ++beeps; }
    void archiveDidChange() override { ++archiveChanges; }
    void selectAndShowFirstArchiveItem() override { ++firstItemShown; }
};

// Answers the modal questions from a script.
struct ScriptedDialogs : crawl::CrawlDialogs {
    // Both queues are used up from the front, one entry for each question. The requests are kept
    // in the two vectors below, so a test can check what was asked and how often.
    std::deque<int> alertAnswers;
    std::deque<std::optional<std::string>> folders;
    std::vector<crawl::AlertRequest> alerts;
    std::vector<crawl::FolderPanelRequest> panels;
    // An alert with no scripted answer gets the first button. In the unsaved changes alert that is
    // "Don't save", so a test that queues nothing never starts an export through it.
    int runAlert(const crawl::AlertRequest& r) override {
        alerts.push_back(r);
        int a = alertAnswers.empty() ? crawl::kAlertFirstButton : alertAnswers.front();
        if (!alertAnswers.empty()) alertAnswers.pop_front();
        return a;
    }
    // A cancelled panel is std::nullopt, and an empty queue gives the same, so a test has to queue
    // a folder before an export can go through.
    std::optional<std::string> chooseFolder(const crawl::FolderPanelRequest& r) override {
        panels.push_back(r);
        // The conditional mixes std::nullopt with an optional, so f is a copy of the front entry
        // and stays valid after the pop below.
        auto f = folders.empty() ? std::nullopt : folders.front();
        if (!folders.empty()) folders.pop_front();
        return f;
    }
};

// Maps file name to content for the regular files directly in dir. Subfolders are skipped, so the
// images folder inside an archive does not count as a page. A folder that cannot be opened gives
// an empty map instead of an exception, because the iterator is given an error code.
std::map<std::string, std::string> filesIn(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.is_regular_file()) out[e.path().filename().string()] = platform::files::readFile(e.path().string()).value_or("");
    }
    return out;
}

// Serves the test site and puts the settings in a known state before each test. The sessions are
// locals of the tests, so they are destroyed before the server, the view and the dialogs declared
// here.
struct CrawlSessionTest : ::testing::Test {
    // Runs once for each suite, so also for the slow suite derived from this one, ahead of the
    // first SetUp.
    static void SetUpTestSuite() { platform::prepareSettingsAtLaunch(platform::Settings::standard()); }
    void SetUp() override {
        // The pages are registered before the server starts, and the port is read after that, when
        // it is known. pageDelayMs() is virtual and is called here rather than in a constructor,
        // so a derived fixture's delay takes effect.
        serveSite(server, pageDelayMs());
        server.start();
        port = std::to_string(server.port());
        // The settings object is shared by all the tests in the process. What one test changes is
        // still there for the next, so the values these tests depend on are written again here.
        settings().setString(server.url("/"), "startingUrl");
        settings().setBool(false, "saveOnComplete");
        settings().setBool(false, "downloadImages");
        settings().setInteger(0, "consolidateOutput");
        settings().setString("mdown", "markdownFileExtension");
        settings().setBool(false, "unsavedChanges");
    }
    virtual int pageDelayMs() const { return 0; }
    static platform::Settings& settings() { return platform::Settings::standard(); }
    // go() returns while the crawl is still running, so the main loop has to run for the session
    // to reach its end. The result is false when the time runs out first, which is why the callers
    // assert it.
    bool runUntilFinished(crawl::CrawlSession& session, double seconds = 60) {
        return platform::MainLoop::main().runUntil([&] { return session.finished(); }, seconds);
    }
    // The name of a page of this server, as the rule gives it (the port stands where the rule
    // expects the path to begin, since the host is counted without it).
    std::string named(const std::string& rest) const { return port + "%2F" + rest; }

    testsupport::LocalServer server;
    std::string port;
    RecordingView view;
    ScriptedDialogs dialogs;
};

TEST_F(CrawlSessionTest, ArchivesEveryPageUnderItsRuleName) {
    // A leftover whitelist from an earlier crawl. The check after go() shows that a new start
    // removes the stored value.
    settings().setObject(platform::Value{platform::StringList{"x"}}, "followWhitelistArray");
    crawl::CrawlSession session(settings(), view, dialogs);
    // The blanks, tab and line end around the address are trimmed: the hub's starting URL is
    // compared with the bare address below.
    session.go(" \t" + server.url("/") + " \n");
    ASSERT_TRUE(session.hub());
    EXPECT_EQ(session.hub()->getStartingUrl(), server.url("/"));
    EXPECT_EQ(session.state(), crawl::GoState::Running);
    EXPECT_FALSE(settings().hasStoredValue("followWhitelistArray"));
    // These three settings follow "downloadImages". With images off, loading and checking are off
    // and internalOnly is on; the as-fetched test turns images on and expects the opposite of all
    // three.
    EXPECT_FALSE(settings().boolForKey("loadImages"));
    EXPECT_FALSE(settings().boolForKey("checkImages"));
    EXPECT_TRUE(settings().boolForKey("internalOnly"));
    ASSERT_TRUE(runUntilFinished(session));

    auto files = filesIn(session.archiveFolder());
    std::set<std::string> names;
    for (const auto& [n, _] : files) names.insert(n);
    // The long address is cut to fit the name limit, so its exact name is not written out here. It
    // is found by its beginning, checked separately and taken out of the set, which leaves names
    // that can be compared exactly.
    std::string longName;
    for (const auto& n : names) {
        if (n.rfind(named("long%2F"), 0) == 0) longName = n;
    }
    ASSERT_FALSE(longName.empty());
    EXPECT_LE(longName.size(), crawl::kMaxFileNameBytes);
    EXPECT_NE(files[longName].find("A page with a long address"), std::string::npos);
    names.erase(longName);
    // The last dot and what follows it give way to the Markdown extension. With port 8080,
    // /docs/rel-1.2/intro is first 8080%2Fdocs%2Frel-1.2%2Fintro and then
    // 8080%2Fdocs%2Frel-1.mdown. The 1.3 notes come to the same name and get -2. In the same way
    // blog/post.php?id=3 and id=4 both come to blog%2Fpost.
    EXPECT_EQ(names, (std::set<std::string>{named(".mdown"), named("about.mdown"), named("docs%2Fintro.mdown"),
                                            named("docs%2F.mdown"), named("docs%2Frel-1.mdown"),
                                            named("docs%2Frel-1-2.mdown"), named("blog%2Fpost.mdown"),
                                            named("blog%2Fpost-2.mdown")}));
    EXPECT_NE(files[named("about.mdown")].find("About this site"), std::string::npos);
    // Each of the colliding addresses kept its own page.
    std::set<std::string> posts{files[named("blog%2Fpost.mdown")], files[named("blog%2Fpost-2.mdown")]};
    // Which of two colliding pages gets the plain name depends on which is archived first, and
    // that order is not fixed. The checks therefore ask that both texts are present, not which
    // file holds which.
    EXPECT_TRUE(std::any_of(posts.begin(), posts.end(), [](auto& t) { return t.find("Post number 3") != std::string::npos; }));
    EXPECT_TRUE(std::any_of(posts.begin(), posts.end(), [](auto& t) { return t.find("Post number 4") != std::string::npos; }));
    std::string r1 = files[named("docs%2Frel-1.mdown")], r2 = files[named("docs%2Frel-1-2.mdown")];
    EXPECT_NE((r1 + r2).find("Notes for 1.2"), std::string::npos);
    EXPECT_NE((r1 + r2).find("Notes for 1.3"), std::string::npos);
    EXPECT_FALSE(fs::exists(session.imagesFolder()));  // images off

    // Ten pages delivered (the tiny one counted but not stored).
    EXPECT_EQ(session.scrapeCount(), 10);
    EXPECT_EQ(view.pagesText, "10");
    EXPECT_FLOAT_EQ(view.proportion, 1.0f);
    EXPECT_TRUE(view.edited);
    EXPECT_TRUE(settings().boolForKey("unsavedChanges"));
    EXPECT_EQ(session.state(), crawl::GoState::Idle);
    // The first title is already "Go", set before the crawl runs, and the last one is "Go" again
    // after it. "Pause" has to lie somewhere between them.
    EXPECT_EQ(view.titles.front(), "Go");
    EXPECT_EQ(view.titles.back(), "Go");
    EXPECT_NE(std::find(view.titles.begin(), view.titles.end(), "Pause"), view.titles.end());
    EXPECT_FALSE(view.activity);
    // Comparing the whole history shows that the tab was selected once in the crawl, not once for
    // each page.
    EXPECT_EQ(view.tabs, std::vector<std::string>{"1"});
    EXPECT_EQ(view.firstItemShown, 1);
    EXPECT_TRUE(dialogs.panels.empty());  // "saveOnComplete" off

    auto& listing = session.archiveDataSource();
    EXPECT_EQ(listing.numberOfRows(), 9);
    std::set<std::string> shown;
    // The row order is not checked, so the rows are gathered in a set. A row shows %2F as a slash
    // and leaves out the extension: 8080%2Fdocs%2Fintro.mdown is listed as 8080/docs/intro.
    for (int r = 0; r < 9; ++r) shown.insert(listing.objectValue(r));
    EXPECT_TRUE(shown.count(port + "/docs/intro"));
    EXPECT_TRUE(shown.count(port + "/blog/post-2"));
}

TEST_F(CrawlSessionTest, AsFetchedFormatKeepsTheBytesAndImagesAreStored) {
    settings().setBool(true, "downloadImages");
    crawl::CrawlSession session(settings(), view, dialogs);
    // The format is chosen before go(), so that it applies from the first page on.
    session.setArchiveAsMarkdown(false);
    platform::LogCapture log;
    session.go(server.url("/"));
    EXPECT_TRUE(settings().boolForKey("loadImages"));
    EXPECT_TRUE(settings().boolForKey("checkImages"));
    EXPECT_FALSE(settings().boolForKey("internalOnly"));
    ASSERT_TRUE(runUntilFinished(session));

    auto files = filesIn(session.archiveFolder());
    // The whole file is compared with the served page, so any conversion or re-encoding would
    // show. The names keep the address's own ending, including the query, so the addresses that
    // collide as Markdown stay apart here.
    EXPECT_EQ(files[named("about.html")], htmlPage("About", "About this site"));
    EXPECT_EQ(files[named("blog%2Fpost.php?id=3")], htmlPage("Post 3", "Post number 3"));
    EXPECT_EQ(files[named("docs%2Frel-1.2%2Fintro")], htmlPage("Release 1.2", "Notes for 1.2"));
    // count() is used because operator[] would add an empty entry for a missing name, and
    // files.size() is compared with the number of rows further down.
    EXPECT_EQ(files.count(named("tiny")), 0u);  // one byte: not stored

    auto images = filesIn(session.imagesFolder());
    ASSERT_EQ(images.size(), 2u);
    // Two different images share the last part of their address, logo.png, so the second to arrive
    // becomes logo-2.png. Their order is not fixed, so the contents are compared as a set.
    EXPECT_EQ((std::set<std::string>{images["logo.png"], images["logo-2.png"]}), (std::set<std::string>{"PNG-A", "PNG-B"}));
    EXPECT_EQ(session.imageCount(), 2);
    EXPECT_TRUE(log.contains("destination path is " + session.imagesFolder() + "/logo.png"));
    EXPECT_TRUE(log.contains("destination path is " + session.imagesFolder() + "/logo-2.png"));
    // The browser lists the pages as fetched, whatever their extension, and not the images folder.
    auto& listing = session.archiveDataSource();
    ASSERT_EQ(listing.numberOfRows(), static_cast<std::int64_t>(files.size()));
    EXPECT_EQ(std::set<std::string>(listing.markdownFiles.begin(), listing.markdownFiles.end()).count("images"), 0u);
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(files.size()); ++r) {
        EXPECT_EQ(listing.fileText(r).value_or("<none>"), files[listing.markdownFiles[static_cast<std::size_t>(r)]]);
        if (listing.markdownFiles[static_cast<std::size_t>(r)] == named("about.html")) {
            std::string shown = named("about.html");
            // The name holds a single %2F, the one after the port, so one replacement gives the
            // text of the row.
            shown.replace(shown.find("%2F"), 3, "/");
            EXPECT_EQ(listing.objectValue(r), shown);  // shown with its own extension
        }
    }
}

TEST_F(CrawlSessionTest, NoStartingUrlBeepsAndStaysIdleAfterClearingTheArchive) {
    crawl::CrawlSession session(settings(), view, dialogs);
    platform::files::createDirectory(session.archiveFolder(), true);
    // An old archive for the first pass of the loop to delete. It shows that go() clears the
    // archive even when it then refuses to start.
    platform::files::writeFile(session.archiveFolder() + "/old.mdown", "old");

    struct Case { bool stored; std::string field; };
    // Both the stored address and the field are needed. The first case has a good field but
    // nothing stored, the second a stored address but a field with only white space, and each must
    // be refused.
    for (const Case& c : {Case{false, server.url("/")}, Case{true, " \n\t"}}) {
        if (c.stored) settings().setString(server.url("/"), "startingUrl");
        else settings().removeObjectForKey("startingUrl");
        platform::LogCapture log;
        int beeps = view.beeps;
        session.go(c.field);
        EXPECT_EQ(view.beeps, beeps + 1);
        EXPECT_TRUE(log.contains("no starting url"));
        EXPECT_TRUE(log.contains("startingUrl default is "));
        EXPECT_FALSE(session.hub());
        EXPECT_EQ(session.state(), crawl::GoState::Idle);
        EXPECT_FALSE(fs::exists(session.archiveFolder()));
        // The empty text differs from the view's starting value "unset", so it shows that the
        // session cleared the page count and did not just leave it alone.
        EXPECT_EQ(view.pagesText, "");
    }
}

TEST_F(CrawlSessionTest, FinishedCrawlExportsAtOnceWhenSetTo) {
    settings().setBool(true, "saveOnComplete");
    std::string chosen = testsupport::makeTempDir("chosen");
    // The answer is queued before the crawl starts, because the panel opens by itself when the
    // crawl finishes, while the main loop is still running.
    dialogs.folders.push_back(chosen);
    crawl::CrawlSession session(settings(), view, dialogs);
    session.go(server.url("/"));
    ASSERT_TRUE(runUntilFinished(session));
    ASSERT_EQ(dialogs.panels.size(), 1u);
    EXPECT_EQ(dialogs.panels[0].prompt, "Choose");
    EXPECT_EQ(dialogs.panels[0].title, "Archive pages");
    auto exported = platform::files::listDirectory(chosen);
    // The export puts one new folder inside the chosen one, and the pages are in that folder, so
    // its name is read from the listing rather than assumed.
    ASSERT_TRUE(exported && exported->size() == 1u);
    EXPECT_TRUE(fs::exists(chosen + "/" + (*exported)[0] + "/" + named("about.mdown")));
    EXPECT_FALSE(settings().boolForKey("unsavedChanges"));
    EXPECT_FALSE(view.edited);
}

TEST_F(CrawlSessionTest, UnsavedChangesPromptKeepsPagesUntilTheyAreExported) {
    crawl::CrawlSession session(settings(), view, dialogs);
    // In the cases tested here the result is false when nothing is unsaved or "Don't save" is
    // chosen, and true when "Save" is chosen, even if no export follows. Whether the pages were
    // really saved has to be read from "unsavedChanges".
    EXPECT_FALSE(session.checkForUnsavedChangesAndShowWarningIfNecessary());
    EXPECT_TRUE(dialogs.alerts.empty());  // nothing unsaved: no alert

    session.go(server.url("/"));
    ASSERT_TRUE(runUntilFinished(session));
    ASSERT_TRUE(settings().boolForKey("unsavedChanges"));

    dialogs.alertAnswers = {crawl::kAlertFirstButton};  // "Don't save"
    EXPECT_FALSE(session.checkForUnsavedChangesAndShowWarningIfNecessary());
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].messageText, "Unsaved changes");
    EXPECT_EQ(dialogs.alerts[0].informativeText,
              "You have unsaved data. Do you want to continue without saving it, or save first?");
    EXPECT_EQ(dialogs.alerts[0].buttons, (std::vector<std::string>{"Don't save", "Save", "Cancel"}));
    // The button numbers in the request count from 0, so 1 is "Save" and 2 is "Cancel". The
    // answers use another scale that starts at kAlertFirstButton, where "Cancel" is
    // kAlertFirstButton + 2.
    EXPECT_EQ(dialogs.alerts[0].defaultButton, 1);  // Enter saves
    EXPECT_EQ(dialogs.alerts[0].cancelButton, 2);
    // Choosing "Don't save" does not clear the mark. The pages still count as unsaved, and the
    // next check asks again.
    EXPECT_TRUE(settings().boolForKey("unsavedChanges"));

    // "Cancel", or the alert dismissed: no export, the pages stay unsaved.
    for (int answer : {crawl::kAlertFirstButton + 2, -1}) {
        dialogs.alertAnswers = {answer};
        EXPECT_EQ(session.askAboutUnsavedChanges(), crawl::UnsavedChoice::Cancelled);
        EXPECT_TRUE(dialogs.panels.empty());
        EXPECT_TRUE(settings().boolForKey("unsavedChanges"));
        EXPECT_TRUE(view.edited);
        EXPECT_TRUE(fs::exists(session.archiveFolder()));
    }

    dialogs.alertAnswers = {crawl::kAlertSecondButton};  // "Save", then the panel is cancelled
    dialogs.folders = {std::nullopt};
    EXPECT_TRUE(session.checkForUnsavedChangesAndShowWarningIfNecessary());
    EXPECT_TRUE(settings().boolForKey("unsavedChanges"));
    EXPECT_TRUE(view.edited);

    std::string chosen = testsupport::makeTempDir("saved");
    dialogs.alertAnswers = {crawl::kAlertSecondButton};
    dialogs.folders = {chosen};
    EXPECT_TRUE(session.checkForUnsavedChangesAndShowWarningIfNecessary());
    EXPECT_FALSE(settings().boolForKey("unsavedChanges"));
    EXPECT_FALSE(view.edited);
    EXPECT_EQ(platform::files::listDirectory(chosen)->size(), 1u);
    // One "Don't save", one "Cancel", one dismissed alert and two "Save" answers make five. The
    // very first check showed no alert.
    EXPECT_EQ(dialogs.alerts.size(), 5u);

    // A new start deletes the archive of the previous crawl.
    settings().removeObjectForKey("startingUrl");
    // With the stored address removed, go() clears the archive and then refuses to crawl. No new
    // page can bring the folder back before the checks below.
    session.go(server.url("/"));
    EXPECT_FALSE(fs::exists(session.archiveFolder()));
    EXPECT_EQ(session.archiveDataSource().numberOfRows(), 0);

    // Marked unsaved with no archive at all (every page too short to keep): "Save" has nothing
    // to export, shows no panel, and there is nothing left to lose.
    settings().setBool(true, "unsavedChanges");
    // Earlier steps have already opened panels, so the number is noted here and compared after the
    // call.
    std::size_t panels = dialogs.panels.size();
    dialogs.alertAnswers = {crawl::kAlertSecondButton};
    EXPECT_TRUE(session.checkForUnsavedChangesAndShowWarningIfNecessary());
    EXPECT_EQ(dialogs.panels.size(), panels);
    EXPECT_FALSE(settings().boolForKey("unsavedChanges"));
}

TEST_F(CrawlSessionTest, RunScopedSessionLeavesTheStoredStateAndOtherArchivesAlone) {
    std::string windowArchive = crawl::standardArchiveFolder();
    platform::files::createDirectory(windowArchive, true);
    platform::files::writeFile(windowArchive + "/window.mdown", "kept");
    // Both values are ones that a crawl with images changes in an ordinary session: it marks the
    // pages unsaved and turns internalOnly off. If they are still true at the end, the run did not
    // write them to the store.
    settings().setBool(true, "unsavedChanges");
    settings().setBool(true, "internalOnly");

    std::string privateBase = testsupport::makeTempDir("run");
    crawl::CrawlSession::Options options;
    options.archiveFolder = crawl::archiveFolderIn(privateBase);
    options.runScopedSettings = true;
    {
        // The session ends with this block, so the checks after it also cover whatever its
        // destruction does to the settings and the folders.
        crawl::CrawlSession session(settings(), view, dialogs, options);
        settings().setBool(true, "downloadImages");
        session.go(server.url("/"));
        ASSERT_TRUE(runUntilFinished(session));
        EXPECT_GE(filesIn(options.archiveFolder).size(), 9u);
        EXPECT_EQ(filesIn(session.imagesFolder()).size(), 2u);
    }
    // The run's own values lie over the stored ones. They are removed first, so that the reads
    // below see what is stored.
    settings().clearOverrides();
    EXPECT_TRUE(settings().boolForKey("unsavedChanges"));
    EXPECT_TRUE(settings().boolForKey("internalOnly"));
    EXPECT_EQ(platform::files::readFile(windowArchive + "/window.mdown"), "kept");
    // This is the standard archive folder, which sessions without options use too, so the planted
    // page must not be left for a later test.
    platform::files::removeTree(windowArchive);
}

TEST_F(CrawlSessionTest, PagesUseTheirOwnEncodingAndFailedWritesAreLogged) {
    crawl::CrawlSession session(settings(), view, dialogs);
    auto link = [](const std::string& url, std::string bytes, platform::StringEncoding enc) {
        return engine::CorvLink(url, url, std::make_shared<const std::string>(std::move(bytes)), "text/html", 200, enc, 1, false);
    };
    // In ISO Latin 1 the byte E9 is an accented e. The file holds it as UTF-8, C3 A9, which shows
    // that the page was read in its own encoding and written in UTF-8.
    auto written = session.archivePage(link("http://h.example/caf.html", "<p>caf\xe9 cr\xe8me</p>", platform::enc::ISOLatin1));
    ASSERT_TRUE(written);
    EXPECT_NE(platform::files::readFile(*written)->find("caf\xc3\xa9 cr\xc3\xa8me"), std::string::npos);

    // A page whose Markdown text is shorter than two bytes is not stored.
    EXPECT_FALSE(session.archivePage(link("http://h.example/one.html", "x ", platform::enc::UTF8)));
    // Nor is an address that leaves no name.
    EXPECT_FALSE(session.archivePage(link("http://", "<p>some text</p>", platform::enc::UTF8)));

    // A folder standing where the page's file would go: the write fails, and says so.
    fs::create_directories(session.archiveFolder() + "/blocked.mdown/inner");
    platform::LogCapture log;
    EXPECT_FALSE(session.archivePage(link("http://h.example/blocked.html", "<p>blocked page</p>", platform::enc::UTF8)));
    EXPECT_TRUE(log.contains("unable to write the page http://h.example/blocked.html to " + session.archiveFolder() +
                             "/blocked.mdown because: "));

    // Each page is counted as stored or lost, with the reason; images likewise.
    settings().setBool(true, "downloadImages");
    auto image = [](const std::string& url, std::string bytes) {
        return platform::Notification{engine::kUrlHasImageData,
                                      std::make_shared<const engine::CorvLink>(url, url, std::make_shared<const std::string>(bytes),
                                                                               "image/png", 200, 0, 1, true)};
    };
    // The handler is called directly with the notification the engine would post, so no crawl and
    // no main loop are needed.
    session.CorvUrlHasImageData(image("http://h.example/logo.png", "PNG"));
    session.CorvUrlHasImageData(image("http://h.example/empty.png", ""));
    const crawl::ArchiveCounts& c = session.counts();
    // The four calls to archivePage above are one page stored, one too short, one without a name
    // and one that could not be written: 4 - 1 = 3 lost. Of the two images, the empty one is not
    // stored.
    EXPECT_EQ(c.pagesDelivered, 4);
    EXPECT_EQ(c.pagesStored, 1);
    EXPECT_EQ(c.imagesStored, 1);
    EXPECT_EQ(crawl::lossSummary(c),
              "3 of 4 pages lost (1 could not be written, 1 empty, 1 no file name for the address); 1 of 2 images not stored");
    EXPECT_FALSE(session.archiveHoldsPagesAsFetched());
    session.setArchiveAsMarkdown(false);
    ASSERT_TRUE(session.archivePage(link("http://h.example/raw.html", "<p>as fetched</p>", platform::enc::UTF8)));
    EXPECT_TRUE(session.archiveHoldsPagesAsFetched());

    // A new start counts afresh.
    session.clearForRestart();
    EXPECT_EQ(session.counts().pagesDelivered, 0);
    EXPECT_EQ(crawl::lossSummary(session.counts()), "");
    EXPECT_FALSE(session.archiveHoldsPagesAsFetched());
    EXPECT_FALSE(fs::exists(session.archiveFolder()));
}

engine::CorvLink makeLink(const std::string& url, std::optional<std::string> bytes, bool image = false) {
    // No bytes at all gives a link with a null data pointer, while an empty string gives a pointer
    // to empty data. The two are different inputs for the session.
    auto data = bytes ? std::make_shared<const std::string>(std::move(*bytes)) : nullptr;
    return engine::CorvLink(url, url, data, image ? "image/png" : "text/html", 200, platform::enc::UTF8, 1, image);
}

// The Markdown a page brings from the engine's worker is what is stored: the page is not
// converted again. In the as-fetched format the fetched bytes are stored whatever came along;
// a worker's conversion that gave no text stores nothing.
TEST_F(CrawlSessionTest, StoresTheMarkdownTheWorkerMade) {
    crawl::CrawlSession session(settings(), view, dialogs);
    auto converted = [](const std::string& url, std::optional<std::string> markdown) {
        // The page's Markdown and its fetched bytes are different texts, so the content of the
        // stored file tells which of them was used.
        auto page = std::make_shared<engine::ConvertedPage>();
        page->markdown = std::move(markdown);
        return engine::CorvLink(url, url, std::make_shared<const std::string>("<p>as fetched</p>"), "text/html", 200,
                                platform::enc::UTF8, 1, false, page);
    };
    auto written = session.archivePage(converted("http://h.example/w.html", "from the worker"));
    ASSERT_TRUE(written);
    EXPECT_EQ(platform::files::readFile(*written), "from the worker");
    // The fetched bytes are there and could be converted, but the session does not fall back on
    // them when the worker's conversion gave no text.
    EXPECT_FALSE(session.archivePage(converted("http://h.example/none.html", std::nullopt)));

    session.setArchiveAsMarkdown(false);
    written = session.archivePage(converted("http://h.example/w.html", "from the worker"));
    ASSERT_TRUE(written);
    EXPECT_EQ(platform::files::readFile(*written), "<p>as fetched</p>");
}

platform::Notification imageNotification(const std::string& url, std::optional<std::string> bytes) {
    return {engine::kUrlHasImageData, std::make_shared<const engine::CorvLink>(makeLink(url, std::move(bytes), true))};
}

TEST_F(CrawlSessionTest, ArchiveFoldersAndNamesWithinOneCrawl) {
    crawl::CrawlSession::Options options;
    // None of the folders below the temporary one exist yet, so the whole chain has to be made
    // with the first file stored.
    options.archiveFolder = testsupport::makeTempDir("fresh") + "/not/yet/base/archive";
    crawl::CrawlSession session(settings(), view, dialogs, options);

    // Images off: ignored without a word.
    platform::LogCapture log;
    session.CorvUrlHasImageData(imageNotification("http://h.example/a.png", "PNG"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(session.baseFolder()));

    // The first image, before any page, makes the folders it needs.
    settings().setBool(true, "downloadImages");
    session.CorvUrlHasImageData(imageNotification("http://h.example/a.png", std::string()));
    EXPECT_TRUE(log.contains("CorvUrlHasImageData: but no image data"));
    // The last part of this address is the same as that of the empty image before it, yet the file
    // is a.png and not a-2.png: an image that was not stored does not use up its name.
    session.CorvUrlHasImageData(imageNotification("http://h.example/img/a.png", "PNG"));
    EXPECT_EQ(platform::files::readFile(session.imagesFolder() + "/a.png"), "PNG");

    // The same address again replaces its own file; a change of extension applies to later pages.
    ASSERT_TRUE(session.archivePage(makeLink("http://h.example/p.html", "<p>first text</p>")));
    ASSERT_TRUE(session.archivePage(makeLink("http://h.example/p.html", "<p>second text</p>")));
    settings().setString("md", "markdownFileExtension");
    ASSERT_TRUE(session.archivePage(makeLink("http://h.example/q.html", "<p>other text</p>")));
    auto files = filesIn(session.archiveFolder());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files["p.mdown"].find("second text"), std::string::npos);
    EXPECT_EQ(files["p.mdown"].find("first text"), std::string::npos);
    EXPECT_TRUE(files.count("q.md"));
    EXPECT_EQ(session.archiveDataSource().fileExtension, "md");
    // Both files are on disk, but the listing follows the current extension. After the change to
    // md it shows q and leaves out p.mdown.
    ASSERT_EQ(session.archiveDataSource().numberOfRows(), 1);
    EXPECT_EQ(session.archiveDataSource().objectValue(0), "q");
    settings().setString("mdown", "markdownFileExtension");

    // An archive folder that cannot be made: logged, nothing stored, the browser keeps no folder.
    std::string blocker = testsupport::makeTempDir("blocker") + "/file";
    platform::files::writeFile(blocker, "x");
    // The parent of this folder is a regular file, so creating the folder must fail whatever
    // rights the test runs with.
    options.archiveFolder = blocker + "/archive";
    crawl::CrawlSession blocked(settings(), view, dialogs, options);
    EXPECT_FALSE(blocked.archivePage(makeLink("http://h.example/p.html", "<p>some text</p>")));
    EXPECT_TRUE(log.contains("Unable to create destination directory:" + options.archiveFolder + " because:"));
    EXPECT_FALSE(blocked.archiveDataSource().fileLocation);
    settings().setBool(false, "downloadImages");
}

// A site that answers slowly, so a crawl is still running when it is paused.
struct SlowCrawlSessionTest : CrawlSessionTest {
    int pageDelayMs() const override { return 400; }
};

TEST_F(SlowCrawlSessionTest, PauseAndContinueFollowTheEngine) {
    // With one thread the delays add up instead of overlapping. Ten pages at 400 ms come to about
    // 4 s, which leaves time to pause in the middle of the crawl.
    settings().setInteger(1, "numberOfThreads");
    crawl::CrawlSession session(settings(), view, dialogs);
    session.pauseIfNecessary();  // idle: nothing happens
    EXPECT_FALSE(session.hub());

    session.go(server.url("/"));
    ASSERT_EQ(session.state(), crawl::GoState::Running);
    // This call only asks for the pause. The state changes when the engine's notification arrives
    // through the main loop, so it is still Running on the next line and has to be waited for
    // after that.
    session.pauseIfNecessary();
    EXPECT_EQ(session.state(), crawl::GoState::Running);  // the title follows the engine's notification
    ASSERT_TRUE(platform::MainLoop::main().runUntil([&] { return session.state() == crawl::GoState::Paused; }, 30));
    EXPECT_EQ(view.titles.back(), "Continue");
    EXPECT_TRUE(view.enabled);
    EXPECT_FALSE(view.activity);

    // In the paused state go() resumes the crawl instead of starting a new one. As with the pause,
    // the new state comes with a notification, so the loop has to run again before the title and
    // the activity sign can be checked.
    session.go(server.url("/"));  // "Continue"
    ASSERT_TRUE(platform::MainLoop::main().runUntil([&] { return session.state() == crawl::GoState::Running; }, 30));
    EXPECT_EQ(view.titles.back(), "Pause");
    EXPECT_TRUE(view.activity);
    // SetUp does not write the number of threads, so it is set back here for the tests that
    // follow. The crawl is still running at this point and ends with the session.
    settings().setInteger(12, "numberOfThreads");
}

}  // namespace
