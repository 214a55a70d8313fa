// The crawl half of the window, driven as a user drives it on the offscreen platform: a site
// from a server on 127.0.0.1 is crawled with Go, paused and continued, shown in the archive tab
// and exported through the scripted folder panel.
#include "tests/gui/GuiTestMain.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/PreferencesSheet.h"
#include "crawl/ArchiveNames.h"
#include "crawl/gui/ArchiveDataSource.h"
#include "crawl/gui/CrawlWindowSide.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "platform/Url.h"
#include "tests/support/LocalServer.h"
#include "ui/ModalThings.h"
#include "ui/ProgBarTextFieldCell.h"
#include "ui/Spinner.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>

#include <chrono>
#include <memory>
#include <thread>

using platform::Settings;

namespace {

// A small site: the home page links to six pages, the first of which links to two more.
constexpr int kPages = 9;
// The links give 1 + 6 + 2 = 9 pages, which kPages must equal. Pages 2 to 8 link nowhere, so a
// crawl ends by itself. The heading "Page i" is searched for in the exported text, so its wording
// matters to the tests.
std::string page(int i) {
    std::string html = "<html><head><title>P" + std::to_string(i) + "</title></head><body><h1>Page " + std::to_string(i) +
                       "</h1><p>Text of page " + std::to_string(i) + ".</p>";
    if (i == 0) {
        for (int k = 1; k <= 6; ++k) html += "<a href=\"/p" + std::to_string(k) + ".html\">p" + std::to_string(k) + "</a> ";
    }
    if (i == 1) html += "<a href=\"/p7.html\">p7</a> <a href=\"/p8.html\">p8</a>";
    return html + "</body></html>";
}

}  // namespace

// Each test runs between init and cleanup with a new delegate, a new window and new scripted
// dialogs, while one server and the global settings are shared by all of them. Answers for dialogs
// are queued before the action that opens them, and the dialogs record what was asked. Tests wait
// for a crawl by watching the texts and the selected tab.
class CrawlWindowTest : public QObject {
    Q_OBJECT

    testsupport::LocalServer server_;
    // The delegate is given a reference to this object, so this one must live longer. Members are
    // destroyed in reverse order of declaration, and cleanup resets the delegate first for the
    // same reason.
    std::unique_ptr<ui::ScriptedModalThings> modal_;
    std::unique_ptr<app::AppDelegate> d_;

    // The cast gives null if the delegate holds another kind of side. The check in init stops a
    // test before it uses such a pointer.
    crawl::gui::CrawlWindowSide* side() const { return dynamic_cast<crawl::gui::CrawlWindowSide*>(d_->crawlSide()); }
    QString tab() const { return d_->selectedTabIdentifier(); }
    // One button serves for Go, Pause and Continue. What a press does depends on the state of the
    // crawl, so tests check the button's text around it.
    void pressGo() { QTest::mouseClick(d_->goButton, Qt::LeftButton); }
    // Starts at the root page of the local server. It returns once the click is handled, with the
    // crawl still running, so callers have to wait for results.
    void startCrawl() {
        d_->followButton->setChecked(false);
        d_->urlField->setText(QString::fromStdString(server_.url("/")));
        pressGo();
    }
    // Counts recorded requests, not distinct pages. A request for "/robots.txt" is left out, since
    // it is neither "/" nor begins with "/p".
    int serverPages() const {
        int n = 0;
        for (const auto& r : server_.requests()) {
            if (r == "/" || r.starts_with("/p")) ++n;
        }
        return n;
    }

private slots:
    void initTestCase() {
        server_.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(page(0), "text/html; charset=utf-8");
        });
        server_.server().Get(R"(/p(\d+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
            // The delay keeps the crawl running long enough to be paused. Fetched one after
            // another, the eight numbered pages take at least 8 × 200 ms = 1.6 seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            res.set_content(page(std::stoi(req.matches[1])), "text/html; charset=utf-8");
        });
        server_.start();
        platform::prepareSettingsAtLaunch(Settings::standard());
    }

    void init() {
        auto& s = Settings::standard();
        // Settings outlive a test, so values left by an earlier one are removed and the defaults
        // apply again. The first test relies on this: it expects an export at the finish without
        // setting "saveOnComplete" itself.
        for (const char* key : {"unsavedChanges", "consolidateOutput", "downloadImages", "saveOnComplete", "limitRPM",
                                "maxRPM", "delay", "lastExportFolder"}) {
            s.removeObjectForKey(key);
        }
        // A single thread keeps the crawl slow enough for the tests that step in while it runs.
        s.setInteger(1, "numberOfThreads");
        s.setBool(false, "observeRobotsTxt");
        modal_ = std::make_unique<ui::ScriptedModalThings>();
        d_ = std::make_unique<app::AppDelegate>(*modal_);
        d_->applicationDidFinishLaunching();
        d_->mainWindow->show();
        // Clicks and visibility checks need a window that is really shown, so wait for that before
        // any test begins.
        QVERIFY(QTest::qWaitForWindowExposed(d_->mainWindow));
        QVERIFY(side());
        server_.clearRequests();
    }
    void cleanup() {
        d_.reset();
        modal_.reset();
    }

    void crawlPauseContinueFinishAndExport() {
        const std::string exportTo = testsupport::makeTempDir("export");
        // The export at the finish opens the folder panel by itself, so its answer must be waiting
        // before the crawl starts.
        modal_->folderPanelAnswers.push_back(exportTo);
        startCrawl();
        QCOMPARE(tab(), QString("2"));
        QCOMPARE(d_->goButton->text(), QString("Pause"));
        QVERIFY(d_->visibilityProgressIndicator->isAnimating());
        QCOMPARE(d_->pagesCrawled->text(), QString());  // empty, not "0", before the first page
        QVERIFY(!d_->isDocumentEdited());

        QTRY_VERIFY_WITH_TIMEOUT(!d_->pagesCrawled->text().isEmpty(), 10000);
        // Starting a crawl leaves nothing to save. The first archived page does, and then the
        // window's edited mark and the stored setting must agree.
        QVERIFY(d_->isDocumentEdited());
        QVERIFY(Settings::standard().boolForKey("unsavedChanges"));

        pressGo();  // Pause
        QTRY_COMPARE_WITH_TIMEOUT(d_->goButton->text(), QString("Continue"), 5000);
        QVERIFY(!d_->visibilityProgressIndicator->isAnimating());
        QTest::qWait(400);  // a transfer already under way may still finish
        const int before = serverPages();
        // This wait is four times the server's delay, so a crawl that was still running would have
        // sent further requests by its end.
        QTest::qWait(800);
        QCOMPARE(serverPages(), before);
        // Fewer than nine pages proves that the pause came before the end. Otherwise Continue
        // would have nothing left to do.
        QVERIFY(d_->pagesCrawled->text().toInt() < kPages);
        QCOMPARE(side()->rateLabel()->text(), QString("paused"));

        pressGo();  // Continue
        QTRY_COMPARE_WITH_TIMEOUT(d_->goButton->text(), QString("Pause"), 5000);

        // The change to tab "1" is the sign that the crawl has finished. The export must be done
        // by then too, because its results are checked below without more waiting.
        QTRY_COMPARE_WITH_TIMEOUT(tab(), QString("1"), 30000);
        QCOMPARE(d_->goButton->text(), QString("Go"));
        QCOMPARE(d_->pagesCrawled->text(), QString::number(kPages));
        QCOMPARE(d_->pbtfc->getProportion(), 1.0f);
        // Both places of %1 are filled by the one argument, which gives "9 of 9 (100%)".
        QCOMPARE(side()->linksLabel()->text(), QString("%1 of %1 (100%)").arg(kPages));
        QVERIFY(side()->rateLabel()->text().endsWith("requests per minute"));
        QVERIFY(!d_->visibilityProgressIndicator->isVisible());

        // The archive tab lists every page and shows the first one.
        auto* browser = side()->archiveDataSource();
        QCOMPARE(browser->tableView()->model()->rowCount(), kPages);
        QCOMPARE(browser->tableView()->selectionModel()->selectedRows().value(0).row(), 0);
        QVERIFY(!browser->markdownTextView()->toPlainText().isEmpty());
        // The table is sorted and the listing has its own order, so a table row must go through
        // listingRow before it is used as an index into the listing.
        QCOMPARE(browser->markdownTextView()->toPlainText().toStdString(),
                 *browser->listing().fileText(browser->listingRow(0)));
        // Shown sorted by name, numbers in numeric order.
        QStringList shown;
        for (int r = 0; r < kPages; ++r) shown << browser->tableView()->model()->index(r, 0).data().toString();
        // The names begin with the server's port. With port 8080 they would be "8080/" for the
        // home page, then "8080/p1" to "8080/p8".
        QStringList expected{QString::number(server_.port()) + "/"};
        for (int k = 1; k < kPages; ++k) expected << QString::number(server_.port()) + "/p" + QString::number(k);
        QCOMPARE(shown, expected);
        QCOMPARE(browser->markdownTextView()->font().pointSizeF(), QApplication::font().pointSizeF());

        // "saveOnComplete" exported at once through the folder panel, as separate files.
        QCOMPARE(modal_->folderPanels.size(), std::size_t{1});
        QCOMPARE(modal_->folderPanels[0].prompt, std::string("Choose"));
        QCOMPARE(modal_->folderPanels[0].title, std::string("Archive pages"));
        QCOMPARE(modal_->folderPanels[0].startFolder, std::string());  // nothing exported before: home
        const auto exported = platform::files::listDirectory(exportTo);
        // The export creates a folder of its own inside the chosen one. The chosen folder
        // therefore holds one entry, and the nine files lie a level deeper.
        QCOMPARE(exported->size(), std::size_t{1});
        const auto files = platform::files::listDirectory(exportTo + "/" + exported->front());
        QCOMPARE(files->size(), std::size_t{kPages});
        QVERIFY(!d_->isDocumentEdited());
        QVERIFY(!Settings::standard().boolForKey("unsavedChanges"));

        // The status bar tells where the export went, with a button that opens the folder.
        const std::string exportFolder = exportTo + "/" + exported->front();
        QCOMPARE(d_->statusText(), QString::fromStdString("Archive exported to " + exportFolder));
        QVERIFY(d_->openFolderButton()->isVisible());
        d_->openFolderButton()->click();
        QCOMPARE(modal_->openedUrls.back(), platform::Url::fileUrlForPath(exportFolder).absoluteString());

        // Selecting another page shows it.
        browser->tableView()->selectRow(2);
        QCOMPARE(browser->markdownTextView()->toPlainText().toStdString(),
                 *browser->listing().fileText(browser->listingRow(2)));
    }

    // Runs three crawls in a row: one exported at its finish, one left unsaved, and one whose
    // start has to deal with those unsaved pages first.
    void consolidatedExportAtTheFinishAndANewGoPromptsFirst() {
        // The export at the finish, as one consolidated file.
        Settings::standard().setInteger(1, "consolidateOutput");
        std::string exportTo = testsupport::makeTempDir("export");
        modal_->folderPanelAnswers = {exportTo};
        startCrawl();
        QTRY_COMPARE_WITH_TIMEOUT(tab(), QString("1"), 30000);
        QCOMPARE(modal_->folderPanels.size(), std::size_t{1});
        auto exported = platform::files::listDirectory(exportTo);
        QCOMPARE(exported->size(), std::size_t{1});
        QCOMPARE(*platform::files::listDirectory(exportTo + "/" + exported->front()), std::vector<std::string>{"website.mdown"});
        const std::string text = platform::files::readFile(exportTo + "/" + exported->front() + "/website.mdown").value_or("");
        // All nine page headings must be found in the one file, so a consolidated export that
        // dropped a page would fail here.
        for (int i = 0; i < kPages; ++i) QVERIFY(text.find("Page " + std::to_string(i)) != std::string::npos);
        QVERIFY(!d_->isDocumentEdited());

        // A crawl left unexported: the next Go asks first, and "Save" exports before it starts.
        Settings::standard().setBool(false, "saveOnComplete");
        pressGo();
        // No question is asked here, since the first crawl was exported and a new one loses
        // nothing.
        QVERIFY(modal_->alerts.empty());
        QTRY_COMPARE_WITH_TIMEOUT(tab(), QString("1"), 30000);
        QVERIFY(d_->isDocumentEdited());
        const std::string firstExport = exportTo;
        exportTo = testsupport::makeTempDir("export");
        // An answer is the index of a button. In the list checked below, 0 is "Don't save", 1 is
        // "Save" and 2 is "Cancel".
        modal_->alertAnswers = {1};
        modal_->folderPanelAnswers = {exportTo};
        // The format changes while the Markdown pages of the last crawl still wait to be exported.
        // They must still come out as website.mdown, and only the new session keeps HTML.
        d_->archiveFormat->button(0)->click();  // the next crawl keeps the pages as fetched
        // The question, the folder panel, the export and the new start all happen within this
        // click, so the checks that follow do not wait.
        pressGo();
        QCOMPARE(modal_->alerts.size(), std::size_t{1});
        QCOMPARE(modal_->alerts[0].buttons, (std::vector<std::string>{"Don't save", "Save", "Cancel"}));
        // The export panel opened in the folder exported into last.
        QCOMPARE(modal_->folderPanels.size(), std::size_t{2});
        // What is remembered is the folder the user chose, not the one the export created inside
        // it.
        QCOMPARE(modal_->folderPanels[1].startFolder, firstExport);
        exported = platform::files::listDirectory(exportTo);
        QCOMPARE(exported->size(), std::size_t{1});
        QVERIFY(platform::files::readFile(exportTo + "/" + exported->front() + "/website.mdown").value_or("").find("Page 0") !=
                std::string::npos);

        // The new crawl started from a cleared window.
        QCOMPARE(tab(), QString("2"));
        QCOMPARE(d_->goButton->text(), QString("Pause"));
        QVERIFY(!d_->isDocumentEdited());
        QVERIFY(!side()->session().archiveAsMarkdown());
        QCOMPARE(d_->statusText(), "Crawling " + QString::fromStdString(server_.url("/")) + QChar(0x2026));
        QVERIFY(!d_->openFolderButton()->isVisible());
        // The page shown from the deleted archive went with it.
        auto* browser = side()->archiveDataSource();
        QCOMPARE(browser->markdownTextView()->toPlainText(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(tab(), QString("1"), 30000);

        // Pages kept as fetched are listed too, and the first one's HTML is shown read-only.
        QCOMPARE(browser->tableView()->model()->rowCount(), kPages);
        const QString shown = browser->markdownTextView()->toPlainText();
        // Only the beginning is compared, up to the "P" of the title, so the check holds for
        // whichever page comes first. The message is cut to 300 characters.
        QVERIFY2(shown.startsWith("<html><head><title>P"), qPrintable(shown.left(300)));
        QVERIFY(browser->markdownTextView()->isReadOnly());
    }

    void quittingWithUnsavedPagesPromptsOnceAndRemovesTheArchive() {
        Settings::standard().setBool(false, "saveOnComplete");
        startCrawl();
        QTRY_COMPARE_WITH_TIMEOUT(tab(), QString("1"), 30000);
        QVERIFY(platform::files::exists(crawl::standardArchiveFolder()));
        // Answer 0 is "Don't save", so the pages are to be thrown away with the archive folder.
        modal_->alertAnswers = {0};
        d_->mainWindow->close();
        // Called by hand because the test program itself goes on. It must not ask a second time:
        // the count of alerts below stays at one.
        d_->applicationWillTerminate();
        QCOMPARE(modal_->alerts.size(), std::size_t{1});
        QVERIFY(!platform::files::exists(crawl::standardArchiveFolder()));
    }

    void quittingDuringACrawlLeavesNoArchiveBehind() {
        startCrawl();
        QTRY_VERIFY_WITH_TIMEOUT(!d_->pagesCrawled->text().isEmpty(), 10000);
        modal_->alertAnswers = {0};
        d_->mainWindow->close();
        QCOMPARE(modal_->alerts.size(), std::size_t{1});
        // The crawl goes on until the program ends; pages arriving now recreate the folder.
        QTest::qWait(500);
        // Destroying the delegate ends the crawl, so the folder is checked only after that. The
        // later reset in cleanup then finds an empty pointer and does nothing.
        d_.reset();
        QVERIFY(!platform::files::exists(crawl::standardArchiveFolder()));
    }

    void aCrawlTypedWithoutASchemeIsCompletedAndReachesTheServer() {
        Settings::standard().setBool(false, "saveOnComplete");
        d_->followButton->setChecked(false);
        const QString typed = QStringLiteral("127.0.0.1:%1/").arg(server_.port());
        d_->urlField->setText(typed);
        pressGo();
        // The scheme is added in the field itself, so the user sees the address that is really
        // crawled.
        QCOMPARE(d_->urlField->text(), "http://" + typed);
        QCOMPARE(d_->goButton->text(), QString("Pause"));
        QTRY_COMPARE_WITH_TIMEOUT(tab(), QString("1"), 30000);
        QCOMPARE(d_->pagesCrawled->text(), QString::number(kPages));
        // Requests are counted here, and there may be more of them than pages, so nine is only the
        // lower bound.
        QVERIFY(serverPages() >= kPages);
        QCOMPARE(d_->statusText(), QString("Crawl finished: %1 pages archived, %1 links checked.").arg(kPages));  // requests of an earlier test may still arrive
    }

    void goWithoutAnAddressBeeps() {
        d_->followButton->setChecked(false);
        // Spaces alone count as no address. The press must leave the button at "Go" and the
        // selected tab as it was.
        d_->urlField->setText("   ");
        pressGo();
        QCOMPARE(modal_->beeps, 1);
        QCOMPARE(d_->statusText(), QString("No crawl started: type the address of the site to crawl first."));
        QCOMPARE(d_->goButton->text(), QString("Go"));
        QCOMPARE(tab(), QString("2"));
    }

    void theRequestRateSettingsRunTheRule() {
        d_->beginPrefsDialog();
        auto* limit = d_->prefsWindow->findChild<QCheckBox*>("pref_limitRPM");
        auto* maxRpm = d_->prefsWindow->findChild<QSpinBox*>("pref_maxRPM");
        auto* threads = d_->prefsWindow->findChild<QSpinBox*>("pref_numberOfThreads");
        // The controls are looked up by object name, and an unknown name gives null. This check
        // stops the test before such a pointer is used.
        QVERIFY(limit && maxRpm && threads);
        threads->setValue(12);
        QVERIFY(!maxRpm->isEnabled());
        limit->click();
        QVERIFY(maxRpm->isEnabled());
        maxRpm->setValue(60);
        auto& s = Settings::standard();
        QCOMPARE(s.integerForKey("maxRPM"), 60);
        // The limit of 60 overrules the 12 threads typed above. Read in seconds, a delay of 3 lets
        // each of the 3 threads send 20 requests a minute, which makes 60 in all.
        QCOMPARE(s.integerForKey("numberOfThreads"), 3);
        QCOMPARE(s.floatForKey("delay"), 3.0f);
        QCOMPARE(threads->value(), 3);  // the sheet shows what the rule stored
        limit->click();
        // Switching the limit off stores 2000 as the rate and takes the delay away again.
        QCOMPARE(s.integerForKey("maxRPM"), 2000);
        QCOMPARE(s.floatForKey("delay"), 0.0f);
        d_->cancelPrefsDialog();
    }

    void theExportChoicesShowAndEditTheirSettings() {
        auto& s = Settings::standard();
        // The value 2 is shown as one file too, but a click on the buttons stores only 0 or 1.
        s.setInteger(2, "consolidateOutput");
        s.setBool(true, "downloadImages");
        s.setBool(true, "exportForOfflineReading");
        // No folder answer is queued, so the panel returns nothing. The call is made because it
        // brings the export choices up to date with the settings.
        QVERIFY(!side()->chooseFolder({"Choose", "Archive pages"}).has_value());
        QWidget* view = side()->archiveAccessoryView();
        QCOMPARE(d_->archiveAccessoryView, view);
        auto* one = view->findChild<QRadioButton*>("exportOneFile");
        auto* separate = view->findChild<QRadioButton*>("exportSeparateFiles");
        auto* images = view->findChild<QCheckBox*>("exportImages");
        QVERIFY(one->isChecked() && !separate->isChecked() && images->isChecked());
        separate->click();
        QCOMPARE(s.integerForKey("consolidateOutput"), 0);
        one->click();
        QCOMPARE(s.integerForKey("consolidateOutput"), 1);
        images->click();
        QVERIFY(!s.boolForKey("downloadImages"));
        auto* offline = view->findChild<QCheckBox*>("exportOffline");
        QVERIFY(offline);
        QCOMPARE(offline->text(), QString("Links for offline reading"));
        QVERIFY(offline->isChecked());
        offline->click();
        QVERIFY(!s.boolForKey("exportForOfflineReading"));
        s.setBool(true, "exportForOfflineReading");
        // The setting was changed behind the check box. Opening the panel again must read it
        // afresh into the same control.
        QVERIFY(!side()->chooseFolder({"Choose", "Archive pages"}).has_value());
        QVERIFY(offline->isChecked());
    }

    // No crawl runs here. The test points the listing at a folder of its own and writes files into
    // it, so it decides exactly when each page arrives.
    void theArchiveTableKeepsTheSelectedPageWhilePagesArrive() {
        const std::string folder = testsupport::makeTempDir("archive");
        auto* browser = side()->archiveDataSource();
        auto& listing = browser->listing();
        listing.fileLocation = folder;
        listing.fileExtension = "mdown";
        // A file name cannot contain a slash, so it is stored as "%2F" and turned back into "/"
        // for the table.
        platform::files::writeFile(folder + "/docs%2Fintro.mdown", "# Intro");
        platform::files::writeFile(folder + "/about.mdown", "# About");
        browser->reloadData();
        QCOMPARE(browser->tableView()->model()->rowCount(), 2);
        // "about" sorts before "docs/intro".
        QCOMPARE(browser->tableView()->model()->index(0, 0).data().toString(), QString("about"));
        QCOMPARE(browser->tableView()->model()->index(1, 0).data().toString(), QString("docs/intro"));
        browser->tableView()->selectRow(1);
        QCOMPARE(browser->markdownTextView()->toPlainText(), QString("# Intro"));
        // Each new name sorts before "docs/intro", which moves from row 1 to row 21. The selection
        // must follow the page and not stay on the row number.
        for (int i = 0; i < 20; ++i) {
            platform::files::writeFile(folder + "/a" + std::to_string(i) + ".mdown", "# n");
            browser->reloadData();
        }
        QCOMPARE(browser->tableView()->model()->rowCount(), 22);
        // Numbers sort by value.
        QCOMPARE(browser->tableView()->model()->index(2, 0).data().toString(), QString("a2"));
        QCOMPARE(browser->tableView()->model()->index(10, 0).data().toString(), QString("a10"));
        QCOMPARE(listing.markdownFiles[browser->selectedListingRow()], std::string("docs%2Fintro.mdown"));
        QCOMPARE(browser->tableView()->selectionModel()->selectedRows().value(0).data().toString(), QString("docs/intro"));
        QCOMPARE(browser->markdownTextView()->toPlainText(), QString("# Intro"));

        // Rows taken in as they arrive show exactly what a table listing the folder afresh shows.
        auto shownRows = [](crawl::gui::ArchiveDataSource* b) {
            QStringList rows;
            for (int r = 0; r < b->tableView()->model()->rowCount(); ++r) rows << b->tableView()->model()->index(r, 0).data().toString();
            return rows;
        };
        // This second table reads the finished folder in one go, so it has no history of inserted
        // rows. Any row put in the wrong place above shows up as a difference.
        crawl::ArchiveListing freshListing;
        freshListing.fileLocation = folder;
        crawl::gui::ArchiveDataSource fresh(freshListing);
        fresh.reloadData();
        QCOMPARE(shownRows(browser), shownRows(&fresh));

        // A deleted archive empties the table; a new one fills it again.
        platform::files::removeTree(folder);
        browser->reloadData();
        QCOMPARE(browser->tableView()->model()->rowCount(), 0);
        platform::files::createDirectory(folder, true);
        platform::files::writeFile(folder + "/new.mdown", "# New");
        browser->reloadData();
        QCOMPARE(shownRows(browser), QStringList{"new"});
        QCOMPARE(listing.markdownFiles, std::vector<std::string>{"new.mdown"});

        // An empty listing selects nothing and leaves the text as it is.
        listing.fileLocation = folder + "/missing";
        browser->reloadData();
        browser->selectAndShowFirstItem();
        // The text is still that of a file deleted above, so neither the emptied table nor the
        // reload that brought in "new" has replaced it.
        QCOMPARE(browser->markdownTextView()->toPlainText(), QString("# Intro"));
    }
};

// Supplies the program's main function for this class. The include after it is needed because
// Q_OBJECT stands in a .cpp file: the code generated by moc must be compiled here, where the class
// is defined.
TOLVEX_GUI_TEST_MAIN(CrawlWindowTest)
#include "CrawlWindowTest.moc"
