#pragma once
// The moving strip of the waiting panel during a run, stepped by a timer of the UI loop
// (no thread of its own): the strip picture is drawn at offset x, x grows by 2 and goes
// back to -240 once it is past 0, every 10 ms. The window gives the painter that draws the
// picture at x; without a painter the strip does not run (the headless front end).
#include <chrono>
#include <functional>

#include "platform/ui_thread.h"

namespace stampline::run {

inline constexpr int WaitStripTimerId = 14;
inline constexpr int WaitStripStartOffset = -240;
inline constexpr int WaitStripStep = 2;
inline constexpr std::chrono::milliseconds WaitStripInterval{10};

class WaitStrip {
public:
    explicit WaitStrip(UiThread& ui, int timer_id = WaitStripTimerId) : ui_(ui), timer_id_(timer_id) {}
    ~WaitStrip();
    WaitStrip(const WaitStrip&) = delete;
    WaitStrip& operator=(const WaitStrip&) = delete;

    // Draws the picture at x on the panel's paint box (on the UI thread).
    void set_painter(std::function<void(int x)> painter) { painter_ = std::move(painter); }

    // Run start: x = -240, the first picture at once, then one step per interval.
    void Start();
    // Run end: no further steps.
    void Stop();
    // One step: draw at x, then x += 2, back to -240 when past 0.
    void Step();

    bool running() const { return running_; }
    int offset() const { return x_; }

private:
    UiThread& ui_;
    int timer_id_;
    std::function<void(int)> painter_;
    int x_ = WaitStripStartOffset;
    bool running_ = false;
};

}  // namespace stampline::run
