#pragma once
// Disks and volumes from sysfs. A USB mass-storage disk is a block device whose device
// path runs through a USB interface bound to the "usb-storage" or "uas" driver; its
// parent USB device is the device directory above that interface. Volumes are the
// partitions of the block devices.
//
// The identifiers follow the shape discovery matches on: the disk interface
// "usbstor#disk#<usb device>:<interface>&<disk>" and the disk drive
// "USBSTOR\DISK\<usb device>:<interface>&<disk>", tied to the parent's instance id
// (see sysfs_util.h).
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/disks.h"

namespace stampline::linux_platform {

class SysfsDiskEnumerator : public DiskEnumerator {
public:
    struct Paths {
        std::filesystem::path sysfs = "/sys";
        std::filesystem::path dev = "/dev";              // where the block device nodes are
        std::filesystem::path mounts = "/proc/self/mounts";
        // The block device (name, e.g. "sda2") holding the root file system; found from the
        // mounts when empty.
        std::string system_block;
        // What tells whether the system uses a disk (see disk_use.h).
        std::filesystem::path mountinfo = "/proc/self/mountinfo";
        std::filesystem::path swaps = "/proc/swaps";
    };

    SysfsDiskEnumerator();
    explicit SysfsDiskEnumerator(Paths paths);

    std::optional<std::vector<DiskInterface>> disk_interfaces() override;
    std::vector<DiskDrive> disk_drives() override;
    std::vector<VolumeEntry> volumes() override;
    // Mounted (the disk or a partition), active swap, held (holders/), or the system disk.
    std::optional<std::string> disk_in_use(std::string_view disk_path) override;

private:
    struct UsbDisk {
        std::string name;          // "sdb"
        std::string interface;     // "1-3.2:1.0"
        std::filesystem::path usb_device;  // the parent USB device's directory
    };
    std::vector<UsbDisk> UsbDisks() const;
    // (block device name, mount point) of the mounted block devices.
    std::vector<std::pair<std::string, std::string>> Mounts() const;
    std::vector<std::string> SystemBlocks(const std::vector<std::pair<std::string, std::string>>& mounts) const;

    Paths paths_;
};

}  // namespace stampline::linux_platform
