#pragma once
// Every wait of the core goes through a Clock: production sleeps in real time, the
// simulator may scale time, tests may run it virtually. Sleeps end early when the
// stop token is triggered, which is how a stopped port worker leaves a wait at once.
#include <chrono>
#include <cstdint>

#include "platform/stop_signal.h"

namespace stampline {

// Local calendar time with milliseconds (what the production log and the FAT32
// volume ID are made from).
struct LocalTime {
    int year = 2000, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary origin.
    virtual std::chrono::milliseconds now() const = 0;
    // Sleeps for `duration` of this clock's time. Returns false when `stop` was
    // requested before or during the sleep (the sleep then ends at once).
    virtual bool sleep_for(std::chrono::milliseconds duration, StopToken stop = {}) = 0;
    // The wall-clock date and time of the station.
    virtual LocalTime local_time() const = 0;
    // A high-resolution tick count (performance counter) for seeding identifiers.
    virtual std::uint64_t ticks() const = 0;
};

// Real time, for the factory.
class SteadyClock : public Clock {
public:
    std::chrono::milliseconds now() const override;
    bool sleep_for(std::chrono::milliseconds duration, StopToken stop = {}) override;
    LocalTime local_time() const override;
    std::uint64_t ticks() const override;
};

// Real time run faster or slower: a sleep of d lasts d * scale of real time and now()
// advances 1/scale times as fast as real time. Used by the simulated station.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(double scale);
    std::chrono::milliseconds now() const override;
    bool sleep_for(std::chrono::milliseconds duration, StopToken stop = {}) override;
    LocalTime local_time() const override;
    std::uint64_t ticks() const override;
    double scale() const { return scale_; }

private:
    double scale_;
    std::chrono::steady_clock::time_point origin_;
};

// Sleeps in real time for `real` unless `stop` is requested first; false when stopped.
bool interruptible_sleep(std::chrono::nanoseconds real, StopToken stop);

// What the real clocks ask the system (platform/linux/, platform/windows/):
// the station's local calendar time now,
LocalTime SystemLocalTime();
// and the system's high-resolution counter (the performance counter).
std::uint64_t PerformanceTicks();

}  // namespace stampline
