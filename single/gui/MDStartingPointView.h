// The start tab's paste-and-drop surface: an invisible widget that takes keyboard focus, so
// that Paste reaches it, and accepts a dropped file. The visible hint lies behind it.
#pragma once

#include "single/gui/StartingPointActions.h"

#include <QWidget>

class QAction;
class QLineEdit;
class QMimeData;

namespace single::gui {

class MDStartingPointView : public QWidget {
    Q_OBJECT
public:
    MDStartingPointView(StartingPointActions& actions, QLineEdit* urlField, QWidget* parent = nullptr);

    // Reads the clipboard: a web archive first, then "text/html", then plain text.
    void paste();
    // Handles what a paste offers (the clipboard's data, or a test's).
    void pasteFromMimeData(const QMimeData* mime);
    // Enabled state of a menu command while this view has focus: only the command tagged 1.
    bool validateMenuItem(const QAction* item) const;

    // The drop decision: one local file is handed on (queued) and true returned; anything
    // else is refused.
    bool performDragOperation(const QMimeData* mime);

    QLineEdit* urlField() const { return urlField_; }

signals:
    void dragHighlightChanged(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    StartingPointActions& actions_;
    QLineEdit* urlField_;
};

}  // namespace single::gui
