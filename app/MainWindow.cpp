/*
 * Lets a stored callback veto closing; with no callback set, the window closes.
 */
#include "app/MainWindow.h"

#include <QCloseEvent>

namespace app {

void MainWindow::closeEvent(QCloseEvent* event) {
    if (willClose_ && !willClose_()) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace app
