// A whole-site crawl driven through the real window, as a user starts it: the address typed,
// "Single page" off, Go. Measures the wall time until the crawl has finished and how well the
// window kept responding meanwhile (the lateness of a 20 ms timer on the main thread).
//
//   window_crawl_bench URL [--threads N]
//
// Run it with a private HOME (it uses the window's stored settings) and QT_QPA_PLATFORM=offscreen
// or a DISPLAY; bench/window-crawl does both against a local nginx.
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "crawl/gui/ArchiveDataSource.h"
#include "crawl/gui/CrawlWindowSide.h"
#include "engine/CorvHub.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"
#include "ui/ModalThings.h"
#include "ui/ProgBarTextFieldCell.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_crawl_bench URL [--threads N]\n");
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[1]);
    long threads = 12;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--threads") threads = std::strtol(argv[i + 1], nullptr, 10);
    }
    qunsetenv("QT_QPA_PLATFORMTHEME");
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication application(argc, argv);

    ui::ScriptedModalThings modal;
    auto delegate = std::make_unique<app::AppDelegate>(modal);
    delegate->applicationDidFinishLaunching();
    auto& settings = platform::Settings::standard();
    settings.setInteger(threads, platform::keys::numberOfThreads);
    settings.setBool(false, platform::keys::saveOnComplete);
    delegate->mainWindow->resize(1280, 800);
    delegate->mainWindow->show();

    // The main thread's responsiveness: how late each 20 ms tick comes.
    constexpr qint64 kTickMs = 20;
    std::vector<qint64> lateness;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setInterval(static_cast<int>(kTickMs));
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (sinceTick.isValid()) lateness.push_back(std::max<qint64>(0, sinceTick.elapsed() - kTickMs));
        sinceTick.restart();
    });

    QElapsedTimer wall;
    QTimer::singleShot(0, [&] {
        delegate->followButton->setChecked(false);
        delegate->urlField->setText(url);
        tick.start();
        wall.start();
        delegate->goButton->click();
    });
    auto* side = delegate->crawlSide();
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // exit(), not quit(): quitting closes the window, which would ask about the unsaved pages.
        if (side->session().finished() && side->session().state() == crawl::GoState::Idle) QCoreApplication::exit(0);
        if (std::getenv("WINDOW_BENCH_TRACE") && wall.isValid() && wall.elapsed() % 1000 < 10) {
            const auto& hub = side->session().hub();
            std::fprintf(stderr, "%.1f s: %lld pages, state %d finished %d tab %s, %lld of %lld links\n", static_cast<double>(wall.elapsed()) / 1000.0,
                         static_cast<long long>(side->session().scrapeCount()), static_cast<int>(side->session().state()), int(side->session().finished()), qPrintable(delegate->selectedTabIdentifier()),
                         static_cast<long long>(hub ? hub->getCheckedLinkCount() : 0),
                         static_cast<long long>(hub ? hub->getTotalLinkCount() : 0));
        }
    });
    watch.start();
    application.exec();
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    tick.stop();

    std::sort(lateness.begin(), lateness.end());
    const auto at = [&](double q) {
        return lateness.empty() ? 0 : lateness[std::min(lateness.size() - 1, static_cast<std::size_t>(q * static_cast<double>(lateness.size())))];
    };
    const std::int64_t pages = side->session().scrapeCount();
    std::printf("wall_s %.3f\npages %lld\npages_per_s %.0f\nrows %d\ntick_late_p50_ms %lld\ntick_late_p99_ms %lld\ntick_late_max_ms %lld\n",
                seconds, static_cast<long long>(pages), static_cast<double>(pages) / seconds,
                side->archiveDataSource()->tableView()->model()->rowCount(), static_cast<long long>(at(0.5)),
                static_cast<long long>(at(0.99)), static_cast<long long>(lateness.empty() ? 0 : lateness.back()));
    // Nothing to export or ask at the end of a measurement; the time the window takes to close
    // (the archive removed, the engine stopped) goes to standard error.
    QElapsedTimer closing;
    closing.start();
    settings.setBool(false, platform::keys::unsavedChanges);
    delegate->applicationWillTerminate();
    std::fprintf(stderr, "archive removed after %.3f s\n", static_cast<double>(closing.nsecsElapsed()) / 1e9);
    delegate.reset();
    std::fprintf(stderr, "window closed after %.3f s\n", static_cast<double>(closing.nsecsElapsed()) / 1e9);
    std::fflush(stdout);
    return pages > 0 ? 0 : 1;
}
