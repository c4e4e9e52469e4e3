/*
 * The real clock reads std::chrono::steady_clock directly, and the scaled clock measures steady
 * time from its construction. Both leave calendar time and ticks to the platform functions and
 * send every sleep through interruptible_sleep.
 */
#include "platform/clock.h"

namespace stampline {

bool interruptible_sleep(std::chrono::nanoseconds real, StopToken stop) { return stop.wait_for(real); }

std::chrono::milliseconds SteadyClock::now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}
bool SteadyClock::sleep_for(std::chrono::milliseconds duration, StopToken stop) {
    return interruptible_sleep(duration, stop);
}
LocalTime SteadyClock::local_time() const { return SystemLocalTime(); }
std::uint64_t SteadyClock::ticks() const { return PerformanceTicks(); }

ScaledClock::ScaledClock(double scale)
    : scale_(scale > 0 ? scale : 1.0), origin_(std::chrono::steady_clock::now()) {}

std::chrono::milliseconds ScaledClock::now() const {
    const auto real = std::chrono::steady_clock::now() - origin_;
    return std::chrono::milliseconds(static_cast<std::int64_t>(
        std::chrono::duration<double, std::milli>(real).count() / scale_));
}
bool ScaledClock::sleep_for(std::chrono::milliseconds duration, StopToken stop) {
    // Milliseconds become nanoseconds times scale: 100 ms at scale 0.5 sleeps 50,000,000 ns of
    // real time.
    return interruptible_sleep(
        std::chrono::nanoseconds(static_cast<std::int64_t>(duration.count() * 1e6 * scale_)), stop);
}
LocalTime ScaledClock::local_time() const { return SystemLocalTime(); }
std::uint64_t ScaledClock::ticks() const { return PerformanceTicks(); }

}  // namespace stampline
