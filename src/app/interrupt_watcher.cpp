/*
 * Sends SIGINT and SIGTERM to one thread. The constructor blocks both in the calling thread's
 * mask, so threads started later inherit the block, and a watcher thread takes them with sigwait.
 * The first request runs the callback. The destructor wakes that thread with its own SIGTERM,
 * joins it and restores the old mask.
 */
#include "app/interrupt_watcher.h"

#include <csignal>
#include <cstdlib>
#include <utility>

#if STAMPLINE_POSIX_SIGNALS
#include <pthread.h>
#endif

namespace stampline::app {

#if STAMPLINE_POSIX_SIGNALS

namespace {
sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt)) {
    const sigset_t set = WatchedSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, &previous_mask_) != 0) return;
    active_ = true;
    thread_ = std::thread([this, set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            if (stopping_) return;
            // count_ is 0 on the first request, so only a later one exits at once, with status 128
            // plus the signal number, e.g. 130 for SIGINT.
            if (count_.fetch_add(1) > 0) std::_Exit(128 + signal);  // asked twice: end now
            on_interrupt_();
        }
    });
}

InterruptWatcher::~InterruptWatcher() {
    if (!active_) return;
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    // A request still pending now takes its ordinary course.
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

#else

InterruptWatcher::InterruptWatcher(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt)) {}
InterruptWatcher::~InterruptWatcher() = default;

#endif

}  // namespace stampline::app
