// The main window driven as a user drives it, on the offscreen platform: launch, Go with a page
// from a local server or a local file, paste, drop, Save, the unsaved-changes prompt, the
// user-agent presets, the preferences sheet and the help popovers. Dialogs are answered by the
// scripted modal interface.
#include "tests/gui/GuiTestMain.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/PreferencesSheet.h"
#include "converter/CorvMarkdownParser.h"
#include "crawl/ArchiveNames.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"
#include "single/gui/MDStartingPointView.h"
#include "tests/support/LocalServer.h"
#include "ui/HelpTexts.h"
#include "ui/Manual.h"
#include "ui/ModalThings.h"
#include "ui/ProgBarTextFieldCell.h"
#include "ui/Rules.h"
#include "ui/Spinner.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using platform::Settings;

namespace {

const std::string kPage =
    "<html><head><title>T</title></head><body><h1>Hello</h1><p>World &amp; more\xc2\xa0text</p>"
    "<ul><li>one</li><li>two</li></ul></body></html>";
const std::string kOtherPage = "<html><body><h2>Second page</h2><p>Fast answer</p></body></html>";
const std::string kSlowPage = "<html><body><h2>Slow page</h2><p>Late answer</p></body></html>";

std::string markdownOf(const std::string& html) {
    return converter::convertToMarkdown(html, platform::enc::UTF8, converter::optionsFrom(platform::Settings::standard())).value_or(std::string());
}

QString md(const std::string& html) { return QString::fromStdString(markdownOf(html)); }

std::string webArchive(const std::string& bytes, bool binary) {
    platform::PlistValue data;
    data.kind = platform::PlistValue::Kind::Data;
    data.text = bytes;
    platform::PlistValue type;
    type.kind = platform::PlistValue::Kind::String;
    type.text = "text/html";
    platform::PlistValue main;
    main.kind = platform::PlistValue::Kind::Dictionary;
    main.dictionary["WebResourceData"] = data;
    main.dictionary["WebResourceMIMEType"] = type;
    platform::PlistValue root;
    root.kind = platform::PlistValue::Kind::Dictionary;
    root.dictionary["WebMainResource"] = main;
    return platform::writePropertyList(root, binary);
}

const char* kWebArchiveType = "Apple Web Archive pasteboard type";

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

    testsupport::LocalServer server_;
    std::mutex uaMutex_;
    std::string lastUserAgent_;
    std::atomic<int> slowServed_{0};
    std::unique_ptr<ui::ScriptedModalThings> modal_;
    std::unique_ptr<app::AppDelegate> d_;

    QString tab() const { return d_->selectedTabIdentifier(); }
    QString viewText() const { return QString::fromStdString(d_->markdownViewText()); }
    std::string url(const std::string& path) const { return server_.url(path); }

    // Types into the address field and presses Go, as a user does.
    void typeAndGo(const QString& text) {
        d_->urlField->setFocus();
        d_->urlField->clear();
        QTest::keyClicks(d_->urlField, text);
        QTest::mouseClick(d_->goButton, Qt::LeftButton);
    }
    void focusStartTab() {
        d_->selectTabViewItemWithIdentifier("3");
        QTRY_VERIFY(d_->mainWindow->focusWidget() == d_->startingPointsView);
    }
    void pasteWith(QMimeData* mime) {
        QApplication::clipboard()->setMimeData(mime);
        focusStartTab();
        d_->updateEditActions();
        d_->action("pasteMenuItem")->trigger();
    }
    std::string writeHtmlFile(const std::string& name, const std::string& html) {
        const std::string path = testsupport::makeTempDir("pages") + "/" + name;
        platform::files::writeFile(path, html);
        return path;
    }
    bool dropUrls(const QList<QUrl>& urls) {
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        const QPoint at = d_->startingPointsView->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(d_->startingPointsView, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(d_->startingPointsView, &drop);
        const bool accepted = drop.isAccepted();
        delete mime;
        return accepted;
    }

private slots:
    void initTestCase() {
        server_.server().Get("/page.html", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(uaMutex_);
            lastUserAgent_ = req.get_header_value("User-Agent");
            res.set_content(kPage, "text/html; charset=utf-8");
        });
        server_.server().Get("/other.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kOtherPage, "text/html; charset=utf-8");
        });
        server_.server().Get("/slow.html", [this](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content(kSlowPage, "text/html; charset=utf-8");
            ++slowServed_;
        });
        server_.start();
        // The converter reads its settings from the registered defaults.
        platform::prepareSettingsAtLaunch(Settings::standard());
    }

    void init() {
        auto& s = Settings::standard();
        for (const char* key : {"unsavedChanges", "markdownFileExtension", "verbosity", "userAgentString",
                                "consolidateOutput", "downloadImages", "includeLinksInMarkdown"}) {
            s.removeObjectForKey(key);
        }
        platform::files::removeTree(crawl::standardArchiveFolder());
        modal_ = std::make_unique<ui::ScriptedModalThings>();
        d_ = std::make_unique<app::AppDelegate>(*modal_);
        d_->applicationDidFinishLaunching();
        d_->mainWindow->show();
        QApplication::setActiveWindow(d_->mainWindow);
        QVERIFY(QTest::qWaitForWindowExposed(d_->mainWindow));
    }
    void cleanup() {
        d_.reset();
        modal_.reset();
    }

    void launchOpensOnTheStartTabWithThePasteSurfaceFocused() {
        QCOMPARE(tab(), QString("3"));
        QTRY_VERIFY(d_->mainWindow->focusWidget() == d_->startingPointsView);
        QCOMPARE(d_->MarkdownView->font().pointSizeF(), 13.0);
        QVERIFY(!Settings::standard().boolForKey("unsavedChanges"));
        QVERIFY(!d_->isDocumentEdited());
        QVERIFY(modal_->alerts.empty());
        QCOMPARE(d_->goButton->text(), QString("Go"));
        // Every control and command the tests and the menus rely on is found by name.
        for (const char* name : {"urlField", "followButton", "goButton", "mainTabView", "startingPointsView",
                                 "visibilityProgressIndicator", "MarkdownView"}) {
            QVERIFY2(d_->mainWindow->findChild<QWidget*>(name), name);
        }
        for (const char* name : {"saveMenuItem", "quitMenuItem", "pasteMenuItem", "prefsMenuItem",
                                 "visitWebPageMenuItem", "startPageMenuItem"}) {
            QVERIFY2(d_->action(name), name);
        }
        QCOMPARE(d_->action("pasteMenuItem")->property("tag").toInt(), 1);
    }

    // The stored values are adjusted before anything of the window reads them: the migrated
    // user agent shows in its field and the start tab opens without a prompt.
    void launchAdjustsTheSettingsBeforeTheWindowUsesThem() {
        d_.reset();
        auto& s = Settings::standard();
        s.setString("Corvene/5", "userAgentString");
        s.setBool(true, "unsavedChanges");
        s.setInteger(5, "verbosity");
        d_ = std::make_unique<app::AppDelegate>(*modal_);
        d_->applicationDidFinishLaunching();
        QCOMPARE(d_->userAgentString->text().toStdString(), platform::productUserAgentString());
        QVERIFY(!s.boolForKey("unsavedChanges"));
        QCOMPARE(s.integerForKey("verbosity"), 1);
        QVERIFY(modal_->alerts.empty());
        QCOMPARE(tab(), QString("3"));
    }

    void clickingTheStartTabFocusesThePasteSurface() {
        d_->selectTabViewItemWithIdentifier("4");
        d_->MarkdownView->setFocus();
        QTRY_VERIFY(d_->mainWindow->focusWidget() == d_->MarkdownView);
        d_->mainTabView->setCurrentIndex(0);  // the user clicks "Start"
        QCOMPARE(tab(), QString("3"));
        QTRY_VERIFY(d_->mainWindow->focusWidget() == d_->startingPointsView);
    }

    void goLoadsATypedAddressWithoutBlockingTheWindow() {
        d_->userAgentString->setText("TestAgent/1.0");
        const std::string typed = url("/page.html").substr(std::string("http://").size());
        typeAndGo(QString::fromStdString(typed));
        // The click returned at once: the Markdown tab shows, the address is written back and
        // the indicator spins while the page loads.
        QCOMPARE(tab(), QString("4"));
        QCOMPARE(d_->urlField->text().toStdString(), url("/page.html"));
        QVERIFY(d_->isLoadingPage());
        QVERIFY(d_->visibilityProgressIndicator->isAnimating());
        QTRY_COMPARE(viewText(), md(kPage));
        QVERIFY(viewText().contains("Hello"));
        QVERIFY(!d_->visibilityProgressIndicator->isAnimating());
        QVERIFY(!d_->isLoadingPage());
        std::lock_guard lock(uaMutex_);
        QCOMPARE(lastUserAgent_, std::string("TestAgent/1.0"));
        // A single page leaves the crawl's unsaved state alone.
        QVERIFY(!Settings::standard().boolForKey("unsavedChanges"));
    }

    void aSlowPageKeepsTheEventLoopRunning() {
        typeAndGo(QString::fromStdString(url("/slow.html")));
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(50);
        QTRY_VERIFY_WITH_TIMEOUT(viewText().contains("Late answer"), 10000);
        QVERIFY2(ticks >= 10, "the window did not process events while the page loaded");
    }

    void aSecondGoReplacesAPageStillLoading() {
        const int served = slowServed_;
        typeAndGo(QString::fromStdString(url("/slow.html")));
        QVERIFY(d_->isLoadingPage());
        typeAndGo(QString::fromStdString(url("/other.html")));
        QTRY_COMPARE(viewText(), md(kOtherPage));
        // The first page arrives later and is dropped.
        QTRY_VERIFY_WITH_TIMEOUT(slowServed_ > served, 10000);
        QTest::qWait(300);
        QCOMPARE(viewText(), md(kOtherPage));
        QVERIFY(!d_->visibilityProgressIndicator->isAnimating());
        QCOMPARE(d_->urlField->text().toStdString(), url("/other.html"));
    }

    void localFilesLoadByFileAddressAndByPath() {
        const std::string path = writeHtmlFile("My Page.html", kPage);
        QVERIFY(path.starts_with("/tmp/"));
        typeAndGo(QString::fromStdString(platform::Url::fileUrlForPath(path).absoluteString()));
        QTRY_COMPARE(viewText(), md(kPage));

        d_->MarkdownView->clear();
        typeAndGo(QString::fromStdString(path));
        QCOMPARE(d_->urlField->text().toStdString(), "file://" + platform::files::expandTilde(path).replace(path.find(' '), 1, "%20"));
        QTRY_COMPARE(viewText(), md(kPage));
    }

    void aPageThatCannotBeLoadedEmptiesTheView() {
        d_->MarkdownView->setPlainText("previous");
        typeAndGo(QString::fromStdString(url("/missing-server-page").replace(7, 9, "127.0.0.1:1")));
        QTRY_COMPARE(viewText(), QString());
        QCOMPARE(tab(), QString("4"));
    }

    void goWithHtmlInTheFieldConvertsItAsPasted() {
        d_->urlField->setText("<p>typed <b>html</b></p>");
        QTest::mouseClick(d_->goButton, Qt::LeftButton);
        QCOMPARE(tab(), QString("4"));
        QCOMPARE(viewText(), md("<p>typed <b>html</b></p>"));
        QCOMPARE(d_->urlField->text(), QString("<p>typed <b>html</b></p>"));
    }

    void goWithAnEmptyFieldDoesNothing() {
        d_->urlField->clear();
        QTest::mouseClick(d_->goButton, Qt::LeftButton);
        QCOMPARE(tab(), QString("3"));
        QVERIFY(!d_->isLoadingPage());
    }

    void pasting_data() {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expectedSource");
        QTest::addColumn<QString>("expectedTab");
        QTest::addColumn<QString>("expectedField");
        const std::string archived = "<p>From the <i>archive</i></p>";
        QTest::newRow("web archive, XML") << QByteArray::fromStdString(webArchive(archived, false)) << QString() << QString()
                                          << QString::fromStdString(archived) << "4" << "";
        QTest::newRow("web archive, binary, wins over text")
            << QByteArray::fromStdString(webArchive(archived, true)) << QString() << "<p>plain</p>"
            << QString::fromStdString(archived) << "4" << "";
        QTest::newRow("web archive not valid UTF-8 empties the view")
            << QByteArray::fromStdString(webArchive("<p>caf\xe9</p>", true)) << QString() << "<p>plain</p>" << ""
            << "4" << "";
        QTest::newRow("damaged web archive falls back to the text")
            << QByteArray("not a property list") << QString() << "<p>plain</p>" << "<p>plain</p>" << "4" << "";
        QTest::newRow("text/html") << QByteArray() << "<h2>From a browser</h2><p>copied</p>" << "From a browser copied"
                                   << "<h2>From a browser</h2><p>copied</p>" << "4" << "";
        QTest::newRow("plain HTML text") << QByteArray() << QString() << "<p>Some <b>bold</b></p>"
                                         << "<p>Some <b>bold</b></p>" << "4" << "";
        QTest::newRow("an address only fills the field") << QByteArray() << QString() << "docs/page" << QString() << "3"
                                                         << "docs/page";
    }
    void pasting() {
        QFETCH(QByteArray, archive);
        QFETCH(QString, html);
        QFETCH(QString, text);
        QFETCH(QString, expectedSource);
        QFETCH(QString, expectedTab);
        QFETCH(QString, expectedField);
        d_->MarkdownView->setPlainText("untouched");
        d_->urlField->clear();
        auto* mime = new QMimeData;
        if (!archive.isEmpty()) mime->setData(kWebArchiveType, archive);
        if (!html.isEmpty()) mime->setHtml(html);
        if (!text.isEmpty()) mime->setText(text);
        platform::LogCapture log;
        pasteWith(mime);
        QVERIFY(log.contains("MDStartingPointView paste received"));
        QCOMPARE(tab(), expectedTab);
        QCOMPARE(d_->urlField->text(), expectedField);
        if (expectedTab == "4") {
            QCOMPARE(viewText(), expectedSource.isEmpty() ? QString() : md(expectedSource.toStdString()));
        } else {
            QCOMPARE(viewText(), QString("untouched"));
        }
    }

    void pasteIsTheOnlyEditCommandOnThePasteSurface() {
        platform::LogCapture log;
        focusStartTab();
        d_->updateEditActions();
        QVERIFY(d_->action("pasteMenuItem")->isEnabled());
        QVERIFY(!d_->action("copyMenuItem")->isEnabled());
        QVERIFY(!d_->action("selectAllMenuItem")->isEnabled());
        QVERIFY(log.contains("validating menuItem: Paste"));
        // In an ordinary text field the usual commands apply.
        d_->urlField->setText("abc");
        d_->urlField->setFocus();
        d_->urlField->selectAll();
        d_->updateEditActions();
        QVERIFY(d_->action("copyMenuItem")->isEnabled());
    }

    void droppingOneFileConvertsItAndSeveralDoNothing() {
        QVERIFY(d_->startingPointsView->acceptDrops());
        const std::string one = writeHtmlFile("dropped.html", kPage);
        const std::string two = writeHtmlFile("second.html", kOtherPage);

        d_->followButton->setChecked(false);
        d_->urlField->setText("before");
        QVERIFY(!dropUrls({QUrl::fromLocalFile(QString::fromStdString(one)), QUrl::fromLocalFile(QString::fromStdString(two))}));
        QVERIFY(!dropUrls({QUrl("http://127.0.0.1/page.html")}));
        QVERIFY(!dropUrls({}));
        QCoreApplication::processEvents();
        QCOMPARE(d_->urlField->text(), QString("before"));
        QVERIFY(!d_->followButton->isChecked());
        QCOMPARE(tab(), QString("3"));

        QVERIFY(dropUrls({QUrl::fromLocalFile(QString::fromStdString(one))}));
        // The drop returned before anything was converted: the work is a queued call.
        QCOMPARE(d_->urlField->text(), QString("before"));
        QTRY_COMPARE(viewText(), md(kPage));
        QVERIFY(d_->followButton->isChecked());
        QCOMPARE(d_->goButton->text(), QString("Go"));
        QCOMPARE(d_->urlField->text().toStdString(), "file://" + one);
    }

    void saveWritesTheMarkdownViewAtomically() {
        d_->MarkdownView->setPlainText(QString::fromUtf8("# Title\n\nline with\xc2\xa0no-break space\n"));
        d_->selectTabViewItemWithIdentifier("4");
        const std::string folder = testsupport::makeTempDir("save");
        modal_->savePanelAnswers.push_back(folder + "/page.mdown");
        d_->action("saveMenuItem")->trigger();
        QCOMPARE(modal_->savePanelExtensions, std::vector<std::string>{"mdown"});
        QCOMPARE(platform::files::readFile(folder + "/page.mdown").value_or("<missing>"),
                 std::string("# Title\n\nline with\xc2\xa0no-break space\n"));

        // An empty view gives an empty file; another extension is offered and enforced.
        Settings::standard().setString("md", "markdownFileExtension");
        d_->MarkdownView->clear();
        modal_->savePanelAnswers.push_back(folder + "/empty.txt");
        d_->saveMenuItem();
        QCOMPARE(modal_->savePanelExtensions.back(), std::string("md"));
        QCOMPARE(platform::files::readFile(folder + "/empty.txt.md").value_or("<missing>"), std::string());

        // A cancelled panel writes nothing.
        d_->saveMenuItem();
        QCOMPARE(platform::files::listDirectory(folder)->size(), std::size_t{2});
    }

    void aFailedSaveIsLoggedWhenVerbose() {
        d_->MarkdownView->setPlainText("text");
        d_->selectTabViewItemWithIdentifier("4");
        const std::string target = testsupport::makeTempDir("save") + "/no/such/folder/page.mdown";
        {
            platform::LogCapture log;
            modal_->savePanelAnswers.push_back(target);
            d_->saveMenuItem();
            QVERIFY(log.contains("Unsuccessful exporting markdown for simgle page to file://" + target));
        }
        {
            Settings::standard().setInteger(0, "verbosity");
            platform::LogCapture log;
            modal_->savePanelAnswers.push_back(target);
            d_->saveMenuItem();
            QVERIFY(!log.contains("Unsuccessful exporting"));
        }
    }

    void saveDoesNothingOnOtherTabsAndSwitchStates_data() {
        QTest::addColumn<bool>("singlePage");
        QTest::addColumn<QString>("tab");
        QTest::newRow("on, start tab") << true << "3";
        QTest::newRow("on, crawl tab") << true << "2";
        QTest::newRow("on, archive tab") << true << "1";
        QTest::newRow("off, Markdown tab") << false << "4";
        QTest::newRow("off, crawl tab") << false << "2";
        QTest::newRow("off, archive tab without an archive") << false << "1";
    }
    void saveDoesNothingOnOtherTabsAndSwitchStates() {
        QFETCH(bool, singlePage);
        QFETCH(QString, tab);
        d_->MarkdownView->setPlainText("text");
        d_->followButton->setChecked(singlePage);
        d_->selectTabViewItemWithIdentifier(tab);
        modal_->savePanelAnswers.push_back(testsupport::makeTempDir("save") + "/x.mdown");
        modal_->folderPanelAnswers.push_back(testsupport::makeTempDir("export"));
        d_->saveMenuItem();
        QVERIFY(modal_->savePanelExtensions.empty());
        QVERIFY(modal_->folderPanels.empty());
    }

    void theUnsavedChangesPromptAnswers() {
        auto& s = Settings::standard();
        const std::string archive = crawl::standardArchiveFolder();
        QVERIFY(platform::files::createDirectory(archive, true));
        QVERIFY(platform::files::writeFile(archive + "/page.mdown", "# page"));
        s.setBool(true, "unsavedChanges");
        d_->setDocumentEdited(true);

        // "Don't save": the flag stays and the next action asks again.
        modal_->alertAnswers = {0};
        d_->selectStartingPoints();
        QCOMPARE(modal_->alerts.size(), std::size_t{1});
        QCOMPARE(modal_->alerts[0].message, std::string("Unsaved changes"));
        QCOMPARE(modal_->alerts[0].informative,
                 std::string("You have unsaved data. Do you want to continue without saving it, or save first?"));
        QCOMPARE(modal_->alerts[0].buttons, (std::vector<std::string>{"Don't save", "Save"}));
        QVERIFY(s.boolForKey("unsavedChanges"));
        QVERIFY(d_->isDocumentEdited());

        // "Save", then the export's panel cancelled: the pages are still unsaved.
        modal_->alertAnswers = {1};
        QVERIFY(d_->checkForUnsavedChangesAndShowWarningIfNecessary());
        QCOMPARE(modal_->folderPanels.size(), std::size_t{1});
        QCOMPARE(modal_->folderPanels[0].prompt, std::string("Choose"));
        QCOMPARE(modal_->folderPanels[0].title, std::string("Archive pages"));
        QVERIFY(modal_->folderPanels[0].hadAccessory);
        QVERIFY(s.boolForKey("unsavedChanges"));

        // "Save" and a folder: exported, the flag and the edited mark are cleared.
        const std::string target = testsupport::makeTempDir("export");
        modal_->alertAnswers = {1};
        modal_->folderPanelAnswers = {target};
        QVERIFY(d_->checkForUnsavedChangesAndShowWarningIfNecessary());
        QVERIFY(!s.boolForKey("unsavedChanges"));
        QVERIFY(!d_->isDocumentEdited());
        const auto exported = platform::files::listDirectory(target);
        QCOMPARE(exported->size(), std::size_t{1});
        QVERIFY(exported->front().starts_with("Tolvex archived pages "));

        // Nothing unsaved: no prompt.
        d_->selectStartingPoints();
        QCOMPARE(modal_->alerts.size(), std::size_t{3});
    }

    void goOnASinglePagePromptsFirstAndConvertsWhateverTheAnswer() {
        Settings::standard().setBool(true, "unsavedChanges");
        modal_->alertAnswers = {0};
        typeAndGo(QString::fromStdString(url("/other.html")));
        QCOMPARE(modal_->alerts.size(), std::size_t{1});
        QTRY_COMPARE(viewText(), md(kOtherPage));
    }

    void quittingPromptsOnceAndRemovesTheArchive() {
        const std::string archive = crawl::standardArchiveFolder();
        QVERIFY(platform::files::createDirectory(archive, true));
        QVERIFY(platform::files::writeFile(archive + "/page.mdown", "# page"));
        Settings::standard().setBool(true, "unsavedChanges");
        modal_->alertAnswers = {0};
        d_->action("quitMenuItem")->trigger();
        d_->applicationWillTerminate();  // the application's own end runs it again
        QCOMPARE(modal_->alerts.size(), std::size_t{1});
        QVERIFY(!platform::files::exists(archive));
    }

    void userAgentPresets() {
        QToolButton* presets = d_->preferences->presetsButton();
        QVERIFY(presets->menu());
        const auto items = presets->menu()->actions();
        QCOMPARE(items.size(), 7);
        QAction* firefox = nullptr;
        for (QAction* a : items) {
            if (a->text() == "Firefox 58") firefox = a;
        }
        QVERIFY(firefox);
        const std::string ua = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.13; rv:58.0) Gecko/20100101 Firefox/58.0";
        d_->userAgentString->setText("typed by hand");
        firefox->trigger();
        QCOMPARE(d_->userAgentString->text().toStdString(), ua);
        QCOMPARE(Settings::standard().stringValue("userAgentString"), ua);
        firefox->trigger();
        QCOMPARE(Settings::standard().stringValue("userAgentString"), ua);
        for (QAction* a : items) {
            if (a->text() == "Tolvex") a->trigger();
        }
        QCOMPARE(Settings::standard().stringValue("userAgentString"), platform::productUserAgentString());

        // Typing into the field stores the setting as well, and the sheet shows the setting.
        d_->beginPrefsDialog();
        d_->userAgentString->clear();
        QTest::keyClicks(d_->userAgentString, "Mine/2");
        QCOMPARE(Settings::standard().stringValue("userAgentString"), std::string("Mine/2"));
        d_->cancelPrefsDialog();
        Settings::standard().setString("Stored/3", "userAgentString");
        d_->beginPrefsDialog();
        QCOMPARE(d_->userAgentString->text(), QString("Stored/3"));
        d_->cancelPrefsDialog();
    }

    void thePreferencesSheetIsWindowModalAndBoundToTheSettings() {
        d_->action("prefsMenuItem")->trigger();
        QVERIFY(d_->prefsWindow->isVisible());
        QCOMPARE(d_->prefsWindow->windowModality(), Qt::WindowModal);
        QCOMPARE(d_->prefsWindow->parentWidget(), d_->mainWindow);
        auto* links = d_->prefsWindow->findChild<QCheckBox*>("pref_includeLinksInMarkdown");
        QVERIFY(links);
        QVERIFY(links->isChecked());
        links->click();
        QVERIFY(!Settings::standard().boolForKey("includeLinksInMarkdown"));
        auto* ext = d_->prefsWindow->findChild<QLineEdit*>("pref_markdownFileExtension");
        QCOMPARE(ext->text(), QString("mdown"));
        ext->clear();
        QTest::keyClicks(ext, "md");
        QCOMPARE(Settings::standard().stringValue("markdownFileExtension"), std::string("md"));
        d_->cancelPrefsDialog();
        QVERIFY(!d_->prefsWindow->isVisible());
        QCOMPARE(d_->prefsWindow->result(), 1);
    }

    void helpPopoverSizeAndMoreHelp() {
        d_->beginPrefsDialog();
        d_->prefsWindow->findChild<QTabWidget*>("prefsTabs")->setCurrentIndex(1);  // Crawl
        auto* button = d_->prefsWindow->findChild<QToolButton*>("help_threads");
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QFrame* popover = d_->manual->hintPopover();
        QVERIFY(popover);
        QTRY_VERIFY(popover->isVisible());
        const std::string text(ui::helpTopicForAction("threads")->text);
        const ui::Size size = ui::popoverSize(platform::utf16Length(text));
        QCOMPARE(popover->contentsRect().size(), QSize(int(size.width), int(size.height)));
        QCOMPARE(d_->manual->hintView()->size(), QSize(int(size.width), int(size.height)));
        QCOMPARE(d_->manual->textField()->text().toStdString(), text);
        QCOMPARE(d_->manual->context().value_or(""), std::string("Threads / timeout / delay"));

        auto* more = popover->findChild<QPushButton*>("hintMoreHelp");
        QVERIFY(more);
        QTest::mouseClick(more, Qt::LeftButton);
        QCOMPARE(modal_->openedUrls.back(), platform::helpBaseUrl() + "?subject=Threads_/_timeout_/_delay");

        // Another topic replaces the popover; a topic without help leaves the last one.
        auto* soft = new QToolButton(d_->prefsWindow);
        d_->manual->soft404(soft);
        QCOMPARE(d_->manual->hintView()->height(), 373);
        d_->manual->gettingstarted(soft);
        QCOMPARE(d_->manual->context().value_or(""), std::string("Soft404"));
        d_->manual->closePopover();
        QTRY_VERIFY(!d_->manual->hintPopover()->isVisible());
        d_->manual->morehelp();
        QCOMPARE(modal_->openedUrls.back(), platform::helpBaseUrl() + "?subject=Soft404");
        d_->manual->authentication(soft);
        QCOMPARE(modal_->openedUrls.back(), ui::Manual::authenticationArticleUrl());

        // The popover's origin on the screen.
        QCOMPARE(ui::Manual::convertToScreen(nullptr), QRectF());
        const QRectF r = ui::Manual::convertToScreen(button);
        QCOMPARE(r.topLeft(), QPointF(button->mapToGlobal(QPoint(0, 0))));
        QCOMPARE(r.size(), QSizeF(button->size()));
        d_->cancelPrefsDialog();
    }

    void theWebPageAndTheVersion() {
        d_->action("visitWebPageMenuItem")->trigger();
        QCOMPARE(modal_->openedUrls.back(), platform::productWebPageUrl());
        QCOMPARE(d_->bundleVersionNumber(), platform::versionString() + " (" + platform::bundleVersionString() + ")");
    }

    void theAddressFieldDrawsTheProgressBarOverItsText() {
        d_->urlField->setText("http://127.0.0.1/");
        d_->urlField->resize(300, 24);
        d_->pbtfc->setProportion(0.5f);
        const QImage image = d_->urlField->grab().toImage();
        const QRgb bar = QColor::fromRgbF(0.13f, 0.5f, 0.96f).rgb();
        const qreal dpr = image.devicePixelRatio();
        auto at = [&](int x, int y) { return image.pixelColor(int(x * dpr), int(y * dpr)).rgb(); };
        QCOMPARE(at(10, 22), bar);
        QCOMPARE(at(140, 22), bar);
        QVERIFY(at(160, 22) != bar);
        QVERIFY(at(10, 10) != bar);
        d_->pbtfc->setProportion(std::numeric_limits<float>::quiet_NaN());
        const QImage none = d_->urlField->grab().toImage();
        QVERIFY(none.pixelColor(int(10 * dpr), int(22 * dpr)).rgb() != bar);
    }
};

TOLVEX_GUI_TEST_MAIN(WindowTest)
#include "WindowTest.moc"
