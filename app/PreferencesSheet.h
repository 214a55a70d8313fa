// The preferences sheet: every control reads its setting when the sheet opens and writes it
// as soon as it changes. Help buttons sit beside the settings they explain.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QToolButton;

namespace app {

class AppDelegate;

class PreferencesSheet : public QDialog {
    Q_OBJECT
public:
    PreferencesSheet(AppDelegate& delegate, QWidget* parent);

    // Puts every setting's current value into its control.
    void reloadFromSettings();

    QLineEdit* userAgentField() const { return userAgentField_; }
    QToolButton* presetsButton() const { return presetsButton_; }

private:
    QWidget* buildMarkdownPage();
    QWidget* buildCrawlPage();
    QWidget* buildUserAgentPage();
    // A control that shows its setting and writes it as soon as it changes.
    QCheckBox* makeCheck(const QString& text, const char* key, std::function<void()> onChange = {});
    QSpinBox* makeSpin(const char* key, int min, int max, const QString& suffix, std::function<void()> onChange = {});
    // The "?" of a setting, showing that setting's help topic; nothing for a setting without one.
    QToolButton* helpButton(const char* key, QWidget* parent);

    AppDelegate& delegate_;
    QLineEdit* userAgentField_ = nullptr;
    QToolButton* presetsButton_ = nullptr;
    std::vector<std::function<void()>> reloaders_;
};

}  // namespace app
