/*
 * Builds the Windows set of platform services and hands them out through one Platform record of
 * pointers. WindowsSystemPlatform owns each service as a member: the USB topology and the disk
 * enumerator share its device tree, and disk layout and volume access come from factories.
 * OpenSystemPlatform returns that object, while OpenSystemHomeLocks returns a home-lock service of
 * its own.
 */
#include "platform/system_platform.h"

#include "platform/clock.h"
#include "platform/windows/device_notifications_windows.h"
#include "platform/windows/device_tree.h"
#include "platform/windows/disks_windows.h"
#include "platform/windows/home_lock_windows.h"
#include "platform/windows/named_mutex.h"
#include "platform/windows/scsi_pass_through_windows.h"
#include "platform/windows/thread_priority_windows.h"
#include "platform/windows/usb_topology_windows.h"
#include "platform/windows/volume_windows.h"

namespace stampline {

namespace {

class WindowsSystemPlatform : public SystemPlatform {
public:
    // usb_ and disks_ take a reference to tree_; this works because tree_ is declared before them
    // and is therefore built first, so moving the field declarations would hand them an unbuilt
    // tree.
    WindowsSystemPlatform()
        : usb_(tree_),
          disks_(tree_),
          layout_(windows_platform::MakeWindowsDiskLayout()),
          volumes_(windows_platform::MakeWindowsVolumeAccess()) {
        // The record holds raw pointers into this object, so they stay valid only while the
        // WindowsSystemPlatform lives.
        platform_.layout = layout_.get();
        platform_.volumes = volumes_.get();
        platform_.notifications = &notifications_;
        platform_.scsi = &scsi_;
        platform_.usb = &usb_;
        platform_.disks = &disks_;
        platform_.locks = &locks_;
        platform_.clock = &clock_;
        platform_.threads = &threads_;
        platform_.home_locks = &home_locks_;
    }
    Platform& platform() override { return platform_; }

private:
    SteadyClock clock_;
    windows_platform::WindowsScsiPassThrough scsi_;
    windows_platform::WindowsDeviceTree tree_;
    windows_platform::WindowsUsbTopology usb_;
    windows_platform::WindowsDiskEnumerator disks_;
    std::unique_ptr<DiskLayout> layout_;
    std::unique_ptr<VolumeAccess> volumes_;
    windows_platform::WindowsDeviceNotifications notifications_;
    windows_platform::NamedMutexes locks_;
    windows_platform::WindowsThreadPriority threads_;
    windows_platform::FileHomeLocks home_locks_;
    Platform platform_;
};

}  // namespace

std::unique_ptr<SystemPlatform> OpenSystemPlatform() { return std::make_unique<WindowsSystemPlatform>(); }

// This is a separate instance from home_locks_ inside the platform object, so the two share no
// in-memory state.
std::unique_ptr<HomeLocks> OpenSystemHomeLocks() { return std::make_unique<windows_platform::FileHomeLocks>(); }

}  // namespace stampline
