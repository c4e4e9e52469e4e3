#pragma once
// "The UI thread" as the core sees it: posted messages and numbered timers. Qt implements
// it in the GUI; the headless front end and the tests use EventLoop (run/event_loop.h).
#include <chrono>
#include <functional>

namespace stampline {

class UiThread {
public:
    virtual ~UiThread() = default;
    // Queues `message` to run on the UI thread; callable from any thread, never blocks.
    virtual void post(std::function<void()> message) = 0;
    // Starts (or restarts) timer `id`: `handler` runs on the UI thread every `interval`
    // until the timer is killed. Called on the UI thread only.
    virtual void start_timer(int id, std::chrono::milliseconds interval, std::function<void()> handler) = 0;
    virtual void kill_timer(int id) = 0;
};

}  // namespace stampline
