#pragma once
// A small UI thread of our own for the headless front end and the tests: messages posted
// from any thread, numbered timers measured on a Clock, and loops that serve both until a
// condition holds. Handlers may themselves process pending messages (re-entrantly), as a
// window's handlers do.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/stop_signal.h"
#include "platform/ui_thread.h"

namespace stampline::run {

// The UI thread as the run controller needs it: besides posting and timers, letting pending
// messages run and serving them while it waits (the GUI implements this with its own loop).
class UiLoop : public UiThread {
public:
    // Runs the messages queued so far (and those they post) and every timer that is due;
    // returns how many handlers ran.
    virtual std::size_t process_pending() = 0;
    // Serves messages and timers until `done` returns true.
    virtual void run_until(const std::function<bool()>& done) = 0;
};

class EventLoop : public UiLoop {
public:
    explicit EventLoop(Clock& clock);

    void post(std::function<void()> message) override;
    void start_timer(int id, std::chrono::milliseconds interval, std::function<void()> handler) override;
    void kill_timer(int id) override;
    bool timer_active(int id) const;

    std::size_t process_pending() override;
    // `done` is checked before and after every handler and whenever a message arrives.
    void run_until(const std::function<bool()>& done) override;
    // Serves messages and timers for `span` of clock time.
    void run_for(std::chrono::milliseconds span);

    Clock& clock() { return clock_; }

private:
    struct Timer {
        std::chrono::milliseconds interval{};
        std::chrono::milliseconds due{};
        std::function<void()> handler;
    };
    // Runs one queued message or one due timer; false when there was nothing to run.
    bool run_one();
    // Waits until a message arrives, the next timer is due or `limit` of clock time passed.
    void wait(std::chrono::milliseconds limit);

    Clock& clock_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::map<int, Timer> timers_;
    StopSource wake_;
};

}  // namespace stampline::run
