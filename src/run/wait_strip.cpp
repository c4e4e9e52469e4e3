/*
 * Drives the waiting strip's animation through the UI loop's timer; Start draws the first picture
 * immediately, and Stop is harmless to call repeatedly.
 */
#include "run/wait_strip.h"

namespace stampline::run {

WaitStrip::~WaitStrip() { Stop(); }

void WaitStrip::Start() {
    if (!painter_) return;
    x_ = WaitStripStartOffset;
    running_ = true;
    Step();
    ui_.start_timer(timer_id_, WaitStripInterval, [this] { Step(); });
}

void WaitStrip::Stop() {
    if (!running_) return;
    running_ = false;
    ui_.kill_timer(timer_id_);
}

void WaitStrip::Step() {
    if (!running_) return;
    if (painter_) painter_(x_);
    x_ += WaitStripStep;
    // Starting at -240, the picture is drawn at -240, -238, up to 0; the next step moves x to 2,
    // which resets it.
    if (x_ > 0) x_ = WaitStripStartOffset;
}

}  // namespace stampline::run
