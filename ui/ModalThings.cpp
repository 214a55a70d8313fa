/*
 * Two implementations of the same modal questions: one runs real Qt dialogs and blocks until the
 * user answers, the other records the question and takes the next queued answer. In both, an alert
 * answers with a button index and a panel with a path, or with nothing for a cancel. The Qt
 * dialogs are built on the stack for each call and share no state, while the scripted side keeps
 * its queues and records between calls. openUrl applies the same address checks in both.
 */
#include "ui/ModalThings.h"

#include <QApplication>
#include <QSpacerItem>

#include <algorithm>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace ui {

int QtModalThings::runAlert(QWidget* parent, const std::string& message, const std::string& informative,
                            const std::vector<std::string>& buttons, int defaultButton, int cancelButton) {
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("alert"));
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(message));
    const QString info = QString::fromStdString(informative);
    box.setInformativeText(info);
    std::vector<QPushButton*> added;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const bool cancel = static_cast<int>(i) == cancelButton;
        // The role lets the platform arrange the buttons in its own order; the result is the
        // position in this list, so it does not depend on where a button ends up on the screen.
        added.push_back(box.addButton(QString::fromStdString(buttons[i]),
                                      cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    // An index out of range, such as the default -1 for cancel, is skipped rather than used on the
    // list; with no buttons every index fails and the alert answers -1.
    const auto valid = [&](int index) { return index >= 0 && index < static_cast<int>(added.size()); };
    if (valid(defaultButton)) box.setDefaultButton(added[static_cast<std::size_t>(defaultButton)]);
    // Escape and the title bar's close button press this button.
    if (valid(cancelButton)) box.setEscapeButton(added[static_cast<std::size_t>(cancelButton)]);
    // Without a width of its own the box wraps a sentence into a narrow column: room for the
    // informative text on about two lines.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // Half the text's one-line width plus 40, kept within 320 to 520: 700 pixels give 390, 300
        // give 190 and so 320, 1200 give 640 and so 520.
        const int wanted = std::clamp(box.fontMetrics().horizontalAdvance(info) / 2 + 40, 320, 520);
        // A new last row across all columns widens the whole box; the grid takes ownership of the
        // spacer.
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    box.exec();
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (box.clickedButton() == added[i]) return static_cast<int>(i);
    }
    return valid(cancelButton) ? cancelButton : -1;
}

std::optional<std::string> QtModalThings::runSavePanel(QWidget* parent, const std::string& extension,
                                                       const std::string& suggested) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QString ext = QString::fromStdString(extension);
    if (!ext.isEmpty()) {
        QStringList patterns{QStringLiteral("*.") + ext};
        // Files with the other usual Markdown endings stay visible too, without repeating the
        // given one: "md" gives "*.md *.markdown *.mdown".
        for (const char* usual : {"md", "markdown", "mdown"}) {
            if (ext != QLatin1String(usual)) patterns << QStringLiteral("*.") + QLatin1String(usual);
        }
        dialog.setNameFilter(QObject::tr("Markdown (%1)").arg(patterns.join(QLatin1Char(' '))));
        // Added by the dialog when the user types a name without an ending.
        dialog.setDefaultSuffix(ext);
    }
    if (suggested.empty()) dialog.setDirectory(QDir::homePath());
    else dialog.selectFile(QString::fromStdString(suggested));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

std::optional<std::string> QtModalThings::runFolderPanel(QWidget* parent, const std::string& prompt,
                                                         const std::string& title, QWidget* accessory,
                                                         const std::string& startFolder) {
    // The accessory only fits into the widget-based dialog, so the desktop's native one is
    // not used here.
    QFileDialog dialog(parent, QString::fromStdString(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    const QString start = QString::fromStdString(startFolder);
    // A start folder that does not exist counts as none and opens the home folder.
    dialog.setDirectory(!start.isEmpty() && QDir(start).exists() ? start : QDir::homePath());
    // Read before addWidget, which makes the dialog the accessory's parent.
    QWidget* oldParent = accessory ? accessory->parentWidget() : nullptr;
    if (accessory) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
            accessory->show();
        }
    }
    const int answer = dialog.exec();
    if (accessory) {
        // Hand the accessory back before the dialog (its temporary parent) goes away.
        accessory->hide();
        // Only the parent is restored, not a place in a layout, and the accessory stays hidden
        // until it is shown again.
        accessory->setParent(oldParent);
    }
    if (answer != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void QtModalThings::beep() { QApplication::beep(); }

bool QtModalThings::openUrl(const std::string& url) {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    // A text such as "page.html" parses as a valid relative address, so the missing scheme needs a
    // check of its own.
    if (!u.isValid() || u.scheme().isEmpty()) return false;
    return QDesktopServices::openUrl(u);
}

int ScriptedModalThings::runAlert(QWidget*, const std::string& message, const std::string& informative,
                                  const std::vector<std::string>& buttons, int defaultButton, int cancelButton) {
    // Recorded before the queue is looked at, so a question without a prepared answer is kept as
    // well.
    alerts.push_back({message, informative, buttons, defaultButton, cancelButton});
    if (alertAnswers.empty()) return cancelButton;
    // The answer is returned as queued, without a check against the number of buttons.
    const int answer = alertAnswers.front();
    alertAnswers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedModalThings::runSavePanel(QWidget*, const std::string& extension,
                                                             const std::string& suggested) {
    savePanelExtensions.push_back(extension);
    savePanelSuggestions.push_back(suggested);
    if (savePanelAnswers.empty()) return std::nullopt;
    auto answer = savePanelAnswers.front();
    savePanelAnswers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedModalThings::runFolderPanel(QWidget*, const std::string& prompt,
                                                               const std::string& title, QWidget* accessory,
                                                               const std::string& startFolder) {
    // Of the accessory only its presence is recorded; the widget itself is neither shown nor
    // moved.
    folderPanels.push_back({prompt, title, accessory != nullptr, startFolder});
    if (folderPanelAnswers.empty()) return std::nullopt;
    auto answer = folderPanelAnswers.front();
    folderPanelAnswers.pop_front();
    return answer;
}

void ScriptedModalThings::beep() { ++beeps; }

bool ScriptedModalThings::openUrl(const std::string& url) {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid() || u.scheme().isEmpty()) return false;
    openedUrls.push_back(url);
    return true;
}

}  // namespace ui
