#pragma once
// The disks and volumes of the station as discovery and the format step need them.
//
// Disks are seen twice, as on the system the tool was first built for:
//  - disk interfaces: every present disk, with the interface identifier that names its
//    bus ("...usbstor..." for a USB mass-storage disk) and the path that commands open;
//  - disk drives: every disk-drive device with its instance identifier ("USBSTOR\...")
//    and its parent USB device. A disk-drive's identifier, lower-cased, without its first
//    8 characters and with its first '\' (and every '/') turned into '#', is a part of its
//    disk interface's identifier; that ties a disk to the USB port it hangs on.
// Volumes are the file-system volumes (partitions) with their drive letter where the
// system gives one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stampline {

struct DiskInterface {
    std::string interface_id;  // what discovery filters and matches on
    std::string path;          // the DevicePath that commands open (may equal interface_id)
};

struct DiskDrive {
    std::string instance_id;         // e.g. "USBSTOR\DISK&VEN_...\..."
    std::string parent_instance_id;  // the USB device carrying the disk; empty when none
    std::uint32_t parent_handle = 0; // device-instance handle of that USB device
};

enum class VolumeDriveType { Unknown, Removable, Fixed, Remote, CdRom, RamDisk };

struct VolumeEntry {
    std::string path;       // opens the volume (device path); its device number is read through it
    char letter = 0;        // drive letter, 0 when the system gives none
    std::string root;       // where its file system is reached ("E:\\", a mount point), may be empty
    bool system = false;    // holds the operating system: never offered as a drive's volume
    VolumeDriveType type = VolumeDriveType::Unknown;
};

class DiskEnumerator {
public:
    virtual ~DiskEnumerator() = default;
    // Present disk interfaces in enumeration order; nullopt when they cannot be listed.
    virtual std::optional<std::vector<DiskInterface>> disk_interfaces() = 0;
    // Present disk-drive devices.
    virtual std::vector<DiskDrive> disk_drives() = 0;
    // Present volumes, in drive-letter order where letters exist.
    virtual std::vector<VolumeEntry> volumes() = 0;
    // Why the system itself uses the disk at `disk_path` (a mounted file system on it,
    // active swap, another device stacked on it, the disk the system runs from), in a few
    // words for the operator; nullopt when it does not. Such a disk is never written.
    virtual std::optional<std::string> disk_in_use(std::string_view disk_path) {
        (void)disk_path;
        return std::nullopt;
    }
};

}  // namespace stampline
