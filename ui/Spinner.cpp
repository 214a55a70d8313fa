/*
 * Draws twelve dots in a ring that fade behind a moving head. The timer is both the clock and the
 * running flag: a tick advances the step and asks for a repaint, and painting draws nothing while
 * the timer is stopped.
 */
#include "ui/Spinner.h"

#include <QPainter>

#include <cmath>

namespace ui {

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    // Hiding it leaves its place empty, so the controls beside it do not move.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

void Spinner::startAnimation() {
    if (!timer_.isActive()) timer_.start();
    update();
}

void Spinner::stopAnimation() {
    timer_.stop();
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    if (!timer_.isActive()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double radius = std::min(width(), height()) / 2.0 - 3.0;
    QColor colour = palette().color(QPalette::WindowText);
    for (int i = 0; i < 12; ++i) {
        const double angle = (i * 30.0) * M_PI / 180.0;
        // Steps since the head was at this dot. With step_ at 2, dot 2 has age 0 and full opacity;
        // dot 3 has age 11 and gets the 0.15 floor.
        const int age = (step_ - i + 12) % 12;
        colour.setAlphaF(static_cast<float>(std::max(0.15, 1.0 - age / 12.0)));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(centre + QPointF(radius * std::cos(angle), radius * std::sin(angle)), 1.8, 1.8);
    }
}

}  // namespace ui
