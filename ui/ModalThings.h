// Everything modal the window asks the user, or asks of the desktop, goes through this one
// interface: the window uses the Qt implementation, tests a scripted one that answers from a
// queue and records what was asked.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace ui {

class ModalThings {
public:
    virtual ~ModalThings() = default;

    // A modal alert with buttons in the order given; returns the index of the pressed button.
    // Enter presses `defaultButton`; Escape and closing the alert answer `cancelButton`, or -1
    // when there is none.
    virtual int runAlert(QWidget* parent, const std::string& message, const std::string& informative,
                         const std::vector<std::string>& buttons, int defaultButton = 0, int cancelButton = -1) = 0;
    // A save panel for Markdown files with `extension` (without "."), opened on `suggested` (a
    // folder and a proposed file name; the home folder when empty); the chosen path, or nothing
    // when cancelled.
    virtual std::optional<std::string> runSavePanel(QWidget* parent, const std::string& extension,
                                                    const std::string& suggested = {}) = 0;
    // A panel that chooses one folder, with an optional accessory widget shown in it, opened in
    // `startFolder` (the home folder when empty); the chosen folder, or nothing when cancelled.
    virtual std::optional<std::string> runFolderPanel(QWidget* parent, const std::string& prompt,
                                                      const std::string& title, QWidget* accessory,
                                                      const std::string& startFolder = {}) = 0;
    virtual void beep() = 0;
    // Opens an address in the default browser; false when it is not a valid address.
    virtual bool openUrl(const std::string& url) = 0;
};

// The desktop's own dialogs: QMessageBox, QFileDialog, QApplication::beep, QDesktopServices.
class QtModalThings : public ModalThings {
public:
    int runAlert(QWidget* parent, const std::string& message, const std::string& informative,
                 const std::vector<std::string>& buttons, int defaultButton = 0, int cancelButton = -1) override;
    std::optional<std::string> runSavePanel(QWidget* parent, const std::string& extension,
                                            const std::string& suggested = {}) override;
    std::optional<std::string> runFolderPanel(QWidget* parent, const std::string& prompt,
                                              const std::string& title, QWidget* accessory,
                                              const std::string& startFolder = {}) override;
    void beep() override;
    bool openUrl(const std::string& url) override;
};

// Answers from queues filled in advance and records every question; an empty queue answers
// "cancel" (alert: its cancel button, or -1 without one; panels: nothing).
class ScriptedModalThings : public ModalThings {
public:
    struct Alert {
        std::string message, informative;
        std::vector<std::string> buttons;
        int defaultButton = 0, cancelButton = -1;
    };
    struct FolderPanel {
        std::string prompt, title;
        bool hadAccessory = false;
        std::string startFolder;
    };

    std::deque<int> alertAnswers;
    std::deque<std::optional<std::string>> savePanelAnswers;
    std::deque<std::optional<std::string>> folderPanelAnswers;

    std::vector<Alert> alerts;
    std::vector<std::string> savePanelExtensions;
    std::vector<std::string> savePanelSuggestions;
    std::vector<FolderPanel> folderPanels;
    std::vector<std::string> openedUrls;
    int beeps = 0;

    int runAlert(QWidget* parent, const std::string& message, const std::string& informative,
                 const std::vector<std::string>& buttons, int defaultButton = 0, int cancelButton = -1) override;
    std::optional<std::string> runSavePanel(QWidget* parent, const std::string& extension,
                                            const std::string& suggested = {}) override;
    std::optional<std::string> runFolderPanel(QWidget* parent, const std::string& prompt,
                                              const std::string& title, QWidget* accessory,
                                              const std::string& startFolder = {}) override;
    void beep() override;
    bool openUrl(const std::string& url) override;
};

}  // namespace ui
