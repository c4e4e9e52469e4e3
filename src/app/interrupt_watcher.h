#pragma once
// Ctrl-C and termination requests for the headless front end: instead of killing the
// process in the middle of a run (drives half programmed, nothing saved), the first
// request closes the window as the operator's "Close" does (running workers are stopped,
// their drives are not logged, the settings and counters are saved at exit). A second
// request ends the process at once. Systems without POSIX signals keep their default
// handling until the window build brings its own.
#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#if defined(__unix__)
#define STAMPLINE_POSIX_SIGNALS 1
#endif

namespace stampline::app {

class InterruptWatcher {
public:
    // Must be created before any other thread of the process, so that every thread
    // inherits the blocked signals and only the watcher receives them. `on_interrupt` runs
    // on the watcher's thread. The destructor restores the signal mask.
    explicit InterruptWatcher(std::function<void()> on_interrupt);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    bool interrupted() const { return count_.load() > 0; }

private:
    std::function<void()> on_interrupt_;
    std::atomic<int> count_{0};
    std::atomic<bool> stopping_{false};
    bool active_ = false;
#if STAMPLINE_POSIX_SIGNALS
    sigset_t previous_mask_{};
#endif
    std::thread thread_;
};

}  // namespace stampline::app
