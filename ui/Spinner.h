// An indeterminate busy indicator: a ring of dots that turns while animated.
#pragma once

#include <QTimer>
#include <QWidget>

namespace ui {

class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);

    void setIndeterminate(bool) {}  // always indeterminate
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }

    QSize sizeHint() const override { return QSize(22, 22); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace ui
