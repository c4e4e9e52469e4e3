#include "platform/linux/thread_priority_linux.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace stampline::linux_platform {

namespace {

// On Linux a nice value belongs to a thread: PRIO_PROCESS with a thread id changes only
// that thread.
bool SetThreadNice(pid_t tid, int nice) { return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0; }

}  // namespace

bool LinuxThreadPriority::RaiseCurrentThreadPriority() {
    const pid_t tid = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (current == -1 && errno != 0) return false;
    if (current <= TimeCriticalNice) return true;
    if (SetThreadNice(tid, TimeCriticalNice)) return true;
    // Without the capability an unprivileged process may still go down to 20 - RLIMIT_NICE.
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    if (limit.rlim_cur < 1 || limit.rlim_cur > 40) return false;
    const int floor = 20 - static_cast<int>(limit.rlim_cur);
    if (floor >= current) return false;
    return SetThreadNice(tid, floor);
}

}  // namespace stampline::linux_platform
