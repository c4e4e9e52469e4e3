/*
 * Implements the interruptible wait, the one-time stop request and the thread that is stopped and
 * joined on destruction. A StopSource and its tokens share one StopState: request_stop sets its
 * flag under the mutex and wakes the condition variable that wait_for sleeps on until its
 * deadline.
 */
#include "platform/stop_signal.h"

namespace stampline {

bool StopToken::wait_for(std::chrono::nanoseconds duration) const {
    if (stop_requested()) return false;
    // A zero or negative duration returns at once as not stopped.
    if (duration <= std::chrono::nanoseconds::zero()) return true;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // A default token has no state, so it just sleeps and can never be stopped.
    if (!state_) {
        std::this_thread::sleep_until(deadline);
        return true;
    }
    std::unique_lock lock(state_->mutex);
    // The predicate rechecks the flag, so a spurious wakeup does not end the wait before the
    // deadline.
    state_->wake.wait_until(lock, deadline, [&] { return state_->requested.load(std::memory_order_acquire); });
    return !state_->requested.load(std::memory_order_acquire);
}

bool StopSource::request_stop() {
    bool expected = false;
    {
        // Under the mutex, so a waiter between its check and its wait cannot miss the wake.
        std::lock_guard lock(state_->mutex);
        // Only the first caller flips the flag and returns true; later calls return false.
        if (!state_->requested.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
    }
    state_->wake.notify_all();
    return true;
}

StoppableThread::StoppableThread(std::function<void(StopToken)> work)
    : thread_([work = std::move(work), token = source_.get_token()] { work(token); }) {}

StoppableThread::~StoppableThread() { stop_and_join(); }

StoppableThread::StoppableThread(StoppableThread&& other) noexcept
    : source_(std::move(other.source_)), thread_(std::move(other.thread_)) {
    // The moved-from object gets a fresh state, so its members never use the empty pointer the
    // move left behind.
    other.source_ = StopSource();
}

StoppableThread& StoppableThread::operator=(StoppableThread&& other) noexcept {
    if (this != &other) {
        // The held thread is stopped and joined first, because assigning over a joinable
        // std::thread calls std::terminate.
        stop_and_join();
        source_ = std::move(other.source_);
        thread_ = std::move(other.thread_);
        other.source_ = StopSource();
    }
    return *this;
}

void StoppableThread::stop_and_join() {
    if (!thread_.joinable()) return;
    // The stop is requested before joining, so a worker waiting on its token ends its wait instead
    // of blocking the join.
    source_.request_stop();
    thread_.join();
}

}  // namespace stampline
