#pragma once
// The clock of the tests: time moves only when somebody sleeps (or a test moves it on),
// and a sleep returns at once after moving the clock on. Every thread shares the one time
// line, so a whole emulated station runs on it; each sleep is kept for the tests that
// check the waits.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include "platform/stop_signal.h"
#include <vector>

#include "platform/clock.h"

namespace stampline::test {

class FakeClock : public Clock {
public:
    explicit FakeClock(LocalTime start = {2026, 1, 5, 8, 0, 0, 0}) : start_(start) {}

    std::chrono::milliseconds now() const override { return std::chrono::milliseconds(now_ms_.load()); }
    // Moves the time on by `duration` and returns false when `stop` was requested (before the
    // sleep: the time stays). Runs `on_sleep` after each sleep.
    bool sleep_for(std::chrono::milliseconds duration, StopToken stop = {}) override;
    // The start time plus the time passed (good for runs shorter than a month).
    LocalTime local_time() const override;
    std::uint64_t ticks() const override { return static_cast<std::uint64_t>(now_ms_.load()) * 1000u; }

    // Moves the time on without a sleep (a test standing in for the world outside).
    void advance(std::chrono::milliseconds duration) { now_ms_ += duration.count(); }
    // Every sleep asked for, in order, and their number and total.
    std::vector<std::chrono::milliseconds> sleeps() const;
    int sleep_count() const;
    std::chrono::milliseconds slept() const;
    void clear_sleeps();

    // Called after each sleep, on the sleeping thread (set it before the clock is shared).
    std::function<void()> on_sleep;

private:
    LocalTime start_;
    std::atomic<std::int64_t> now_ms_{0};
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace stampline::test
