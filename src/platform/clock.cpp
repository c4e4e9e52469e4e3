#include "platform/clock.h"

#include <condition_variable>
#include <ctime>
#include <mutex>

namespace stampline {

bool interruptible_sleep(std::chrono::nanoseconds real, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    if (real <= std::chrono::nanoseconds::zero()) return true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    const auto deadline = std::chrono::steady_clock::now() + real;
    // wait_until with a stop token wakes as soon as a stop is requested.
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

namespace {
LocalTime system_local_time() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<int>(ms)};
}
std::uint64_t steady_ticks() {
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}
}  // namespace

std::chrono::milliseconds SteadyClock::now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}
bool SteadyClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    return interruptible_sleep(duration, stop);
}
LocalTime SteadyClock::local_time() const { return system_local_time(); }
std::uint64_t SteadyClock::ticks() const { return steady_ticks(); }

ScaledClock::ScaledClock(double scale)
    : scale_(scale > 0 ? scale : 1.0), origin_(std::chrono::steady_clock::now()) {}

std::chrono::milliseconds ScaledClock::now() const {
    const auto real = std::chrono::steady_clock::now() - origin_;
    return std::chrono::milliseconds(static_cast<std::int64_t>(
        std::chrono::duration<double, std::milli>(real).count() / scale_));
}
bool ScaledClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
    return interruptible_sleep(
        std::chrono::nanoseconds(static_cast<std::int64_t>(duration.count() * 1e6 * scale_)), stop);
}
LocalTime ScaledClock::local_time() const { return system_local_time(); }
std::uint64_t ScaledClock::ticks() const { return steady_ticks(); }

}  // namespace stampline
