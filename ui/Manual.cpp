/*
 * Puts "?" buttons beside settings and answers a click with a popup sized to the topic's text and
 * placed next to the button. A click runs showTopic, which looks the topic up, remembers its title
 * in context_ and passes the localised text to display. A single content widget, built in the
 * constructor, is reused: display moves it into the new popup, and it must leave the old one
 * before that is deleted. "More help" later uses the remembered title to build its address.
 */
#include "ui/Manual.h"

#include "platform/Defaults.h"
#include "platform/Encoding.h"
#include "platform/Localization.h"
#include "ui/HelpTexts.h"
#include "ui/Rules.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

// The content widget starts without a parent and stays hidden; display gives it one the first time
// a topic is shown.
Manual::Manual(ModalThings& modal, QObject* parent) : QObject(parent), modal_(modal) {
    registerHelpTexts();

    // The popup's content: the text, and below it "More help" and "Close".
    hintView_ = new QWidget;
    hintView_->setObjectName(QStringLiteral("hintView"));
    auto* layout = new QVBoxLayout(hintView_);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    textField_ = new QLabel(hintView_);
    textField_->setObjectName(QStringLiteral("hintText"));
    textField_->setWordWrap(true);
    textField_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    textField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(textField_, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* more = new QPushButton(tr("More help"), hintView_);
    more->setObjectName(QStringLiteral("hintMoreHelp"));
    more->setFlat(true);
    connect(more, &QPushButton::clicked, this, [this] { morehelp(); });
    auto* close = new QPushButton(tr("Close"), hintView_);
    close->setObjectName(QStringLiteral("hintClose"));
    close->setFlat(true);
    connect(close, &QPushButton::clicked, this, [this] { closePopover(); });
    row->addWidget(more);
    row->addWidget(close);
    layout->addLayout(row);
}

Manual::~Manual() {
    // The content lives in the popup shown last (which may have gone with its window), or on
    // its own before the first one.
    delete hintPopover_.data();
    // When the content sat inside the popup just deleted, it went with it and this QPointer is
    // already null, so the second delete does nothing.
    delete hintView_.data();
}

QToolButton* Manual::makeHelpButton(std::string_view action, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("help_") + QString::fromUtf8(action.data(), static_cast<int>(action.size())));
    button->setText(QStringLiteral("?"));
    button->setAutoRaise(false);
    button->setFixedSize(22, 22);
    // Takes focus by Tab but not by click, so a click here leaves the keyboard focus in the field
    // being edited.
    button->setFocusPolicy(Qt::TabFocus);
    if (const HelpTopic* topic = helpTopicForAction(action)) {
        button->setToolTip(tr("Help: %1").arg(QString::fromUtf8(topic->title.data(), static_cast<int>(topic->title.size()))));
    }
    // The view may point at text that is gone by the time of the click, so the lambda keeps its
    // own copy.
    const std::string name(action);
    connect(button, &QToolButton::clicked, this, [this, name, button] { showTopic(name, button); });
    return button;
}

void Manual::showTopic(std::string_view action, QWidget* sender) {
    const HelpTopic* topic = helpTopicForAction(action);
    if (!topic) return;
    context_ = std::string(topic->title);
    display(platform::localizedString(topic->text, ""), sender);
}

void Manual::authentication(QWidget*) { modal_.openUrl(authenticationArticleUrl()); }

std::string Manual::authenticationArticleUrl() {
    return platform::productWebPageUrl() + "blog/crawling-a-site-that-needs-a-login/";
}

QRectF Manual::resizeFrameForString(const QRectF& frame, const std::string& text) {
    const Size size = popoverSize(platform::utf16Length(text));
    return QRectF(frame.topLeft(), QSizeF(size.width, size.height));
}

QRectF Manual::convertToScreen(const QWidget* view) {
    if (!view) return QRectF();
    return QRectF(QPointF(view->mapToGlobal(QPoint(0, 0))), QSizeF(view->size()));
}

void Manual::display(const std::string& text, QWidget* sender) {
    // A new popup each time; the content moves over from the previous one, which a click on
    // another button has closed already.
    QPointer<QFrame> previous = hintPopover_;
    auto* popover = new QFrame(sender ? sender->window() : nullptr, Qt::Popup);
    popover->setObjectName(QStringLiteral("hintPopover"));
    popover->setFrameShape(QFrame::Box);
    popover->setLineWidth(1);
    popover->setAutoFillBackground(true);
    popover->setBackgroundRole(QPalette::Base);
    // Closing only hides the popup; it stays alive with the content inside until the next display
    // replaces it.
    popover->setAttribute(Qt::WA_DeleteOnClose, false);
    popover->resize(130, 87);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    hintView_->setParent(popover);
    layout->addWidget(hintView_);
    // setParent hides a widget, so the content has to be shown again explicitly.
    hintView_->show();
    hintPopover_ = popover;
    if (previous) {
        previous->close();
        previous->deleteLater();
    }

    const QRectF frame = resizeFrameForString(convertToScreen(sender), text);
    textField_->setText(QString::fromStdString(text));
    const QSize size(static_cast<int>(frame.width()), static_cast<int>(frame.height()));
    hintView_->setFixedSize(size);
    const int border = popover->frameWidth();
    popover->setFixedSize(size + QSize(2 * border, 2 * border));

    // Beside the button's right edge when it fits on the screen, else on its left.
    QPoint pos;
    if (sender) {
        const QPoint topLeft = sender->mapToGlobal(QPoint(0, 0));
        // Centred vertically on the button: a 22 by 22 button at (100, 300) and content of 200 by
        // 100 give (126, 261).
        pos = QPoint(topLeft.x() + sender->width() + 4, topLeft.y() + sender->height() / 2 - size.height() / 2);
        const QScreen* screen = sender->screen();
        if (screen) {
            const QRect avail = screen->availableGeometry();
            // With a right edge of 1919, a button at x 1800 gives 1826, and 1826 + 200 is too far,
            // so the popup flips to 1800 - 200 - 4 = 1596.
            if (pos.x() + size.width() > avail.right()) pos.setX(topLeft.x() - size.width() - 4);
            pos.setX(std::max(avail.left(), pos.x()));
            // std::clamp needs an upper bound that is not below the lower one; the inner max
            // ensures this when the text is taller than the screen, and the popup then starts at
            // the top.
            pos.setY(std::clamp(pos.y(), avail.top(), std::max(avail.top(), avail.bottom() - size.height())));
        }
    }
    popover->move(pos);
    popover->show();
}

void Manual::closePopover() {
    if (hintPopover_) hintPopover_->close();
}

void Manual::morehelp() {
    modal_.openUrl(helpAddress(platform::helpBaseUrl(), context_.value_or(std::string())));
}

}  // namespace ui
