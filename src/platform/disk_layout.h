#pragma once
// The partition layout of a whole disk: what partition preparation needs from the OS.
// The core builds the master boot record itself, byte by byte; the platform only reads
// and writes the disk's first sector and makes the system take up a new partition table
// (on Linux: the MBR written to the block device and the kernel asked to re-read it; on
// a plain image file the same bytes and nothing else).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace stampline {

// Disk geometry as the system reports it (the translated geometry, as used for CHS
// addresses and the FAT boot sector).
struct DiskGeometry {
    std::uint64_t cylinders = 0;
    std::uint32_t tracks_per_cylinder = 0;  // heads
    std::uint32_t sectors_per_track = 0;
    std::uint32_t bytes_per_sector = 0;
};

// An open disk, read and write access, others may still open it. Closed when destroyed.
class Disk {
public:
    virtual ~Disk() = default;
    virtual std::optional<DiskGeometry> geometry() = 0;
    // Reads the disk's first sector; `sector` has exactly bytes_per_sector bytes.
    virtual bool read_first_sector(std::span<std::uint8_t> sector) = 0;
    // Writes the disk's first sector (the master boot record with its partition table)
    // and makes the system take up the new table, so the partition's volume appears.
    // False when the write is short or fails, or when the system refuses the new table.
    virtual bool write_partition_layout(std::span<const std::uint8_t> sector) = 0;
};

class DiskLayout {
public:
    virtual ~DiskLayout() = default;
    // Opens the disk at `device_path` (the drive's DevicePath); nullptr when it cannot.
    virtual std::unique_ptr<Disk> open_disk(std::string_view device_path) = 0;
};

}  // namespace stampline
