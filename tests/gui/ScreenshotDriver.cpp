// Drives the real window through what a user does and saves pictures of it: the start tab, a
// converted page, the preferences sheet, a help popover, a crawl in progress and the archive
// after it. Pages come from a server on 127.0.0.1; run by scripts/screenshot.
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/PreferencesSheet.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"
#include "ui/Manual.h"
#include "ui/ModalThings.h"
#include "ui/ProgBarTextFieldCell.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Serves a sample article and a small linked handbook from a local server, then works the window
// step by step and saves a PNG after each stage. The order matters: one window and one settings
// object serve the whole run, so a stage starts from what the one before left, and sheets and
// popovers are closed before the next picture. The driver never starts the application's main
// event loop; events are handled inside the waits, the clicks and the modal folder panel. A
// picture that cannot be written is reported on stderr and the run goes on.
const char* kArticle = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Baking sourdough at home</title></head>
<body>
<nav><a href="/">Home</a> <a href="/recipes/">Recipes</a></nav>
<article>
<h1>Baking sourdough at home</h1>
<p>Sourdough needs only <strong>flour, water and salt</strong>, plus a lively starter and some
patience. This guide walks through a first loaf, step by step.</p>
<h2>What you need</h2>
<ul><li>500 g bread flour</li><li>350 g water at room temperature</li><li>100 g active starter</li>
<li>10 g salt</li></ul>
<h2>Method</h2>
<ol><li>Mix the flour and water and let them rest for an hour.</li>
<li>Add the starter and the salt, then fold the dough every half hour for two hours.</li>
<li>Shape the loaf, let it rise overnight in the fridge, and bake it in a hot covered pot.</li></ol>
<p>See the <a href="/recipes/starter.html">starter guide</a> if your starter is new, and the
<a href="https://example.org/flour">notes on flour</a> for other grains.</p>
<img src="/images/loaf.jpg" alt="A finished loaf">
<h2>Troubleshooting</h2>
<p><em>Dense crumb?</em> The dough needed more time to rise. <em>Flat loaf?</em> Shape it more tightly.</p>
</article>
</body></html>)";

// Builds page i of a tree in which each page links to the three pages 3i+1 to 3i+3, as far as they
// are below count. With 40 pages, page 0 links to 1, 2 and 3, page 12 to 37, 38 and 39, and page
// 13 onwards to none. Every page but the first has exactly one parent, so a crawl from page 0 can
// reach them all.
std::string sitePage(int i, int count) {
    std::ostringstream html;
    html << "<html><head><title>Page " << i << "</title></head><body><h1>Section " << i << "</h1><p>Notes for section "
         << i << " of the handbook, with links to the pages that follow.</p><ul>";
    for (int k = 1; k <= 3; ++k) {
        const int next = i * 3 + k;
        if (next < count) html << "<li><a href=\"/docs/page" << next << ".html\">Section " << next << "</a></li>";
    }
    html << "</ul></body></html>";
    return html.str();
}

// Polls the condition about every 20 ms. QTest::qWait handles events meanwhile, so the window and
// its loads move on; a plain sleep would stall them. The limit counts the pauses, not the time
// spent in done, and a last check follows the final pause.
bool waitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        QTest::qWait(20);
    }
    return done();
}

void save(const QPixmap& picture, const QString& folder, const char* name) {
    const QString path = folder + "/" + name;
    if (!picture.save(path, "PNG")) std::fprintf(stderr, "screenshot: cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

// The screen's pixels in a widget's frame (popups included), or the widget alone.
QPixmap shotOf(QWidget* w, QRect extra = {}) {
    // frameGeometry is in screen coordinates for a top-level window, and so must extra be. Uniting
    // the two takes in a popover that reaches past the window's edge.
    QRect area = w->frameGeometry();
    if (!extra.isNull()) area = area.united(extra);
    QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // Where the platform gives no screen pixels, the widget draws itself; that picture has no
    // window frame and no separate popup.
    return screen.isNull() ? w->grab() : screen;
}

}  // namespace

int main(int argc, char** argv) {
    // This has to come before anything that reads the home folder, or the folders made below would
    // land in the user's real home.
    testsupport::setUpTestEnvironment();
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication application(argc, argv);
    // QApplication has already taken its own options, such as -platform, out of argv, so argv[1]
    // is the first argument left for the driver.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(folder);
    // The temporary home looks like one, for the folder panel.
    for (const char* sub : {"Desktop", "Documents", "Downloads"}) QDir(QDir::homePath()).mkpath(sub);

    // As a constant used by value, pages can be read in the handler below without a capture; a
    // value known only at run time would need one.
    const int pages = 40;
    testsupport::LocalServer server;
    server.server().Get("/guide/sourdough.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kArticle, "text/html; charset=utf-8");
    });
    server.server().Get(R"(/docs/page(\d+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
        // The pause slows the crawl, which could otherwise be over on a local server before its
        // picture is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        res.set_content(sitePage(std::stoi(req.matches[1]), pages), "text/html; charset=utf-8");
    });
    server.start();

    // Declared before the delegate, which receives it by reference, so that it is destroyed after
    // it.
    ui::ScriptedModalThings modal;
    app::AppDelegate d(modal);
    d.applicationDidFinishLaunching();
    auto& settings = platform::Settings::standard();
    settings.setBool(false, "saveOnComplete");
    settings.setInteger(2, "numberOfThreads");
    d.mainWindow->resize(1100, 700);
    d.mainWindow->move(90, 50);
    d.mainWindow->show();
    QApplication::setActiveWindow(d.mainWindow);
    if (!QTest::qWaitForWindowExposed(d.mainWindow)) std::fprintf(stderr, "screenshot: the window did not show\n");
    QTest::qWait(200);
    save(shotOf(d.mainWindow), folder, "start-tab.png");

    d.urlField->setText(QString::fromStdString(server.url("/guide/sourdough.html")));
    QTest::mouseClick(d.goButton, Qt::LeftButton);
    // Text in the Markdown view is the sign that the page has arrived, which relies on the view
    // being empty until then.
    waitFor([&] { return !d.MarkdownView->toPlainText().isEmpty(); }, 10000);
    QTest::qWait(200);
    save(shotOf(d.mainWindow), folder, "markdown-tab.png");

    d.beginPrefsDialog();
    waitFor([&] { return d.prefsWindow->isVisible(); }, 2000);
    d.prefsWindow->move(d.mainWindow->x() + 250, d.mainWindow->y() + 90);
    auto* tabs = d.prefsWindow->findChild<QTabWidget*>("prefsTabs");
    // Tabs count from zero, so this is the second one.
    tabs->setCurrentIndex(1);
    QTest::qWait(200);
    save(shotOf(d.prefsWindow), folder, "preferences.png");
    if (auto* help = d.prefsWindow->findChild<QToolButton*>("help_threads")) {
        QTest::mouseClick(help, Qt::LeftButton);
        waitFor([&] { return d.manual->hintPopover() && d.manual->hintPopover()->isVisible(); }, 2000);
        QTest::qWait(200);
        save(shotOf(d.prefsWindow, d.manual->hintPopover()->frameGeometry()), folder, "help-popover.png");
        d.manual->closePopover();
    }
    d.cancelPrefsDialog();

    // The export's folder panel with its choices, as the desktop shows it; closed unanswered.
    // The offline links are shown switched on, and switched back off for the crawl below.
    if (d.archiveAccessoryView) {
        settings.setBool(true, platform::keys::exportForOfflineReading);
        ui::QtModalThings desktop;
        // runFolderPanel returns only when the panel is closed, so the picture has to be scheduled
        // before the call. The timer fires while the panel is open, and closing the panel lets
        // main go on.
        QTimer::singleShot(800, [&] {
            if (QWidget* panel = QApplication::activeModalWidget()) {
                panel->resize(760, 480);
                // The second wait lets the panel lay itself out at its new size. panel is captured
                // by value because the outer lambda has ended by then; folder lives in main and
                // can be a reference.
                QTimer::singleShot(300, [&folder, panel] {
                    save(shotOf(panel), folder, "export-panel.png");
                    panel->close();
                });
            }
        });
        desktop.runFolderPanel(d.mainWindow, "Choose", "Archive pages", d.archiveAccessoryView);
        settings.setBool(false, platform::keys::exportForOfflineReading);
    }

    // A crawl of the local handbook, pictured while it runs and after it.
    if (d.crawlSide()) {
        d.followButton->setChecked(false);
        d.urlField->setText(QString::fromStdString(server.url("/docs/page0.html")));
        QTest::mouseClick(d.goButton, Qt::LeftButton);
        // Text that is not a number reads as 0, so the wait goes on until the counter shows 12 of
        // the 40 pages, well before the crawl is over.
        waitFor([&] { return d.pagesCrawled->text().toInt() >= 12; }, 30000);
        QTest::qWait(300);
        save(shotOf(d.mainWindow), folder, "crawl-tab.png");
        // The driver never selects this tab itself; the window's switch to it is taken as the end
        // of the crawl.
        waitFor([&] { return d.selectedTabIdentifier() == "1"; }, 60000);
        QTest::qWait(300);
        save(shotOf(d.mainWindow), folder, "archive-tab.png");
    }
    // Called by hand because nothing here quits an event loop, and while the delegate, the modal
    // object and the server still exist.
    d.applicationWillTerminate();
    return 0;
}
