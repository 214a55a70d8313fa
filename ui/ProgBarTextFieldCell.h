// The address field: a line edit drawn as usual, with the crawl's progress as a thin bar in the
// desktop's highlight colour painted over it. ProgBarTextFieldCell holds the proportion and does the bar's painting.
#pragma once

#include <QLineEdit>

class QPainter;
class QRectF;

namespace ui {

class ProgBarTextFieldCell {
public:
    explicit ProgBarTextFieldCell(QWidget* parent) : parent_(parent) {}

    // Stores the proportion (not clamped) and asks the field to repaint.
    void setProportion(float proportion);
    float getProportion() const { return proportion_; }

    // Paints the bar for a field of the frame's size; the field itself is painted before.
    void drawWithFrame(QPainter& painter, const QRectF& frame) const;

    QWidget* parent() const { return parent_; }

private:
    float proportion_ = 0.0f;
    QWidget* parent_;
};

class ProgressAddressField : public QLineEdit {
    Q_OBJECT
public:
    explicit ProgressAddressField(QWidget* parent = nullptr);
    ProgBarTextFieldCell& cell() { return cell_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProgBarTextFieldCell cell_;
};

}  // namespace ui
