#pragma once
// The UI thread of the window: posted messages become queued calls on the Qt event loop,
// numbered timers are QTimers. Timer intervals are given in the station clock's time and
// run `scale` times as long in real time, so an emulated station with a scaled clock keeps
// its settling delays and time-outs in step with its drives.
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

#include "run/event_loop.h"

namespace stampline::gui {

class QtUiLoop : public QObject, public run::UiLoop {
    Q_OBJECT
public:
    explicit QtUiLoop(double scale = 1.0, QObject* parent = nullptr);
    ~QtUiLoop() override;

    void post(std::function<void()> message) override;
    void start_timer(int id, std::chrono::milliseconds interval, std::function<void()> handler) override;
    void kill_timer(int id) override;
    bool timer_active(int id) const;

    std::size_t process_pending() override;
    void run_until(const std::function<bool()>& done) override;

    double scale() const { return scale_; }

private:
    struct Timer {
        std::unique_ptr<QTimer> timer;
        std::shared_ptr<std::function<void()>> handler;
    };
    double scale_;
    std::map<int, Timer> timers_;
};

}  // namespace stampline::gui
