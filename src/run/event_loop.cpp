/*
 * Holds posted messages in a FIFO queue and timers in a map by id, both under one mutex. run_one
 * runs one piece of work, with queued messages always before due timers. wait sleeps on the Clock,
 * and the loops alternate the two. post and start_timer cut a wait short through wake_.
 */
#include "run/event_loop.h"

#include <algorithm>
#include <utility>

namespace stampline::run {

namespace {
// The longest single wait; the loop re-checks its condition at least this often.
constexpr std::chrono::milliseconds MaxWait{1000};
}  // namespace

EventLoop::EventLoop(Clock& clock) : clock_(clock) {}

void EventLoop::post(std::function<void()> message) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
    // Cancels the token of a sleeping wait. wait checks the queue and takes its token under this
    // mutex, so no post can slip in between unnoticed.
    wake_.request_stop();
}

void EventLoop::start_timer(int id, std::chrono::milliseconds interval, std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    // Restarting an existing id replaces that timer, and it counts the full interval again from
    // now.
    timers_[id] = Timer{interval, clock_.now() + interval, std::move(handler)};
    wake_.request_stop();
}

void EventLoop::kill_timer(int id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

bool EventLoop::timer_active(int id) const {
    std::lock_guard lock(mutex_);
    return timers_.count(id) != 0;
}

bool EventLoop::run_one() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            handler = std::move(queue_.front());
            queue_.pop_front();
        } else {
            const auto now = clock_.now();
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due)) due = it;
            if (due == timers_.end()) return false;
            // Rescheduled from now, so a late timer does not fire in a burst. A zero interval
            // counts as 1 ms: a timer due at 500 gets 501.
            due->second.due = now + std::max(due->second.interval, std::chrono::milliseconds(1));
            handler = due->second.handler;  // a copy: the handler may kill or restart its timer
        }
    }
    // Runs outside the lock, so the handler may post, change timers or re-enter the loop.
    if (handler) handler();
    return true;
}

std::size_t EventLoop::process_pending() {
    std::size_t n = 0;
    while (run_one()) ++n;
    return n;
}

void EventLoop::wait(std::chrono::milliseconds limit) {
    StopToken token;
    std::chrono::milliseconds span = limit;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) return;
        const auto now = clock_.now();
        // Sleeps only until the nearest timer: with a 1000 ms limit and a timer due in 300 ms, it
        // sleeps 300 ms. An overdue timer returns at once.
        for (const auto& [id, timer] : timers_) span = std::min(span, timer.due - now);
        if (span <= std::chrono::milliseconds::zero()) return;
        wake_ = StopSource();
        token = wake_.get_token();
    }
    clock_.sleep_for(span, token);
}

void EventLoop::run_until(const std::function<bool()>& done) {
    while (!done()) {
        if (run_one()) continue;
        wait(MaxWait);
    }
}

void EventLoop::run_for(std::chrono::milliseconds span) {
    const auto end = clock_.now() + span;
    for (;;) {
        while (run_one()) {
        }
        const auto now = clock_.now();
        if (now >= end) return;
        // Never sleeps past the end: with 250 ms left, it waits 250 ms.
        wait(std::min(MaxWait, end - now));
    }
}

}  // namespace stampline::run
