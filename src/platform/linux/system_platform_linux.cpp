/*
 * Builds the Linux SystemPlatform and provides the two entry points that create it and the home
 * locks. It starts from the Platform that LinuxPlatform supplies and then sets its disk layout,
 * volume access and notification fields to objects that LinuxSystemPlatform owns.
 */
#include "platform/system_platform.h"

#include "platform/disk_layout.h"
#include "platform/linux/disk_layout_linux.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/udev_notifications.h"
#include "platform/linux/volume_linux.h"
#include "platform/volume.h"

namespace stampline {

namespace {

// SG_IO pass-through, the sysfs USB tree, block devices, udev.
class LinuxSystemPlatform : public SystemPlatform {
public:
    LinuxSystemPlatform()
        : layout_(linux_platform::MakeLinuxDiskLayout()), volumes_(linux_platform::MakeLinuxVolumeAccess()) {
        // The copy is taken first and the three pointers then replace its fields. They point at
        // this object's members, so platform_ is usable only while the LinuxSystemPlatform exists.
        platform_ = linux_.platform();
        platform_.layout = layout_.get();
        platform_.volumes = volumes_.get();
        platform_.notifications = &notifications_;
    }
    Platform& platform() override { return platform_; }

private:
    linux_platform::LinuxPlatform linux_;
    std::unique_ptr<DiskLayout> layout_;
    std::unique_ptr<VolumeAccess> volumes_;
    linux_platform::UdevNotifications notifications_;
    Platform platform_;
};

}  // namespace

std::unique_ptr<SystemPlatform> OpenSystemPlatform() { return std::make_unique<LinuxSystemPlatform>(); }

// Home locks are separate from the platform object, and each call creates a new FlockHomeLocks.
std::unique_ptr<HomeLocks> OpenSystemHomeLocks() { return std::make_unique<linux_platform::FlockHomeLocks>(); }

}  // namespace stampline
