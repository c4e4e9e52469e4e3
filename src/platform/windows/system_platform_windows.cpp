#include "platform/system_platform.h"

#include "platform/clock.h"
#include "platform/windows/home_lock_windows.h"
#include "platform/windows/named_mutex.h"
#include "platform/windows/scsi_pass_through_windows.h"
#include "platform/windows/thread_priority_windows.h"

namespace stampline {

namespace {

class WindowsSystemPlatform : public SystemPlatform {
public:
    WindowsSystemPlatform() {
        platform_.scsi = &scsi_;
        platform_.locks = &locks_;
        platform_.clock = &clock_;
        platform_.threads = &threads_;
        platform_.home_locks = &home_locks_;
    }
    Platform& platform() override { return platform_; }

private:
    SteadyClock clock_;
    windows_platform::WindowsScsiPassThrough scsi_;
    windows_platform::NamedMutexes locks_;
    windows_platform::WindowsThreadPriority threads_;
    windows_platform::FileHomeLocks home_locks_;
    Platform platform_;
};

}  // namespace

std::unique_ptr<SystemPlatform> OpenSystemPlatform() { return std::make_unique<WindowsSystemPlatform>(); }

std::unique_ptr<HomeLocks> OpenSystemHomeLocks() { return std::make_unique<windows_platform::FileHomeLocks>(); }

}  // namespace stampline
