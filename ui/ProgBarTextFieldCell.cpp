/*
 * Draws progress over a line edit: setProportion stores the value and schedules a repaint, and the
 * field's paintEvent then has the cell paint the bar.
 */
#include "ui/ProgBarTextFieldCell.h"

#include "ui/Rules.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

namespace ui {

void ProgBarTextFieldCell::setProportion(float proportion) {
    proportion_ = proportion;
    if (parent_) parent_->update();
}

void ProgBarTextFieldCell::drawWithFrame(QPainter& painter, const QRectF& frame) const {
    const auto bar = progressBarRect(frame.width(), frame.height(), proportion_);
    if (!bar) return;
    // The desktop's selection colour, as other progress bars on it use.
    const QColor colour = parent_ ? parent_->palette().color(QPalette::Active, QPalette::Highlight) : QColor(Qt::blue);
    painter.fillRect(QRectF(bar->x, bar->y, bar->width, bar->height), colour);
}

ProgressAddressField::ProgressAddressField(QWidget* parent) : QLineEdit(parent), cell_(this) {}

void ProgressAddressField::paintEvent(QPaintEvent* event) {
    // The line edit paints first; in the other order its background would cover the bar.
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    cell_.drawWithFrame(painter, QRectF(rect()));
}

}  // namespace ui
