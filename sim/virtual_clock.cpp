#include "sim/virtual_clock.h"

#include <thread>

namespace stampline::sim {

bool VirtualClock::sleep_for(std::chrono::milliseconds duration, StopToken stop) {
    if (stop.stop_requested()) return false;
    if (duration.count() > 0) {
        now_ms_ += duration.count();
        slept_ms_ += duration.count();
    }
    std::this_thread::yield();
    return !stop.stop_requested();
}

LocalTime VirtualClock::local_time() const {
    // The start time plus the virtual time, within the day (enough for file names and IDs).
    LocalTime t = start_;
    std::int64_t ms = now_ms_.load() + t.millisecond + 1000LL * (t.second + 60LL * (t.minute + 60LL * t.hour));
    const std::int64_t days = ms / 86'400'000;
    ms %= 86'400'000;
    t.day += static_cast<int>(days);  // good for test runs shorter than a month
    t.hour = static_cast<int>(ms / 3'600'000);
    t.minute = static_cast<int>(ms / 60'000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

}  // namespace stampline::sim
