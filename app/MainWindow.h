// The main window: closing it is quitting, which first runs the controller's shut-down; the
// controller may keep the window open (the unsaved-changes prompt was cancelled).
#pragma once

#include <QMainWindow>

#include <functional>

namespace app {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::function<bool()> willClose) : willClose_(std::move(willClose)) {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<bool()> willClose_;
};

}  // namespace app
