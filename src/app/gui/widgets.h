#pragma once
// Small widgets of the main window: the waiting strip in the status bar and the
// flash-detect circle.
#include <QColor>
#include <QWidget>

namespace stampline::gui {

// The waiting panel's paint box (145 x 17): shows the strip picture (177 x 17) at the
// offset the main form's waiting strip steps it to.
class WaitStrip : public QWidget {
    Q_OBJECT
public:
    explicit WaitStrip(QWidget* parent = nullptr);
    void Draw(int x);
    int offset() const { return offset_; }
    QSize sizeHint() const override { return {145, 17}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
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

Q_SIGNALS:
    void leftPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool green_ = false;
};

}  // namespace stampline::gui
