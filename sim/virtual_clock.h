#pragma once
// A clock for tests and fast simulation: time moves only when somebody sleeps, and a sleep
// returns at once after moving the clock on. Every thread shares the one time line.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"
#include "platform/stop_signal.h"

namespace stampline::sim {

class VirtualClock : public Clock {
public:
    explicit VirtualClock(LocalTime start = {2026, 1, 5, 8, 0, 0, 0}) : start_(start) {}

    std::chrono::milliseconds now() const override { return std::chrono::milliseconds(now_ms_.load()); }
    bool sleep_for(std::chrono::milliseconds duration, StopToken stop = {}) override;
    LocalTime local_time() const override;
    std::uint64_t ticks() const override { return static_cast<std::uint64_t>(now_ms_.load()) * 1000u; }

    // Moves the time on without a sleep (a test standing in for the world outside).
    void advance(std::chrono::milliseconds duration) { now_ms_ += duration.count(); }
    // Total time all sleeps asked for.
    std::chrono::milliseconds slept() const { return std::chrono::milliseconds(slept_ms_.load()); }

private:
    LocalTime start_;
    std::atomic<std::int64_t> now_ms_{0};
    std::atomic<std::int64_t> slept_ms_{0};
};

}  // namespace stampline::sim
