#pragma once
// Disks and volumes on Windows: the disk interfaces (their device path is both what
// discovery matches on and what commands open), the disk-drive devices with their parent
// USB device from the configuration manager, the volumes with their drive letters, and
// which disks the system itself uses.
#include "platform/disks.h"
#include "platform/windows/device_tree.h"

namespace stampline::windows_platform {

class WindowsDiskEnumerator : public DiskEnumerator {
public:
    explicit WindowsDiskEnumerator(DeviceTree& tree) : tree_(tree) {}
    std::optional<std::vector<DiskInterface>> disk_interfaces() override;
    std::vector<DiskDrive> disk_drives() override;
    std::vector<VolumeEntry> volumes() override;
    // The disk of the Windows folder or the boot volume, a disk holding a page file, and
    // a disk with a volume another program holds open (it cannot be locked).
    std::optional<std::string> disk_in_use(std::string_view disk_path) override;

private:
    DeviceTree& tree_;
};

}  // namespace stampline::windows_platform
