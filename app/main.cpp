// The desktop window. Given one file or address (as `tolvex FILE` or a file manager passes
// it), converts it as if it had been dropped on the window.
#include "app/AppDelegate.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A termination signal (logout, `kill`) ends the program as Quit does, so the unsaved-pages
// prompt and the archive clean-up still run. The handler only writes a byte; the event loop
// reads it and quits.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void quitOnTerminationSignals(QApplication& application) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [notifier] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvex"));
    // No display name: the desktop would append it to the window's title, which already is
    // the program's name ("Tolvex* — Tolvex").
    QApplication::setOrganizationName(QStringLiteral("Tolvex"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.tolvex"));
    QApplication::setWindowIcon(app::AppDelegate::applicationIcon());
    quitOnTerminationSignals(application);

    ui::QtModalThings modal;
    app::AppDelegate delegate(modal);
    delegate.applicationDidFinishLaunching();
    delegate.mainWindow->show();

    const QStringList args = QApplication::arguments();
    if (args.size() == 2) {
        QString source = args.at(1);
        const QFileInfo info(source);
        if (info.exists()) source = info.absoluteFilePath();
        QTimer::singleShot(0, &delegate, [&delegate, source] { delegate.MarkDownFileDropped(source.toStdString()); });
    }
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    return status;
}
