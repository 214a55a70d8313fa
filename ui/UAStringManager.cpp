/*
 * Offers the presets in the tool button's menu and copies the chosen one into the text field and
 * the settings. awakeFromNib must run before the menu has anything to show: it fills the table
 * that populateMenu turns into items and itemSelected searches.
 */
#include "ui/UAStringManager.h"

#include "platform/Defaults.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace ui {

UAStringManager::UAStringManager(QToolButton* dButton, QLineEdit* uaTextField, QObject* parent)
    : QObject(parent), dButton_(dButton), uaTextField_(uaTextField) {}

void UAStringManager::awakeFromNib() {
    dict_ = {
        {"IE 11 / Windows", "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko"},
        {"Chrome 65.0",
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_13_2) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/65.0.3325.181 Safari/537.36"},
        {"Safari 11",
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_13_2) AppleWebKit/604.4.5 (KHTML, like Gecko) "
         "Version/11.0.2 Safari/604.4.5"},
        {"Firefox 58", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.13; rv:58.0) Gecko/20100101 Firefox/58.0"},
        {"Opera 52",
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_13_2) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/65.0.3325.181 Safari/537.36 OPR/52.0.2871.40"},
        {"Tolvex", platform::productUserAgentString()},
        {"Googlebot", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)"},
    };
    populateMenu();
}

void UAStringManager::populateMenu() {
    QMenu* menu = dButton_->menu();
    if (!menu) {
        menu = new QMenu(dButton_);
        dButton_->setMenu(menu);
    }
    // Takes the old items away first, so a second call does not list the presets twice.
    menu->clear();
    for (const auto& [label, ua] : dict_) {
        QAction* item = menu->addAction(QString::fromStdString(label));
        item->setObjectName(QStringLiteral("uaPreset_") + QString::fromStdString(label));
        // The item is captured because the signal itself passes only a checked state.
        connect(item, &QAction::triggered, this, [this, item] { itemSelected(item); });
    }
}

void UAStringManager::itemSelected(QAction* sender) {
    const std::string title = sender->text().toStdString();
    for (const auto& [label, ua] : dict_) {
        // Matched by exact text and the first hit wins, so the labels in the table have to differ.
        if (label == title) {
            uaTextField_->setText(QString::fromStdString(ua));
            break;
        }
    }
    // Read back from the field, not from the table: with a title that matches no preset, the
    // field's present text is stored.
    platform::Settings::standard().setString(uaTextField_->text().toStdString(), platform::keys::userAgentString);
}

}  // namespace ui
