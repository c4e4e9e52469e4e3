#pragma once
// Disk layout on Linux: block devices (the MBR written, then BLKRRPART so the kernel
// re-reads the table and the partition's device appears) and plain image files (the
// same bytes, nothing to re-read).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/disk_layout.h"

namespace stampline::linux_platform {

std::unique_ptr<DiskLayout> MakeLinuxDiskLayout();

// Shared with the volume access.
namespace disk_io {
// Whole-buffer pread/pwrite (short transfers continued, EINTR retried).
bool read_all(int fd, std::uint64_t offset, std::span<std::uint8_t> data);
bool write_all(int fd, std::uint64_t offset, std::span<const std::uint8_t> data);
// Size in bytes of a block device or a plain file; nothing when neither.
std::optional<std::uint64_t> size_of(int fd);
// Geometry of the open disk or partition: logical sector size, 255 heads and 63
// sectors per track (whatever the kernel guesses), and cylinders of `disk_bytes`
// under them.
std::optional<DiskGeometry> geometry_of(int fd, std::uint64_t disk_bytes);
}  // namespace disk_io

}  // namespace stampline::linux_platform
