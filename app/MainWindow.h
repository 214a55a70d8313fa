// The main window: closing it is quitting, which first runs the controller's shut-down.
#pragma once

#include <QMainWindow>

#include <functional>

namespace app {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::function<void()> willClose) : willClose_(std::move(willClose)) {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> willClose_;
};

}  // namespace app
