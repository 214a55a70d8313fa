// The parts of the main window that the crawl half drives: the two tab pages it fills, the Go
// button, the indicator, the address field with its progress bar, the edited mark, the tabs,
// the status bar and the window's modal questions.
#pragma once

#include <QString>

class QWidget;

namespace ui {
class ModalThings;
}

namespace crawl::gui {

class CrawlWindowControls {
public:
    virtual ~CrawlWindowControls() = default;
    virtual QWidget* crawlTabPage() const = 0;
    virtual QWidget* archiveTabPage() const = 0;
    // The window the crawl's dialogs belong to.
    virtual QWidget* dialogParent() const = 0;
    virtual QString addressFieldText() const = 0;
    virtual void setGoTitle(const QString& title) = 0;
    virtual void setGoEnabled(bool enabled) = 0;
    // The spinning indicator: animated and shown, or stopped and hidden.
    virtual void setActivityShown(bool shown) = 0;
    // The address field's progress bar, 0 to 1.
    virtual void setProgressProportion(float proportion) = 0;
    virtual void setEdited(bool edited) = 0;
    virtual void selectTab(const QString& identifier) = 0;
    // A message in the status bar; with `folder`, a button beside it opens that folder.
    virtual void showStatus(const QString& text, const QString& folder = {}) = 0;
    virtual ui::ModalThings& modal() = 0;
};

}  // namespace crawl::gui
