#include "app/gui/qt_ui_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <cmath>

namespace stampline::gui {

QtUiLoop::QtUiLoop(double scale, QObject* parent) : QObject(parent), scale_(scale > 0 ? scale : 1.0) {}

QtUiLoop::~QtUiLoop() = default;

void QtUiLoop::post(std::function<void()> message) {
    // A queued call: safe from any thread, runs on this object's (the UI) thread, and is
    // dropped when the loop object is gone.
    QMetaObject::invokeMethod(this, [m = std::move(message)] { m(); }, Qt::QueuedConnection);
}

void QtUiLoop::start_timer(int id, std::chrono::milliseconds interval, std::function<void()> handler) {
    Timer& t = timers_[id];
    if (!t.timer) {
        t.timer = std::make_unique<QTimer>();
        t.timer->setTimerType(Qt::PreciseTimer);
    }
    t.timer->stop();
    QObject::disconnect(t.timer.get(), nullptr, nullptr, nullptr);
    // The handler may restart or kill its own timer: it is held by the call while it runs.
    t.handler = std::make_shared<std::function<void()>>(std::move(handler));
    std::weak_ptr<std::function<void()>> weak = t.handler;
    QObject::connect(t.timer.get(), &QTimer::timeout, this, [weak] {
        if (auto h = weak.lock()) (*h)();
    });
    const double real = std::ceil(static_cast<double>(interval.count()) * scale_);
    t.timer->start(static_cast<int>(std::min(real, 2147483647.0)));
}

void QtUiLoop::kill_timer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second.timer->stop();
    // The handler stays alive while it may be running; the next start replaces it.
}

bool QtUiLoop::timer_active(int id) const {
    auto it = timers_.find(id);
    return it != timers_.end() && it->second.timer->isActive();
}

std::size_t QtUiLoop::process_pending() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}

void QtUiLoop::run_until(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace stampline::gui
