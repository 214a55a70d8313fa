// The desktop window. Given one file or address (as `tolvex FILE` or a file manager passes
// it), converts it as if it had been dropped on the window.
#include "app/AppDelegate.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvex"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tolvex"));
    QApplication::setOrganizationName(QStringLiteral("Tolvex"));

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
