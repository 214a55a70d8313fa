#include "ui/ProgBarTextFieldCell.h"

#include "ui/Rules.h"

#include <QPainter>

namespace ui {

void ProgBarTextFieldCell::setProportion(float proportion) {
    proportion_ = proportion;
    if (parent_) parent_->update();
}

void ProgBarTextFieldCell::drawWithFrame(QPainter& painter, const QRectF& frame) const {
    const auto bar = progressBarRect(frame.width(), frame.height(), proportion_);
    if (!bar) return;
    painter.fillRect(QRectF(bar->x, bar->y, bar->width, bar->height), QColor::fromRgbF(0.13f, 0.5f, 0.96f, 1.0f));
}

ProgressAddressField::ProgressAddressField(QWidget* parent) : QLineEdit(parent), cell_(this) {}

void ProgressAddressField::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    cell_.drawWithFrame(painter, QRectF(rect()));
}

}  // namespace ui
