/*
 * An invisible widget that takes pastes and single dropped files and passes them on. The key, the
 * context menu and direct calls lead through paste to pasteFromMimeData, where classifyPaste
 * decides between the StartingPointActions object and the address field. For drags, droppedFile is
 * the one test behind entering, moving and dropping, so the three agree on what is accepted, and
 * dragHighlightChanged tells listeners when to light the drop zone.
 */
#include "single/gui/MDStartingPointView.h"

#include "platform/Log.h"
#include "single/Dispatch.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

namespace single::gui {

// Keeps `actions` as a reference and the field as a plain pointer, so both must outlive their use
// here. The focus policy lets the view receive key presses, and without setAcceptDrops no drag
// event would arrive.
MDStartingPointView::MDStartingPointView(StartingPointActions& actions, QLineEdit* urlField, QWidget* parent)
    : QWidget(parent), actions_(actions), urlField_(urlField) {
    setObjectName(QStringLiteral("startingPointsView"));
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void MDStartingPointView::paintEvent(QPaintEvent*) {
    // Draws nothing: the hint behind it shows through.
}

void MDStartingPointView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        paste();
        event->accept();
        return;
    }
    // Other keys go to the base class, which ignores them so that the parent widget can handle
    // them.
    QWidget::keyPressEvent(event);
}

void MDStartingPointView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void MDStartingPointView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* pasteAction = menu.addAction(tr("Paste"));
    pasteAction->setShortcut(QKeySequence::Paste);
    // exec blocks until the menu closes and returns null when it is dismissed, which never equals
    // the Paste action.
    if (menu.exec(event->globalPos()) == pasteAction) paste();
}

void MDStartingPointView::paste() { pasteFromMimeData(QApplication::clipboard()->mimeData()); }

void MDStartingPointView::pasteFromMimeData(const QMimeData* mime) {
    platform::Log(single::kPasteReceivedLog);
    single::PasteboardContents contents;
    // Without clipboard data the contents stay empty, and classifyPaste still makes the decision.
    if (mime) {
        const QString archiveType = QString::fromUtf8(single::kWebArchivePasteboardType.data(),
                                                      static_cast<int>(single::kWebArchivePasteboardType.size()));
        if (mime->formats().contains(archiveType)) {
            contents.hasWebArchiveType = true;
            const QByteArray bytes = mime->data(archiveType);
            // An archive type that comes without bytes leaves the flag set and the data unset, so
            // classifyPaste can tell this from a paste with no archive.
            if (!bytes.isEmpty()) contents.webArchiveData = bytes.toStdString();
        }
        if (mime->hasHtml()) contents.html = mime->html().toStdString();
        if (mime->hasText()) contents.firstString = mime->text().toStdString();
    }
    const single::PasteDecision decision = single::classifyPaste(contents);
    switch (decision.action) {
    case single::PasteAction::Nothing:
        return;
    case single::PasteAction::ConvertHtml:
        actions_.MarkDownStuffPasted(decision.text.value_or(std::string()));
        return;
    case single::PasteAction::FillAddressField:
        urlField_->setText(QString::fromStdString(decision.text.value_or(std::string())));
        return;
    }
}

bool MDStartingPointView::validateMenuItem(const QAction* item) const {
    // The "&" that marks a menu shortcut is removed from a copy of the text; the item keeps its
    // own. An item without a "tag" property counts as tag 0 below.
    platform::Log(single::kValidatingMenuItemLog, item->text().remove(QLatin1Char('&')).toStdString());
    return single::validatesMenuItemTag(item->property("tag").toInt());
}

namespace {
// The one local file a drag carries; nothing for anything else (several files, an address).
std::optional<std::string> droppedFile(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (mime && mime->hasUrls()) {
        for (const QUrl& url : mime->urls()) {
            // Anything but a local file makes the drop one that is refused.
            if (!url.isLocalFile()) return std::nullopt;
            paths.push_back(url.toLocalFile().toStdString());
        }
    }
    return single::singleDroppedPath(paths);
}
}  // namespace

// The path is copied into the queued call because the drag's data need not outlive the drop event.
// With `this` as context, Qt discards the call if the view is destroyed first.
bool MDStartingPointView::performDragOperation(const QMimeData* mime) {
    const auto path = droppedFile(mime);
    if (!path) return false;
    // Handed on as a queued call, so the drop returns before the page is loaded.
    QMetaObject::invokeMethod(this, [this, p = *path] { actions_.MarkDownFileDropped(p); }, Qt::QueuedConnection);
    return true;
}

void MDStartingPointView::dragEnterEvent(QDragEnterEvent* event) {
    // A drag this view would refuse is refused at once: the drag source sees it, and the drop
    // zone does not light up.
    if (!droppedFile(event->mimeData())) {
        event->ignore();
        return;
    }
    // Asks for a copy whatever the source proposed, so the source has no reason to remove its file
    // as after a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit dragHighlightChanged(true);
}

void MDStartingPointView::dragMoveEvent(QDragMoveEvent* event) {
    if (!droppedFile(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MDStartingPointView::dragLeaveEvent(QDragLeaveEvent*) { emit dragHighlightChanged(false); }

void MDStartingPointView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be cleared here, whether or
    // not the drop is accepted.
    emit dragHighlightChanged(false);
    if (performDragOperation(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace single::gui
