#pragma once
// Small widgets of the main window: the waiting strip in the status bar and the
// flash-detect circle.
#include <QColor>
#include <QTimer>
#include <QWidget>

namespace stampline::gui {

// A 145 x 17 window onto a 177 x 17 strip picture that slides right by 2 pixels every
// 10 ms, from -240 back to -240 once it passes 0, while the strip runs.
class WaitStrip : public QWidget {
    Q_OBJECT
public:
    explicit WaitStrip(QWidget* parent = nullptr);
    void SetRunning(bool running);
    bool running() const { return timer_.isActive(); }
    int offset() const { return offset_; }
    QSize sizeHint() const override { return {145, 17}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int offset_ = -240;
};

// The small circle beside "Auto Detect": red until a flash detection succeeded, then green.
class FlashDetectCircle : public QWidget {
    Q_OBJECT
public:
    explicit FlashDetectCircle(QWidget* parent = nullptr);
    void SetGreen(bool green);
    bool green() const { return green_; }
    QSize sizeHint() const override { return {17, 17}; }

signals:
    void leftPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool green_ = false;
};

}  // namespace stampline::gui
