#pragma once
// Raw access to one volume (a partition of a disk): what the FAT32 formatter and the
// format driver need from the OS. The formatter writes the file system's structures
// itself through this interface; the format driver reads them back for the label,
// the volume information and the free space.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/disk_layout.h"

namespace stampline {

enum class DriveType { Unknown, Removable, Fixed };

// Why a volume could not be opened.
enum class VolumeError {
    None,
    NotFound,      // no such volume
    AccessDenied,  // another program holds it (open, mounted or locked)
    Failed,        // any other failure
};

// The partition a volume lies on, as the disk's partition table and the system see it.
struct PartitionInfo {
    std::uint64_t starting_offset = 0;  // bytes from the start of the disk
    std::uint64_t length = 0;           // bytes
    std::uint32_t hidden_sectors = 0;   // sectors in front of the partition
    std::uint32_t partition_number = 0; // 1-based
    std::uint8_t partition_type = 0;
};

// An open volume, read and write, not shared: while it is open nobody else opens it.
// Closed when destroyed (a lock still held is released then). Offsets are bytes from
// the start of the volume; reads and writes are whole sectors.
class Volume {
public:
    virtual ~Volume() = default;
    // Exclusive use while the file system is rewritten underneath the system.
    virtual bool lock() = 0;
    // Drops whatever the system holds of the old file system (mounts, cached blocks) so
    // the next access sees what was written.
    virtual bool dismount() = 0;
    virtual bool unlock() = 0;
    // The geometry of the disk the volume lies on.
    virtual std::optional<DiskGeometry> geometry() = 0;
    virtual std::optional<PartitionInfo> partition_info() = 0;
    // Changes the type byte of this volume's entry in the disk's partition table.
    virtual bool set_partition_type(std::uint8_t type) = 0;
    // The volume's size in bytes.
    virtual std::uint64_t size() = 0;
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> data) = 0;
    virtual bool write(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
};

class VolumeAccess {
public:
    virtual ~VolumeAccess() = default;
    // Opens the volume at `volume_path` (a drive's VolumePath) for raw I/O; nullptr on
    // failure with the reason in `error` when given.
    virtual std::unique_ptr<Volume> open_volume(std::string_view volume_path, VolumeError* error = nullptr) = 0;
    // Fixed or removable, from the disk the volume lies on; Unknown when not found.
    virtual DriveType drive_type(std::string_view volume_path) = 0;
};

}  // namespace stampline
