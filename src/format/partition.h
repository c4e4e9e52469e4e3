#pragma once
// Partition preparation: a fresh master boot record with one primary partition that
// starts at sector 63 and ends at the last whole cylinder, written through the
// platform's disk-layout interface on the drive's own device path.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/disk_layout.h"

namespace stampline::device {
class Controller;
}

namespace stampline::format {

inline constexpr std::uint64_t PartitionStartOffset = 0x7E00;  // sector 63 of 512 bytes
inline constexpr std::uint8_t PartitionTypeInitial = 0x07;     // until the FAT32 format ends
inline constexpr std::uint8_t PartitionTypeFat32Lba = 0x0C;
inline constexpr std::size_t PartitionTableOffset = 0x1BE;

// Where the single partition lies, in sectors of the disk and in bytes.
struct PartitionPlan {
    std::uint32_t first_sector = 0;
    std::uint32_t sector_count = 0;
    std::uint64_t length_bytes = 0;  // cylinders x heads x sectors x bytes - 0x7E00
};

// Whole cylinders in `capacity_sectors` under the geometry's heads and sectors per
// track; 0 when the geometry has none.
std::uint64_t CylindersFromCapacity(std::uint64_t capacity_sectors, const DiskGeometry& geometry);

// The partition over `cylinders` whole cylinders. Nothing when no partition fits
// (no capacity, a geometry without heads or sectors, or a sector size that does not
// divide the fixed starting offset). A disk beyond what the 32-bit table fields
// address gets a partition over the whole cylinders within that limit.
std::optional<PartitionPlan> PlanPartition(const DiskGeometry& geometry, std::uint64_t cylinders);

// Writes partition entry `index` (0..3) into a boot record: not active, CHS start and
// end from the geometry (FE FF FF beyond cylinder 1023), `type`, first sector, count.
void PutPartitionEntry(std::span<std::uint8_t> boot_record, int index, const PartitionPlan& plan,
                       const DiskGeometry& geometry, std::uint8_t type);

// The legacy 512-byte boot-record template: our boot code with its three messages, the
// message offset bytes 2C 44 63, disk signature 49 2E 73 B1, an empty table, 55 AA.
const std::array<std::uint8_t, 512>& MbrTemplate();

// Drive capacity in sectors for the partition, from the ATA identification data (the
// 28-bit count of words 60-61; when that is saturated at 0x0FFFFFFF, the 48-bit count
// of words 100-103) or from a READ CAPACITY(10) reply (last LBA + 1). 0 when unknown.
std::uint64_t CapacityFromIdentify(std::span<const std::uint8_t> identify);
std::uint64_t CapacityFromReadCapacity(std::span<const std::uint8_t> reply);

// The capacity as the drive reports it: SATA from the identification behind the
// bridge, USB from READ CAPACITY sent directly. 0 when the read fails.
std::uint64_t ReadPartitionCapacity(device::Controller& controller, std::string_view device_path);

// A new boot record (our boot code, signature 0) with entry 0 over the cylinders that
// `capacity_sectors` holds under the disk's geometry. False when the disk cannot be
// opened, has no geometry, no partition fits, or the layout cannot be written.
bool CreatePartition(DiskLayout& layout, std::string_view device_path, std::uint64_t capacity_sectors);
// Reads the capacity through `controller` first, then as above.
bool CreatePartition(DiskLayout& layout, device::Controller& controller, std::string_view device_path);

// The legacy template with entry 0 over the cylinders of the disk's geometry.
bool CreatePartitionLegacy(DiskLayout& layout, std::string_view device_path);

}  // namespace stampline::format
