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
#include "crawl/gui/ArchiveDataSource.h"
#include "crawl/gui/CrawlWindowSide.h"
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
#include <QDialog>
#include <QWindow>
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
#include <QSpinBox>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using platform::Settings;

namespace {

// The markup carries what the tests lean on: an entity, a no-break space written as the UTF-8
// bytes C2 A0, and a title "T" that differs from the heading "Hello", so that a suggested file
// name shows which of the two it came from. The escape \xa0 ends before "text" only because "t" is
// no hex digit; a letter from a to f there would be taken into it.
const std::string kPage =
    "<html><head><title>T</title></head><body><h1>Hello</h1><p>World &amp; more\xc2\xa0text</p>"
    "<ul><li>one</li><li>two</li></ul></body></html>";
const std::string kOtherPage = "<html><body><h2>Second page</h2><p>Fast answer</p></body></html>";
const std::string kSlowPage = "<html><body><h2>Slow page</h2><p>Late answer</p></body></html>";

// Gives the expected text by running the converter directly with the settings as they are at the
// moment of the call. The tests therefore check that the window delivers the converter's result,
// not what that result looks like. A failed conversion comes back as an empty string. Call it
// after any change to a setting that the converter reads.
std::string markdownOf(const std::string& html) {
    return converter::convertToMarkdown(html, platform::enc::UTF8, converter::optionsFrom(platform::Settings::standard())).value_or(std::string());
}

QString md(const std::string& html) { return QString::fromStdString(markdownOf(html)); }

// Builds the property list of a web archive from the inside out: the page's data and its type go
// into a main resource dictionary, which goes into the root under WebMainResource. Each value is
// filled before it is assigned to its parent. The binary flag picks between the binary and the XML
// form, both of which the paste test uses.
std::string webArchive(const std::string& bytes, bool binary) {
    platform::PlistValue data;
    data.kind = platform::PlistValue::Kind::Data;
    // The text member holds the raw bytes for the Data kind too, so a page that is not valid UTF-8
    // can be packed without being changed.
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

// Qt Test runs initTestCase() once, and init() and cleanup() around every test and every data row.
// The server and its routes last for the whole run, while the delegate, its window and the
// scripted dialogs are new each time. Route handlers run on the server's threads and the tests on
// the main thread, so what both touch is locked or atomic. Tests act through widgets, menu actions
// and the delegate's methods, then read back the view, the settings, the files and the dialogs
// that modal_ recorded.
class WindowTest : public QObject {
    Q_OBJECT

    testsupport::LocalServer server_;
    // Guards lastUserAgent_, which the handler for /page.html writes on a server thread and a test
    // reads on the main thread.
    std::mutex uaMutex_;
    std::string lastUserAgent_;
    // Counts finished /slow.html handlers over the whole run and is not reset between tests, so a
    // test has to compare it with a value it took earlier, not with a fixed number.
    std::atomic<int> slowServed_{0};
    // Declared before d_ so that it is destroyed after it: the delegate is built on a reference to
    // this object and shows its alerts and panels through it. Answers are queued here by the
    // tests, and the calls made are recorded for them to inspect.
    std::unique_ptr<ui::ScriptedModalThings> modal_;
    std::unique_ptr<app::AppDelegate> d_;

    // The identifiers do not follow the order on screen. From left to right the tabs are "3"
    // (start), "4" (Markdown), "2" (crawl) and "1" (archive), so index 0 and Ctrl+1 both lead to
    // "3".
    QString tab() const { return d_->selectedTabIdentifier(); }
    QString viewText() const { return QString::fromStdString(d_->markdownViewText()); }
    std::string url(const std::string& path) const { return server_.url(path); }

    // Types into the address field and presses Go, as a user does.
    void typeAndGo(const QString& text) {
        d_->urlField->setFocus();
        // A load writes its address back into the field, so a second call would otherwise add its
        // text to the address of the first.
        d_->urlField->clear();
        QTest::keyClicks(d_->urlField, text);
        QTest::mouseClick(d_->goButton, Qt::LeftButton);
    }
    void focusStartTab() {
        d_->selectTabViewItemWithIdentifier("3");
        // The focus is polled because it need not have moved by the time the tab is selected. When
        // the wait fails, the macro returns from this helper only: the test is marked as failed,
        // but its caller carries on with the next line. The window's own focusWidget() is asked,
        // which does not depend on the window being active.
        QTRY_VERIFY(d_->mainWindow->focusWidget() == d_->startingPointsView);
    }
    // The clipboard takes ownership of the mime data, so callers create it with new and must
    // neither delete it nor use it again.
    void pasteWith(QMimeData* mime) {
        QApplication::clipboard()->setMimeData(mime);
        focusStartTab();
        // Which edit commands are enabled depends on the focused widget, so they are brought up to
        // date after the focus has moved and before the trigger. An action that is disabled
        // ignores trigger().
        d_->updateEditActions();
        d_->action("pasteMenuItem")->trigger();
    }
    std::string writeHtmlFile(const std::string& name, const std::string& html) {
        const std::string path = testsupport::makeTempDir("pages") + "/" + name;
        platform::files::writeFile(path, html);
        return path;
    }
    // Plays a drag by sending the enter and then the drop, and returns whether the view accepted
    // the drop. The order matters, since Qt passes a drop on to the widget that accepted the enter
    // before it. The events do not own the mime data, so it has to outlive both of them and is
    // deleted here.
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
    // Adds the routes before the server starts, and registers the default settings before the
    // first init() launches a delegate. The address paper.pdf used by a later test has no route on
    // purpose of that row: it is to be refused for its extension alone.
    void initTestCase() {
        server_.server().Get("/page.html", [this](const httplib::Request& req, httplib::Response& res) {
            // This runs on a server thread; the lock pairs with the one in the test that reads the
            // user agent back.
            std::lock_guard lock(uaMutex_);
            lastUserAgent_ = req.get_header_value("User-Agent");
            res.set_content(kPage, "text/html; charset=utf-8");
        });
        server_.server().Get("/data.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"a\": 1}", "application/json");
        });
        server_.server().Get("/gone.html", [](const httplib::Request&, httplib::Response& res) {
            // The error status comes with an HTML body, so the load still yields a page to
            // convert. The status bar test relies on this to see the error page converted and the
            // 404 reported together.
            res.status = 404;
            res.set_content("<html><body><h1>Not here</h1></body></html>", "text/html");
        });
        server_.server().Get("/other.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kOtherPage, "text/html; charset=utf-8");
        });
        server_.server().Get("/slow.html", [this](const httplib::Request&, httplib::Response& res) {
            // The delay has to be long enough for a second load to finish first, and for a 50 ms
            // timer to fire well over ten times: 1500 / 50 gives about 30 ticks.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content(kSlowPage, "text/html; charset=utf-8");
            // Counted before the handler returns, and so before the answer is sent. A test that
            // sees the count rise still has to allow some time for the page to reach the window.
            ++slowServed_;
        });
        server_.start();
        // The converter reads its settings from the registered defaults.
        platform::prepareSettingsAtLaunch(Settings::standard());
    }

    // Puts every test on the same footing: the stored values that tests change are removed, so
    // reads fall back to the registered defaults, and the archive folder is deleted. Both happen
    // before the launch, because the delegate reads the settings as it starts. A test that stores
    // another key should add it to this list, or its value reaches the tests after it.
    void init() {
        auto& s = Settings::standard();
        for (const char* key : {"unsavedChanges", "markdownFileExtension", "verbosity", "userAgentString",
                                "consolidateOutput", "downloadImages", "includeLinksInMarkdown", "lastSaveFolder",
                                "markdownFontPointSize"}) {
            s.removeObjectForKey(key);
        }
        platform::files::removeTree(crawl::standardArchiveFolder());
        modal_ = std::make_unique<ui::ScriptedModalThings>();
        d_ = std::make_unique<app::AppDelegate>(*modal_);
        d_->applicationDidFinishLaunching();
        d_->mainWindow->show();
        // Keyboard focus belongs to the active window, so without this the hasFocus() checks and
        // the focus changes that the tests wait for could fail.
        QApplication::setActiveWindow(d_->mainWindow);
        QVERIFY(QTest::qWaitForWindowExposed(d_->mainWindow));
    }
    void cleanup() {
        // The delegate goes first because it works through the object that modal_ owns.
        d_.reset();
        modal_.reset();
    }

    // The launch itself has already happened in init(), so this test only reads the state it left
    // behind.
    void launchOpensOnTheStartTabWithThePasteSurfaceFocused() {
        QCOMPARE(tab(), QString("3"));
        QTRY_VERIFY(d_->mainWindow->focusWidget() == d_->startingPointsView);
        // The desktop's own font at its own size.
        QCOMPARE(d_->MarkdownView->font().pointSizeF(), QApplication::font().pointSizeF());
        QCOMPARE(d_->MarkdownView->font().family(), QApplication::font().family());
        QVERIFY(!Settings::standard().boolForKey("unsavedChanges"));
        QVERIFY(!d_->isDocumentEdited());
        QVERIFY(modal_->alerts.empty());
        QCOMPARE(d_->goButton->text(), QString("Go"));
        // Every control and command the tests and the menus rely on is found by name.
        for (const char* name : {"urlField", "followButton", "goButton", "mainTabView", "startingPointsView",
                                 "visibilityProgressIndicator", "MarkdownView"}) {
            // The name is passed as the failure message too, so a failing run tells which widget
            // of the loop was not found.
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
        // The delegate launched by init() has to be gone before the values are stored, so that
        // only the second launch handles them. The three values come out changed: the old user
        // agent becomes the program's own, the unsaved flag is cleared, and a verbosity of 5 reads
        // as 1.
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

    void theTitleNamesTheProgramOnceWithTheModifiedMark() {
        // The title is read from the window handle, which holds it as it goes to the platform,
        // with a modified mark already put in or left out. The widget's windowTitle() returns the
        // text as it was set, placeholder included, and so would not show the difference.
        QCOMPARE(d_->mainWindow->windowHandle()->title(), QString("Tolvex"));
        d_->setDocumentEdited(true);
        QCOMPARE(d_->mainWindow->windowHandle()->title(), QString("Tolvex*"));
        d_->setDocumentEdited(false);
        QCOMPARE(d_->mainWindow->windowHandle()->title(), QString("Tolvex"));
        // The window carries the packaged icon, also outside an installed desktop.
        QVERIFY(!d_->mainWindow->windowIcon().isNull());
        // An icon made from a file name can be non-null although no image can be loaded from it,
        // so a real pixmap is asked for as well.
        QVERIFY(!d_->mainWindow->windowIcon().pixmap(48, 48).isNull());
    }

    void zoomingTheMarkdownIsKeptInTheSettings() {
        const qreal normal = QApplication::font().pointSizeF();
        d_->MarkdownView->setFocus();
        QTest::keyClick(d_->MarkdownView, Qt::Key_Plus, Qt::ControlModifier);
        // Plus and Equal are both tried because they share a key on many keyboards, where Ctrl
        // with that key arrives as Equal when Shift is not held. Each press adds one point, which
        // gives the normal size plus 2.
        QTest::keyClick(d_->MarkdownView, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(d_->MarkdownView->font().pointSizeF(), normal + 2);
        QCOMPARE(Settings::standard().integerForKey("markdownFontPointSize"), std::int64_t(normal + 2));
        // The archive tab has a Markdown view of its own that has to follow the same zoom. It is
        // compared only when the delegate has a crawl side.
        if (auto* side = d_->crawlSide()) {
            QCOMPARE(side->archiveDataSource()->markdownTextView()->font().pointSizeF(), normal + 2);
        }
        // The next start shows the same size.
        d_.reset();
        d_ = std::make_unique<app::AppDelegate>(*modal_);
        d_->applicationDidFinishLaunching();
        QCOMPARE(d_->MarkdownView->font().pointSizeF(), normal + 2);
        d_->action("zoomOutMenuItem")->trigger();
        QCOMPARE(d_->MarkdownView->font().pointSizeF(), normal + 1);
        d_->action("actualSizeMenuItem")->trigger();
        QCOMPARE(d_->MarkdownView->font().pointSizeF(), normal);
        // A stored 0 means the desktop's own size, not a font of no points, so a later change of
        // the desktop font is not held back by an old number.
        QCOMPARE(Settings::standard().integerForKey("markdownFontPointSize"), std::int64_t{0});
        Settings::standard().removeObjectForKey("markdownFontPointSize");
    }

    // Ctrl+1 to Ctrl+4, Ctrl+Tab and Ctrl+Shift+Tab switch the tabs from anywhere in the
    // window; Ctrl+L goes to the address field.
    void theKeyboardSwitchesTabsFromAnywhere() {
        d_->selectTabViewItemWithIdentifier("4");
        d_->MarkdownView->setFocus();
        QTRY_VERIFY(d_->MarkdownView->hasFocus());
        // The order is chosen so that every key press has to change the tab: from "4" the
        // selection goes to "2", "1", "3" and back to "4". A shortcut that did nothing would leave
        // the previous identifier and fail the comparison.
        const std::pair<Qt::Key, QString> digits[] = {
            {Qt::Key_3, "2"}, {Qt::Key_4, "1"}, {Qt::Key_1, "3"}, {Qt::Key_2, "4"}};
        for (const auto& [key, identifier] : digits) {
            // The key goes to whatever widget has the focus at that moment, which differs from tab
            // to tab, and that is what "from anywhere" puts to the test.
            QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
            QCOMPARE(tab(), identifier);
        }
        d_->MarkdownView->setFocus();
        QTest::keyClick(d_->MarkdownView, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tab(), QString("2"));
        d_->urlField->setFocus();
        // Qt reports Shift+Tab as the key Backtab, so the backward shortcut has to be sent in that
        // form. It starts in the address field, where a plain Tab would just move the focus.
        QTest::keyClick(d_->urlField, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(tab(), QString("4"));
        d_->MarkdownView->setFocus();
        QTest::keyClick(d_->MarkdownView, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(d_->urlField->hasFocus());
    }

    void theAboutBoxShowsTheIconVersionAndWebPage() {
        d_->action("aboutMenuItem")->trigger();
        auto* box = d_->mainWindow->findChild<QDialog*>("aboutDialog");
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QVERIFY(!box->findChild<QLabel*>("aboutIcon")->pixmap().isNull());
        QVERIFY(box->findChild<QLabel*>("aboutName")->text().contains(QString::fromStdString(d_->bundleVersionNumber())));
        QCOMPARE(box->findChild<QLabel*>("aboutDescription")->text(), QString("Turns web pages into Markdown."));
        auto* link = box->findChild<QLabel*>("aboutWebPage");
        QVERIFY(link->text().contains(QString::fromStdString(platform::productWebPageUrl())));
        // The signal is emitted directly, in place of a click on the exact spot of the link text.
        // The scripted dialogs record the address, so no browser is started.
        emit link->linkActivated(QString::fromStdString(platform::productWebPageUrl()));
        QCOMPARE(modal_->openedUrls.back(), platform::productWebPageUrl());
        box->close();
    }

    void clickingTheStartTabFocusesThePasteSurface() {
        d_->selectTabViewItemWithIdentifier("4");
        d_->MarkdownView->setFocus();
        QTRY_VERIFY(d_->mainWindow->focusWidget() == d_->MarkdownView);
        // This changes the tab widget itself and goes round the delegate's selection method, as a
        // mouse click would. The focus must therefore follow from the tab change and not from the
        // method that the other tests call.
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
        // These checks must hold straight after the click, without waiting. The polling comparison
        // further down is the first place where the event loop runs and the result can arrive.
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
        // The timer fires only while events are being processed. The page takes 1500 ms, which
        // allows about 30 ticks, and asking for 10 leaves room for a slow machine.
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(50);
        QTRY_VERIFY_WITH_TIMEOUT(viewText().contains("Late answer"), 10000);
        QVERIFY2(ticks >= 10, "the window did not process events while the page loaded");
    }

    void aSecondGoReplacesAPageStillLoading() {
        // Earlier tests may have raised the counter already, so the wait below looks for a rise
        // over this value.
        const int served = slowServed_;
        typeAndGo(QString::fromStdString(url("/slow.html")));
        QVERIFY(d_->isLoadingPage());
        typeAndGo(QString::fromStdString(url("/other.html")));
        QTRY_COMPARE(viewText(), md(kOtherPage));
        // The first page arrives later and is dropped.
        QTRY_VERIFY_WITH_TIMEOUT(slowServed_ > served, 10000);
        // The server has finished the slow page, but its answer may still be on the way. The pause
        // gives a late result the chance to overwrite the view, which the comparison after it
        // would catch.
        QTest::qWait(300);
        QCOMPARE(viewText(), md(kOtherPage));
        QVERIFY(!d_->visibilityProgressIndicator->isAnimating());
        QCOMPARE(d_->urlField->text().toStdString(), url("/other.html"));
    }

    void localFilesLoadByFileAddressAndByPath() {
        const std::string path = writeHtmlFile("My Page.html", kPage);
        // The expected address below depends on this. A path under /tmp has no tilde to expand, so
        // the position of the blank found in the path is also right for the expanded one. Only the
        // first blank is replaced, which makes "My Page.html" into "My%20Page.html".
        QVERIFY(path.starts_with("/tmp/"));
        typeAndGo(QString::fromStdString(platform::Url::fileUrlForPath(path).absoluteString()));
        QTRY_COMPARE(viewText(), md(kPage));

        // Emptied so that the text left by the first load cannot satisfy the comparison after the
        // second.
        d_->MarkdownView->clear();
        typeAndGo(QString::fromStdString(path));
        QCOMPARE(d_->urlField->text().toStdString(), "file://" + platform::files::expandTilde(path).replace(path.find(' '), 1, "%20"));
        QTRY_COMPARE(viewText(), md(kPage));
    }

    // The status bar says what a load is doing and what came of it, with the reason of the
    // conversion result; a failure keeps the Markdown shown before.
    void theStatusBarTellsWhatCameOfALoad_data() {
        // Each row gives an address, whether the view should end up with new text, and fragments
        // that must all occur in the status line. Fragments are used because part of the wording
        // comes from the network libraries: "onnect" matches both "Connection" and "connect".
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("converted");
        QTest::addColumn<QStringList>("expected");
        const QString base = QString::fromStdString(url("/"));
        const QString port = QString::number(server_.port());
        QTest::newRow("could not connect") << "http://127.0.0.1:1/page.html" << false
                                           << QStringList{"Could not convert http://127.0.0.1:1/page.html: it could not be loaded: ",
                                                          "onnect", "The Markdown view still shows the previous page."};
        // Speaks https to the port of the local server, which answers in plain HTTP, so the TLS
        // handshake cannot succeed.
        QTest::newRow("TLS problem") << "https://127.0.0.1:" + port + "/page.html" << false
                                     << QStringList{"Could not convert https://127.0.0.1:" + port + "/page.html: it could not be loaded: ",
                                                    "SSL"};
        QTest::newRow("not an HTML page") << base + "data.json" << false
                                          << QStringList{"it is not an HTML page (the server sent application/json)."};
        QTest::newRow("refused extension") << base + "paper.pdf" << false
                                           << QStringList{"refused: pages ending in .pdf are not converted."};
        // An error status is not a failed load. The page that came with it is converted and shown,
        // and the status line adds the reason, so this row expects a conversion.
        QTest::newRow("error page") << base + "gone.html" << true
                                    << QStringList{"Converted " + base + "gone.html: the server answered with status 404, so this is its error page"};
        QTest::newRow("converted") << base + "page.html" << true << QStringList{"Converted " + base + "page.html"};
    }
    void theStatusBarTellsWhatCameOfALoad() {
        QFETCH(QString, address);
        QFETCH(bool, converted);
        QFETCH(QStringList, expected);
        // A marker that tells the outcomes apart: a converted page must replace it, and a failed
        // load must leave it in place.
        d_->MarkdownView->setPlainText("previous");
        typeAndGo(address);
        // Read before any event is processed, so it is still the message set by the click. The
        // character 0x2026 is a single ellipsis, not three dots.
        QCOMPARE(d_->statusText(), QString("Loading " + address + QChar(0x2026)));
        QTRY_VERIFY_WITH_TIMEOUT(!d_->isLoadingPage(), 20000);
        const QString status = d_->statusText();
        for (const QString& part : expected) QVERIFY2(status.contains(part), qPrintable(status));
        QCOMPARE(tab(), QString("4"));
        if (converted) {
            QVERIFY(viewText() != "previous");
        } else {
            QCOMPARE(viewText(), QString("previous"));
            QVERIFY2(status.startsWith("Could not convert " + address), qPrintable(status));
        }
        // Holds for every row: a single page load does not bring up the folder button, whether it
        // worked or not.
        QVERIFY(!d_->openFolderButton()->isVisible());
    }

    void goWithHtmlInTheFieldConvertsItAsPasted() {
        d_->urlField->setText("<p>typed <b>html</b></p>");
        QTest::mouseClick(d_->goButton, Qt::LeftButton);
        QCOMPARE(tab(), QString("4"));
        QTRY_COMPARE(viewText(), md("<p>typed <b>html</b></p>"));
        // Markup stays in the field as it was entered, whereas an address is written back in its
        // full form.
        QCOMPARE(d_->urlField->text(), QString("<p>typed <b>html</b></p>"));
    }

    void goWithAnEmptyFieldDoesNothing() {
        d_->urlField->clear();
        QTest::mouseClick(d_->goButton, Qt::LeftButton);
        QCOMPARE(tab(), QString("3"));
        QVERIFY(!d_->isLoadingPage());
    }

    // The rows fix the order in which the formats on the clipboard are tried: a web archive first,
    // then HTML, then plain text. An empty expected source means that the view ends up empty on
    // the Markdown tab, or is not touched when the paste stays on the start tab.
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
        // The archive itself can be read, so it wins over the text even though its page cannot be
        // converted: the byte E9 followed by "<" is not valid UTF-8. The view ends up empty and
        // does not fall back to "plain". Only an archive that cannot be read at all, as in the
        // next row, gives way to the text.
        QTest::newRow("web archive not valid UTF-8 empties the view")
            << QByteArray::fromStdString(webArchive("<p>caf\xe9</p>", true)) << QString() << "<p>plain</p>" << ""
            << "4" << "";
        QTest::newRow("damaged web archive falls back to the text")
            << QByteArray("not a property list") << QString() << "<p>plain</p>" << "<p>plain</p>" << "4" << "";
        QTest::newRow("text/html") << QByteArray() << "<h2>From a browser</h2><p>copied</p>" << "From a browser copied"
                                   << "<h2>From a browser</h2><p>copied</p>" << "4" << "";
        QTest::newRow("plain HTML text") << QByteArray() << QString() << "<p>Some <b>bold</b></p>"
                                         << "<p>Some <b>bold</b></p>" << "4" << "";
        // Text without markup is taken for an address. It goes into the field for the user to look
        // at, and nothing is loaded until Go is pressed.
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
        // An empty column leaves its format off the clipboard altogether, which is not the same as
        // offering the format with no content.
        if (!archive.isEmpty()) mime->setData(kWebArchiveType, archive);
        if (!html.isEmpty()) mime->setHtml(html);
        if (!text.isEmpty()) mime->setText(text);
        // The capture has to exist before the paste, because the message is logged while the
        // command runs.
        platform::LogCapture log;
        pasteWith(mime);
        QVERIFY(log.contains("MDStartingPointView paste received"));
        QCOMPARE(tab(), expectedTab);
        QCOMPARE(d_->urlField->text(), expectedField);
        if (expectedTab == "4") {
            // The paste returned before the conversion, which runs off the main thread.
            QVERIFY(d_->isLoadingPage());
            QCOMPARE(viewText(), QString("untouched"));
            // An empty expectation is a real change here, since the view still held "untouched" a
            // moment ago.
            QTRY_COMPARE(viewText(), expectedSource.isEmpty() ? QString() : md(expectedSource.toStdString()));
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
        // Copy needs a selection as well as the focus, so the text is selected before the commands
        // are brought up to date.
        d_->urlField->selectAll();
        d_->updateEditActions();
        QVERIFY(d_->action("copyMenuItem")->isEnabled());
    }

    // A drag of several files, or of an address, is refused when it enters: the source is told
    // and the drop zone stays dark.
    void aDragOfSeveralFilesIsRefusedAsItEnters() {
        const std::string one = writeHtmlFile("one.html", kPage);
        const std::string two = writeHtmlFile("two.html", kOtherPage);
        int lit = 0;
        // Counts only the times the highlight is switched on, so the leave event sent after each
        // enter does not alter the number.
        connect(d_->startingPointsView, &single::gui::MDStartingPointView::dragHighlightChanged, this,
                [&lit](bool on) { lit += on ? 1 : 0; });
        auto enters = [&](const QList<QUrl>& urls) {
            QMimeData mime;
            mime.setUrls(urls);
            QDragEnterEvent enter(d_->startingPointsView->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton,
                                  Qt::NoModifier);
            // Starts from "not accepted", so a true result can only come from the view's own
            // decision.
            enter.setAccepted(false);
            QApplication::sendEvent(d_->startingPointsView, &enter);
            // The drag leaves again, so that no drag stays under way after the test.
            QDragLeaveEvent leave;
            QApplication::sendEvent(d_->startingPointsView, &leave);
            return enter.isAccepted();
        };
        QVERIFY(!enters({QUrl::fromLocalFile(QString::fromStdString(one)), QUrl::fromLocalFile(QString::fromStdString(two))}));
        QVERIFY(!enters({QUrl("http://127.0.0.1/page.html")}));
        QCOMPARE(lit, 0);
        QVERIFY(enters({QUrl::fromLocalFile(QString::fromStdString(one))}));
        QCOMPARE(lit, 1);
    }

    void droppingOneFileConvertsItAndSeveralDoNothing() {
        QVERIFY(d_->startingPointsView->acceptDrops());
        const std::string one = writeHtmlFile("dropped.html", kPage);
        const std::string two = writeHtmlFile("second.html", kOtherPage);

        // The button and the field are given values that an accepted drop would change, so that a
        // refused drop can be recognised by both staying as they are.
        d_->followButton->setChecked(false);
        d_->urlField->setText("before");
        QVERIFY(!dropUrls({QUrl::fromLocalFile(QString::fromStdString(one)), QUrl::fromLocalFile(QString::fromStdString(two))}));
        QVERIFY(!dropUrls({QUrl("http://127.0.0.1/page.html")}));
        QVERIFY(!dropUrls({}));
        // An accepted drop does its work in a queued call. Without running the queue here, the
        // checks below would pass even if a refused drop had queued something.
        QCoreApplication::processEvents();
        QCOMPARE(d_->urlField->text(), QString("before"));
        QVERIFY(!d_->followButton->isChecked());
        QCOMPARE(tab(), QString("3"));

        QVERIFY(dropUrls({QUrl::fromLocalFile(QString::fromStdString(one))}));
        // The drop returned before anything was converted: the work is a queued call.
        QCOMPARE(d_->urlField->text(), QString("before"));
        QTRY_COMPARE(viewText(), md(kPage));
        // Dropping a file switches back to single page mode, although the button was switched off
        // above.
        QVERIFY(d_->followButton->isChecked());
        QCOMPARE(d_->goButton->text(), QString("Go"));
        QCOMPARE(d_->urlField->text().toStdString(), "file://" + one);
    }

    void saveWritesTheMarkdownViewAtomically() {
        // The no-break space has to reach the file as the bytes C2 A0.
        // QPlainTextEdit::toPlainText() turns it into an ordinary blank, so saving cannot simply
        // take its text from there.
        d_->MarkdownView->setPlainText(QString::fromUtf8("# Title\n\nline with\xc2\xa0no-break space\n"));
        d_->selectTabViewItemWithIdentifier("4");
        const std::string folder = testsupport::makeTempDir("save");
        modal_->savePanelAnswers.push_back(folder + "/page.mdown");
        d_->action("saveMenuItem")->trigger();
        QCOMPARE(modal_->savePanelExtensions, std::vector<std::string>{"mdown"});
        // The fallback "<missing>" keeps a file that was not written apart from one that is empty,
        // which matters for the empty view below.
        QCOMPARE(platform::files::readFile(folder + "/page.mdown").value_or("<missing>"),
                 std::string("# Title\n\nline with\xc2\xa0no-break space\n"));

        // An empty view gives an empty file; another extension is offered and enforced.
        Settings::standard().setString("md", "markdownFileExtension");
        d_->MarkdownView->clear();
        modal_->savePanelAnswers.push_back(folder + "/empty.txt");
        d_->saveMenuItem();
        QCOMPARE(modal_->savePanelExtensions.back(), std::string("md"));
        // The chosen name ends in .txt while the setting is "md", so the extension is added to the
        // whole name and not put in place of the old one: "empty.txt" becomes "empty.txt.md".
        QCOMPARE(platform::files::readFile(folder + "/empty.txt.md").value_or("<missing>"), std::string());

        // A cancelled panel writes nothing.
        d_->saveMenuItem();
        // The last Save found no queued answer, which counts as a cancelled panel. Two files are
        // left: page.mdown and empty.txt.md.
        QCOMPARE(platform::files::listDirectory(folder)->size(), std::size_t{2});
    }

    // Save proposes the page's name in the folder saved into last, and keeps a typed ".md".
    void saveRemembersItsFolderAndProposesThePagesName() {
        const std::string home = platform::files::homeFolder();
        typeAndGo(QString::fromStdString(url("/page.html")));
        QTRY_COMPARE(viewText(), md(kPage));
        const std::string folder = testsupport::makeTempDir("saved");
        modal_->savePanelAnswers.push_back(folder + "/mine.md");
        d_->saveMenuItem();
        // With no folder remembered, the panel starts in the home folder. The name comes from the
        // heading "Hello" and not from the page title "T".
        QCOMPARE(modal_->savePanelSuggestions.back(), home + "/Hello.mdown");
        QVERIFY(platform::files::exists(folder + "/mine.md"));
        // The setting still says "mdown", but a typed .md counts as a Markdown extension and is
        // kept. This differs from .txt in the test above, which gets the extension added.
        QVERIFY(!platform::files::exists(folder + "/mine.md.mdown"));
        QCOMPARE(d_->statusText(), QString::fromStdString("Saved the Markdown to " + folder + "/mine.md"));

        // The next Save opens where the last one wrote; a page without a heading is named
        // after its address.
        d_->MarkdownView->setPlainText("no heading here");
        d_->saveMenuItem();
        // No answer is queued for this Save, so it is cancelled, but the suggestion has been
        // recorded by then. The name "page" comes from the address /page.html.
        QCOMPARE(modal_->savePanelSuggestions.back(), folder + "/page.mdown");
        Settings::standard().removeObjectForKey("lastSaveFolder");
    }

    void aFailedSaveIsLoggedWhenVerbose() {
        d_->MarkdownView->setPlainText("text");
        d_->selectTabViewItemWithIdentifier("4");
        const std::string target = testsupport::makeTempDir("save") + "/no/such/folder/page.mdown";
        {
            // Each capture lives in a block of its own, so the second one cannot find the message
            // that the first one caught. The target lies in folders that do not exist, which makes
            // the write fail.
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
        // Both panels get an answer although neither should open. A panel opened by mistake would
        // then run to its end and leave a record, which the two checks below look for.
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
        QCOMPARE(modal_->alerts[0].buttons, (std::vector<std::string>{"Don't save", "Save", "Cancel"}));
        QCOMPARE(modal_->alerts[0].defaultButton, 1);
        QCOMPARE(modal_->alerts[0].cancelButton, 2);
        QVERIFY(s.boolForKey("unsavedChanges"));
        QVERIFY(d_->isDocumentEdited());

        // "Save", then the export's panel cancelled: the pages are still unsaved.
        modal_->alertAnswers = {1};
        // The result true means that the caller may go on, not that anything was saved. No folder
        // answer is queued, so the export is cancelled, and the flag stays set for the next
        // prompt.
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
        // Three alerts in all: one for each of the three prompts above, and none for the last
        // call, which found nothing unsaved.
        QCOMPARE(modal_->alerts.size(), std::size_t{3});
    }

    void goOnASinglePagePromptsFirstAndConvertsWhateverTheAnswer() {
        Settings::standard().setBool(true, "unsavedChanges");
        modal_->alertAnswers = {0};
        typeAndGo(QString::fromStdString(url("/other.html")));
        // Checked without waiting, because the prompt is answered inside the click, before the
        // page is loaded.
        QCOMPARE(modal_->alerts.size(), std::size_t{1});
        QTRY_COMPARE(viewText(), md(kOtherPage));
    }

    // "Cancel" (also Escape or closing the alert, which the scripted answer -1 stands for) backs
    // out of every action that prompts: nothing is exported, deleted, loaded or switched.
    void cancellingThePromptLeavesEverythingAsItWas_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        // Four actions with two answers each give eight rows. The answer 2 is the position of
        // "Cancel", and -1 stands for an alert that was closed without a button.
        for (const char* action : {"single page", "crawl", "start tab", "quit"}) {
            QTest::newRow(qPrintable(QString("%1, Cancel").arg(action))) << action << 2;
            QTest::newRow(qPrintable(QString("%1, dismissed").arg(action))) << action << -1;
        }
    }
    void cancellingThePromptLeavesEverythingAsItWas() {
        QFETCH(QString, action);
        QFETCH(int, answer);
        const std::string archive = crawl::standardArchiveFolder();
        QVERIFY(platform::files::createDirectory(archive, true));
        QVERIFY(platform::files::writeFile(archive + "/page.mdown", "# page"));
        Settings::standard().setBool(true, "unsavedChanges");
        d_->setDocumentEdited(true);
        // Starts on the archive tab, since none of the four actions would leave the window there
        // if it went ahead. A switch to the start, Markdown or crawl tab would show in the
        // comparison below.
        d_->selectTabViewItemWithIdentifier("1");
        d_->MarkdownView->setPlainText("kept");
        modal_->alertAnswers = {answer};
        if (action == "single page" || action == "crawl") {
            d_->followButton->setChecked(action == "single page");
            typeAndGo(QString::fromStdString(url("/other.html")));
        } else if (action == "start tab") {
            d_->selectStartingPoints();
        } else {
            d_->action("quitMenuItem")->trigger();
            QVERIFY(d_->mainWindow->isVisible());
        }
        QCOMPARE(modal_->alerts.size(), std::size_t{1});
        QVERIFY(modal_->folderPanels.empty());
        QVERIFY(!d_->isLoadingPage());
        QCOMPARE(tab(), QString("1"));
        QCOMPARE(d_->goButton->text(), QString("Go"));
        QVERIFY(Settings::standard().boolForKey("unsavedChanges"));
        QVERIFY(d_->isDocumentEdited());
        QVERIFY(platform::files::exists(archive + "/page.mdown"));
        // Gives work that was queued in spite of the cancel the time to reach the view before its
        // text is compared.
        QTest::qWait(100);
        QCOMPARE(viewText(), QString("kept"));
    }

    // The desktop's alert: Enter presses the default button, Escape the cancel button, and the
    // text is not squeezed into a narrow column.
    void theRealAlertAnswersEnterAndEscape_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        QTest::newRow("Enter saves") << int(Qt::Key_Return) << 1;
        QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << 2;
    }
    void theRealAlertAnswersEnterAndEscape() {
        QFETCH(int, key);
        QFETCH(int, expected);
        ui::QtModalThings real;
        QSize shown;
        // runAlert() does not return until the alert is answered, so the key press has to be set
        // up beforehand. The timer fires inside the alert's own event loop, takes the size while
        // the box is still open, and then presses the key.
        QTimer::singleShot(200, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) return;
            shown = box->size();
            QTest::keyClick(box, static_cast<Qt::Key>(key));
        });
        const int answer = real.runAlert(d_->mainWindow, "Unsaved changes",
                                         "You have unsaved data. Do you want to continue without saving it, or save first?",
                                         {"Don't save", "Save", "Cancel"}, 1, 2);
        QCOMPARE(answer, expected);
        QVERIFY2(shown.width() >= 320, qPrintable(QString("alert width %1").arg(shown.width())));
    }

    void quittingPromptsOnceAndRemovesTheArchive() {
        const std::string archive = crawl::standardArchiveFolder();
        QVERIFY(platform::files::createDirectory(archive, true));
        QVERIFY(platform::files::writeFile(archive + "/page.mdown", "# page"));
        Settings::standard().setBool(true, "unsavedChanges");
        modal_->alertAnswers = {0};
        d_->action("quitMenuItem")->trigger();
        // The second call must find nothing left to do: no further prompt, and no trouble with an
        // archive that is already gone. "Don't save" still removes the archive, because the
        // program is ending.
        d_->applicationWillTerminate();  // the application's own end runs it again
        QCOMPARE(modal_->alerts.size(), std::size_t{1});
        QVERIFY(!platform::files::exists(archive));
    }

    void userAgentPresets() {
        QToolButton* presets = d_->preferences->presetsButton();
        QVERIFY(presets->menu());
        const auto items = presets->menu()->actions();
        // Separators are actions as well and would count towards this number, so it changes with
        // any entry or dividing line added to the menu.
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
        // Choosing the same preset again must store the same value and not switch it off.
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
        // Changes the setting while the sheet is closed. The field must show the new value on
        // opening, so the sheet reads the settings each time and does not rely on what it showed
        // last.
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
        // The controls are found by "pref_" followed by the key of their setting, so renaming a
        // key means renaming its control as well.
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
        // The result 1 is QDialog::Accepted, although the method is called cancel. Edits are
        // stored as they are made, as the checks above show, so closing the sheet does not take
        // them back.
        QCOMPARE(d_->prefsWindow->result(), 1);
    }

    void helpPopoverSizeAndMoreHelp() {
        d_->beginPrefsDialog();
        // The button sits on the second tab and has to be visible for a mouse click to reach it.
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
        // The size is worked out from the length of the text in UTF-16 units. The contents
        // rectangle is compared because it leaves out the popover's frame.
        QCOMPARE(popover->contentsRect().size(), QSize(int(size.width), int(size.height)));
        QCOMPARE(d_->manual->hintView()->size(), QSize(int(size.width), int(size.height)));
        QCOMPARE(d_->manual->textField()->text().toStdString(), text);
        QCOMPARE(d_->manual->context().value_or(""), std::string("Threads / timeout / delay"));

        auto* more = popover->findChild<QPushButton*>("hintMoreHelp");
        QVERIFY(more);
        QTest::mouseClick(more, Qt::LeftButton);
        // The subject is the title of the topic with blanks turned into underscores and slashes
        // kept, so "Threads / timeout / delay" becomes "Threads_/_timeout_/_delay".
        QCOMPARE(modal_->openedUrls.back(), platform::helpBaseUrl() + "?subject=Threads_/_timeout_/_delay");

        // Another topic replaces the popover; a topic without help leaves the last one.
        auto* soft = new QToolButton(d_->prefsWindow);
        d_->manual->soft404(soft);
        QCOMPARE(d_->manual->hintView()->height(), 373);
        // This topic has no help text, so both the popover and its context stay with Soft404. The
        // later call for more help depends on that, and also on the context outliving the closed
        // popover.
        d_->manual->gettingstarted(soft);
        QCOMPARE(d_->manual->context().value_or(""), std::string("Soft404"));
        d_->manual->closePopover();
        QTRY_VERIFY(!d_->manual->hintPopover()->isVisible());
        d_->manual->morehelp();
        QCOMPARE(modal_->openedUrls.back(), platform::helpBaseUrl() + "?subject=Soft404");
        // Opens an article directly, without going through a popover or the current context.
        d_->manual->authentication(soft);
        QCOMPARE(modal_->openedUrls.back(), ui::Manual::authenticationArticleUrl());

        // The popover's origin on the screen.
        QCOMPARE(ui::Manual::convertToScreen(nullptr), QRectF());
        const QRectF r = ui::Manual::convertToScreen(button);
        QCOMPARE(r.topLeft(), QPointF(button->mapToGlobal(QPoint(0, 0))));
        QCOMPARE(r.size(), QSizeF(button->size()));
        d_->cancelPrefsDialog();
    }

    // Every "?" in Preferences shows the help of the setting beside it.
    void eachHelpButtonShowsItsOwnSettingsTopic_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("title");
        const std::pair<const char*, const char*> rows[] = {
            {"numberOfThreads", "Threads / timeout / delay"},
            {"timeout", "Threads / timeout / delay"},
            {"maxRPM", "Threads / timeout / delay"},
            {"levelsLimit", "Levels limits"},
            {"linksLimit", "Links limits"},
            {"internalOnly", "Internal links only"},
            {"followSubdomains", "Subdomain setting"},
            {"shouldIgnoreSlash", "Trailing slash"},
            {"trimQuery", "Querystring"},
            {"dontFollowNofollowLinks", "Nofollow"},
            {"observeRobotsTxt", "Robots"},
            {"downloadImages", "Downloading images"},
            {"saveOnComplete", "Export when finished"},
            {"userAgentString", "Useragent String"},
        };
        for (const auto& [setting, title] : rows) QTest::newRow(setting) << setting << title;
    }
    void eachHelpButtonShowsItsOwnSettingsTopic() {
        QFETCH(QString, setting);
        QFETCH(QString, title);
        d_->beginPrefsDialog();
        QToolButton* button = nullptr;
        // Counting the matches catches a setting with no help button as well as one with two,
        // where the last one found would otherwise be used unnoticed.
        int buttons = 0;
        for (auto* b : d_->prefsWindow->findChildren<QToolButton*>()) {
            if (b->property("setting").toString() == setting) {
                button = b;
                ++buttons;
            }
        }
        QCOMPARE(buttons, 1);
        // click() works on a button whose tab is not showing, so the test does not have to find
        // the right tab for each setting, as a mouse click would require.
        button->click();
        QCOMPARE(QString::fromStdString(d_->manual->context().value_or("")), title);
        d_->cancelPrefsDialog();
    }

    // The words that must be absent matter as much as those that must be present: they would
    // promise something that these settings do not do. A new wording of either topic has to
    // respect both lists.
    void theImagesAndExportTopicsDescribeWhatTheirSettingsDo() {
        const auto* images = ui::helpTopicForAction(ui::helpActionForSetting("downloadImages"));
        const auto* finish = ui::helpTopicForAction(ui::helpActionForSetting("saveOnComplete"));
        QVERIFY(images && finish);
        QVERIFY(std::string(images->text).find("images folder") != std::string::npos);
        QVERIFY(std::string(images->text).find("checks") == std::string::npos);
        QVERIFY(std::string(finish->text).find("offline") == std::string::npos);
        QVERIFY(std::string(finish->text).find("export") != std::string::npos);
    }

    // Preferences lines its labels, controls and "?" buttons up in columns.
    void preferencesAlignsItsColumns() {
        d_->beginPrefsDialog();
        auto* tabs = d_->prefsWindow->findChild<QTabWidget*>("prefsTabs");
        tabs->setCurrentIndex(1);
        QTRY_VERIFY(d_->prefsWindow->findChild<QSpinBox*>("pref_numberOfThreads")->isVisible());
        QWidget* page = tabs->currentWidget();
        // Collects the x positions in sets, where equal values fall together. Three buttons ending
        // at 412 give one entry, while one ending at 410 would make it two. Help buttons are
        // measured at their right edge and controls at their left, all in the coordinates of the
        // page.
        std::set<int> helpRight, controlLeft;
        for (auto* b : page->findChildren<QToolButton*>()) {
            if (b->property("setting").isValid()) helpRight.insert(b->mapTo(page, QPoint(b->width(), 0)).x());
        }
        for (const char* name : {"pref_numberOfThreads", "pref_timeout", "pref_levelsLimit", "pref_internalOnly",
                                 "pref_downloadImages", "pref_saveOnComplete"}) {
            auto* w = page->findChild<QWidget*>(name);
            controlLeft.insert(w->mapTo(page, QPoint(0, 0)).x());
        }
        QCOMPARE(helpRight.size(), std::size_t{1});
        QCOMPARE(controlLeft.size(), std::size_t{1});
        // The user-agent note is not squeezed into a narrow column.
        tabs->setCurrentIndex(2);
        auto* note = d_->prefsWindow->findChild<QLabel*>("userAgentNote");
        QTRY_VERIFY(note->isVisible());
        QVERIFY2(note->width() >= 400, qPrintable(QString::number(note->width())));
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
        // Three pixels high in the desktop's highlight colour, inside the field's edges.
        const QRgb bar = d_->urlField->palette().color(QPalette::Active, QPalette::Highlight).rgb();
        const qreal dpr = image.devicePixelRatio();
        // Takes logical positions and scales them to the pixels of the image: with a ratio of 2,
        // the point (10, 20) is read at (20, 40).
        auto at = [&](int x, int y) { return image.pixelColor(int(x * dpr), int(y * dpr)).rgb(); };
        // Half of 300 puts the end of the bar near x = 150, so 10 and 140 lie on it and 160 lies
        // beyond it. In a field 24 high the bar covers rows 19 to 21; row 10 belongs to the text
        // and row 23 to the edge.
        for (int y : {19, 20, 21}) {
            QCOMPARE(at(10, y), bar);
            QCOMPARE(at(140, y), bar);
        }
        QVERIFY(at(160, 20) != bar);
        QVERIFY(at(10, 10) != bar);
        QVERIFY(at(10, 23) != bar);
        // A value that is not a number stands for "no progress to show", and the bar disappears
        // altogether, even at the left end.
        d_->pbtfc->setProportion(std::numeric_limits<float>::quiet_NaN());
        const QImage none = d_->urlField->grab().toImage();
        QVERIFY(none.pixelColor(int(10 * dpr), int(20 * dpr)).rgb() != bar);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// here, after the class.
TOLVEX_GUI_TEST_MAIN(WindowTest)
#include "WindowTest.moc"
