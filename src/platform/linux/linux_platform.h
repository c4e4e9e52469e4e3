#pragma once
// The Linux station: owns the Linux implementations of the platform interfaces and hands
// them out as a Platform bundle. Pieces added by other parts of the platform (disk layout,
// volume access) are set into the bundle by their owners.
#include <filesystem>

#include "platform/clock.h"
#include "platform/linux/flock_home_lock.h"
#include "platform/linux/flock_named_lock.h"
#include "platform/linux/sg_pass_through.h"
#include "platform/linux/sysfs_disks.h"
#include "platform/linux/sysfs_usb.h"
#include "platform/linux/thread_priority_linux.h"
#include "platform/platform.h"

namespace stampline::linux_platform {

class LinuxPlatform {
public:
    struct Options {
        std::filesystem::path sysfs = "/sys";
        std::filesystem::path dev = "/dev";
        std::filesystem::path lock_folder;  // empty: /run/lock or the temporary folder
    };

    LinuxPlatform();
    explicit LinuxPlatform(const Options& options);
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    Platform& platform() { return bundle_; }

private:
    SteadyClock clock_;
    LinuxScsiPassThrough scsi_;
    SysfsUsbTopology usb_;
    SysfsDiskEnumerator disks_;
    FlockNamedLocks locks_;
    FlockHomeLocks home_locks_;
    LinuxThreadPriority threads_;
    Platform bundle_;
};

}  // namespace stampline::linux_platform
