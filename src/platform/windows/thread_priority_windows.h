#pragma once
// Windows thread priority: the calling thread is set to THREAD_PRIORITY_TIME_CRITICAL.
#include "platform/thread_priority.h"

namespace stampline::windows_platform {

class WindowsThreadPriority : public ThreadPriority {
public:
    bool RaiseCurrentThreadPriority() override;
};

}  // namespace stampline::windows_platform
