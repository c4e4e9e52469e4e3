/*
 * Runs a simulated time line in which each sleep adds its duration to an atomic millisecond
 * counter and returns immediately. The list of requested sleeps sits behind a mutex, so threads
 * can sleep concurrently while tests read it.
 */
#include "support/fake_clock.h"

#include <numeric>
#include <thread>

namespace stampline::test {

bool FakeClock::sleep_for(std::chrono::milliseconds duration, StopToken stop) {
    // A stop requested beforehand leaves the time unchanged and records nothing.
    if (stop.stop_requested()) return false;
    // Zero or negative durations leave the time unchanged but are still recorded.
    if (duration.count() > 0) now_ms_ += duration.count();
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(duration);
    }
    if (on_sleep) on_sleep();
    std::this_thread::yield();
    // Reports a stop requested during on_sleep as well.
    return !stop.stop_requested();
}

LocalTime FakeClock::local_time() const {
    LocalTime t = start_;
    // Start 08:00:00.000 plus 90 minutes gives 34,200,000 ms, which is 09:30.
    std::int64_t ms = now_ms_.load() + t.millisecond + 1000LL * (t.second + 60LL * (t.minute + 60LL * t.hour));
    const std::int64_t days = ms / 86'400'000;
    ms %= 86'400'000;
    // Whole days go into `day` alone, with no month rollover.
    t.day += static_cast<int>(days);
    t.hour = static_cast<int>(ms / 3'600'000);
    t.minute = static_cast<int>(ms / 60'000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

int FakeClock::sleep_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sleeps_.size());
}

std::chrono::milliseconds FakeClock::slept() const {
    std::lock_guard lock(mutex_);
    return std::accumulate(sleeps_.begin(), sleeps_.end(), std::chrono::milliseconds(0));
}

void FakeClock::clear_sleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
}

}  // namespace stampline::test
