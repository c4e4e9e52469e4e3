/*
 * Raises the calling thread to time-critical priority and reports whether Windows accepted the
 * change.
 */
#include "platform/windows/thread_priority_windows.h"

#include <windows.h>

namespace stampline::windows_platform {

bool WindowsThreadPriority::RaiseCurrentThreadPriority() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

}  // namespace stampline::windows_platform
