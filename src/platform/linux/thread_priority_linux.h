#pragma once
// Linux thread priority: the calling thread's nice value is lowered (a higher share of
// the processor under the normal scheduler). A real-time class is not used: a worker busy
// on the processor would then hold off the UI thread that runs the ports' time-out timers.
#include "platform/thread_priority.h"

namespace stampline::linux_platform {

// The nice value asked for first; the lowest the kernel allows.
inline constexpr int TimeCriticalNice = -20;

class LinuxThreadPriority : public ThreadPriority {
public:
    // Tries TimeCriticalNice, then the lowest value the process's RLIMIT_NICE allows.
    // Without CAP_SYS_NICE and without a nice limit both fail and the thread is unchanged.
    bool RaiseCurrentThreadPriority() override;
};

}  // namespace stampline::linux_platform
