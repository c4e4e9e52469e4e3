#include "platform/system_platform.h"

#include "platform/clock.h"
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
    }
    Platform& platform() override { return platform_; }

private:
    SteadyClock clock_;
    windows_platform::WindowsScsiPassThrough scsi_;
    windows_platform::NamedMutexes locks_;
    windows_platform::WindowsThreadPriority threads_;
    Platform platform_;
};

}  // namespace

std::unique_ptr<SystemPlatform> OpenSystemPlatform() { return std::make_unique<WindowsSystemPlatform>(); }

}  // namespace stampline
