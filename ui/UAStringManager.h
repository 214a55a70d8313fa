// The drop-down of ready-made User-Agent strings beside the user-agent field: picking one puts
// it into the field and stores it as "userAgentString".
#pragma once

#include <QObject>

#include <string>
#include <utility>
#include <vector>

class QAction;
class QLineEdit;
class QToolButton;

namespace ui {

class UAStringManager : public QObject {
    Q_OBJECT
public:
    UAStringManager(QToolButton* dButton, QLineEdit* uaTextField, QObject* parent = nullptr);

    // Builds the preset table and fills the drop-down from it.
    void awakeFromNib();
    // Empties the drop-down's menu and adds one item per preset.
    void populateMenu();
    // Applies the preset named by the item's title.
    void itemSelected(QAction* sender);

    // Label to User-Agent string, in menu order.
    const std::vector<std::pair<std::string, std::string>>& dict() const { return dict_; }
    QToolButton* dButton() const { return dButton_; }
    QLineEdit* uaTextField() const { return uaTextField_; }

private:
    std::vector<std::pair<std::string, std::string>> dict_;
    QToolButton* dButton_;
    QLineEdit* uaTextField_;
};

}  // namespace ui
