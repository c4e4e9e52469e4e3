#pragma once
// A stop request that wakes a waiting thread at once: a StopSource asks, every StopToken
// made from it sees the request and ends its wait. Built on one mutex and condition
// variable, so a wait never depends on a callback being unregistered in time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace stampline {

namespace detail {
struct StopState {
    std::atomic<bool> requested{false};
    std::mutex mutex;
    std::condition_variable wake;
};
}  // namespace detail

class StopToken {
public:
    // A token of no source: never stopped, waits run their full time.
    StopToken() = default;

    bool stop_requested() const noexcept { return state_ && state_->requested.load(std::memory_order_acquire); }
    bool stop_possible() const noexcept { return state_ != nullptr; }

    // Waits for `duration` unless a stop is requested first; false when stopped (before
    // or during the wait).
    bool wait_for(std::chrono::nanoseconds duration) const;

private:
    friend class StopSource;
    explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::StopState> state_;
};

class StopSource {
public:
    StopSource() : state_(std::make_shared<detail::StopState>()) {}

    StopToken get_token() const { return StopToken(state_); }
    bool stop_requested() const noexcept { return state_->requested.load(std::memory_order_acquire); }
    // Marks the stop and wakes every wait on a token of this source. True when this call
    // made the request (false when it had been made before).
    bool request_stop();

private:
    std::shared_ptr<detail::StopState> state_;
};

// A thread that is handed a stop token, asked to stop and joined when destroyed.
class StoppableThread {
public:
    StoppableThread() = default;
    explicit StoppableThread(std::function<void(StopToken)> work);
    ~StoppableThread();
    StoppableThread(StoppableThread&&) noexcept;
    StoppableThread& operator=(StoppableThread&&) noexcept;

    bool joinable() const { return thread_.joinable(); }
    bool request_stop() { return source_.request_stop(); }
    void join() { thread_.join(); }
    StopToken get_token() const { return source_.get_token(); }

private:
    void stop_and_join();
    StopSource source_;
    std::thread thread_;
};

}  // namespace stampline
