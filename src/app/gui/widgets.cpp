/*
 * Paints two small status widgets with QPainter. WaitStrip draws repeating blue blocks shifted by
 * the offset Draw sets before asking for a repaint; FlashDetectCircle paints a red or green circle
 * and emits leftPressed on a left click.
 */
#include "app/gui/widgets.h"

#include <QMouseEvent>
#include <QPainter>

namespace stampline::gui {

WaitStrip::WaitStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("WaitPanel"));
    setAccessibleName(QStringLiteral("Waiting"));
    setFixedSize(145, 17);
}

void WaitStrip::Draw(int x) {
    offset_ = x;
    update();
}

void WaitStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    // The strip picture: blue blocks with gaps, 177 pixels long, drawn at the offset.
    const int period = 177;
    // Copies of the pattern repeat from the offset until past the width: from -240 the first copy
    // lies wholly left and is skipped, the second starts at -63, and the third at 114 is cut at
    // the 145-pixel edge.
    for (int base = offset_; base < width(); base += period) {
        // Blocks 8 pixels wide every 12 pixels leave 4-pixel gaps, 15 blocks per period (0 to
        // 168).
        for (int x = 0; x < period; x += 12) {
            const int left = base + x;
            if (left + 8 < 0 || left > width()) continue;
            p.fillRect(left, 3, 8, height() - 6, QColor(0, 0, 255));
        }
    }
    p.setPen(palette().mid().color());
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

FlashDetectCircle::FlashDetectCircle(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Shape1"));
    setAccessibleName(QStringLiteral("Flash detect"));
    setFixedSize(17, 17);
    setCursor(Qt::PointingHandCursor);
}

void FlashDetectCircle::SetGreen(bool green) {
    // An unchanged state returns early and causes no repaint.
    if (green_ == green) return;
    green_ = green;
    update();
}

void FlashDetectCircle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    p.setBrush(green_ ? QColor(0, 255, 0) : QColor(255, 0, 0));
    // The ellipse spans 14 pixels inside the 17-pixel box, so its antialiased outline is not
    // clipped.
    p.drawEllipse(rect().adjusted(1, 1, -2, -2));
}

void FlashDetectCircle::mousePressEvent(QMouseEvent* event) {
    // Other buttons are ignored, and the base handler is not called.
    if (event->button() == Qt::LeftButton) Q_EMIT leftPressed();
}

}  // namespace stampline::gui
