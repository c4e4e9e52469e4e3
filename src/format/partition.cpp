/*
 * Builds a disk's master boot record with one primary partition and writes it through the
 * platform's disk-layout interface. PlanPartition turns a geometry and a cylinder count into
 * start, sector count and byte length. PutPartitionEntry encodes that as a 16-byte table entry
 * with CHS and LBA fields, and write_layout puts the entry into a copy of a 512-byte boot record
 * padded to the sector size. The cylinder count comes from the drive's reported capacity, or on
 * the legacy path from the disk geometry itself.
 */
#include "format/partition.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "device/bridge.h"
#include "device/commands.h"
#include "platform/bytes.h"

namespace stampline::format {

namespace detail {
extern const std::array<std::uint8_t, 512> MbrBootImage;  // assembled from mbr_boot.asm
}

namespace {

constexpr std::size_t DiskSignatureOffset = 0x1B8;
constexpr std::size_t EntrySize = 16;

// CHS address of `lba` as a partition entry stores it: head, sector | cylinder bits
// 8-9, cylinder bits 0-7. Addresses beyond cylinder 1023 are the usual FE FF FF.
std::array<std::uint8_t, 3> chs_of(std::uint64_t lba, const DiskGeometry& g) {
    // Example with 255 heads and 63 sectors per track: lba 63 gives cylinder 0, head 1, sector 1,
    // stored as 01 01 00. Cylinder 1000 (0x3E8) puts its bits 8-9 into the top two bits of the
    // sector byte (0xC0) and 0xE8 into the third byte.
    const std::uint64_t per_cylinder = std::uint64_t{g.tracks_per_cylinder} * g.sectors_per_track;
    if (per_cylinder == 0) return {0xFE, 0xFF, 0xFF};
    const std::uint64_t cylinder = lba / per_cylinder;
    const std::uint64_t head = (lba / g.sectors_per_track) % g.tracks_per_cylinder;
    const std::uint64_t sector = lba % g.sectors_per_track + 1;
    if (cylinder > 1023 || head > 254 || sector > 63) return {0xFE, 0xFF, 0xFF};
    return {static_cast<std::uint8_t>(head), static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0)),
            static_cast<std::uint8_t>(cylinder & 0xFF)};
}

bool usable_geometry(const DiskGeometry& g) {
    // Heads and sectors must be nonzero for every division by the cylinder size, and the sector
    // size must be a power of two of at least 512 so the boot record fits in the first sector.
    return g.tracks_per_cylinder != 0 && g.sectors_per_track != 0 && g.bytes_per_sector >= 512 &&
           (g.bytes_per_sector & (g.bytes_per_sector - 1)) == 0;
}

// The disk's first sector: `boot_record` in its first 512 bytes, zeros after that.
std::vector<std::uint8_t> first_sector(const DiskGeometry& g, std::span<const std::uint8_t, 512> boot_record) {
    std::vector<std::uint8_t> sector(g.bytes_per_sector, 0);
    std::copy(boot_record.begin(), boot_record.end(), sector.begin());
    return sector;
}

bool write_layout(Disk& disk, const DiskGeometry& geometry, std::array<std::uint8_t, 512> boot_record,
                  std::uint64_t cylinders) {
    const auto plan = PlanPartition(geometry, cylinders);
    if (!plan) return false;
    // The boot record is a copy, so clearing all four entries (0x1BE up to the 55 AA at 0x1FE)
    // leaves the template untouched and entries 1 to 3 empty.
    std::fill(boot_record.begin() + PartitionTableOffset, boot_record.begin() + 0x1FE, 0);
    PutPartitionEntry(boot_record, 0, *plan, geometry, PartitionTypeInitial);
    const auto sector = first_sector(geometry, boot_record);
    return disk.write_partition_layout(sector);
}

}  // namespace

std::uint64_t CylindersFromCapacity(std::uint64_t capacity_sectors, const DiskGeometry& geometry) {
    const std::uint64_t per_cylinder = std::uint64_t{geometry.tracks_per_cylinder} * geometry.sectors_per_track;
    return per_cylinder == 0 ? 0 : capacity_sectors / per_cylinder;
}

std::optional<PartitionPlan> PlanPartition(const DiskGeometry& geometry, std::uint64_t cylinders) {
    // With sizes limited to powers of two of at least 512 and 0x7E00 being 63 x 512, only 512
    // divides it; 4096 leaves 3584.
    if (!usable_geometry(geometry) || PartitionStartOffset % geometry.bytes_per_sector != 0) return std::nullopt;
    const std::uint64_t per_cylinder = std::uint64_t{geometry.tracks_per_cylinder} * geometry.sectors_per_track;
    // The table holds 32-bit sector numbers: stay within the last whole cylinder they reach.
    cylinders = std::min<std::uint64_t>(cylinders, std::numeric_limits<std::uint32_t>::max() / per_cylinder);
    const std::uint64_t first = PartitionStartOffset / geometry.bytes_per_sector;
    const std::uint64_t end = cylinders * per_cylinder;  // sectors up to the last whole cylinder
    // Zero cylinders, from a capacity of 0 or less than one cylinder, end at sector 0 and give
    // nothing.
    if (end <= first) return std::nullopt;
    PartitionPlan plan;
    plan.first_sector = static_cast<std::uint32_t>(first);
    plan.sector_count = static_cast<std::uint32_t>(end - first);
    // Example, 1000 cylinders of 16065 sectors: end 16,065,000, sector_count 16,064,937, length
    // 8,225,280,000 - 32,256 = 8,225,247,744 bytes.
    plan.length_bytes = end * geometry.bytes_per_sector - PartitionStartOffset;
    return plan;
}

void PutPartitionEntry(std::span<std::uint8_t> boot_record, int index, const PartitionPlan& plan,
                       const DiskGeometry& geometry, std::uint8_t type) {
    const std::size_t at = PartitionTableOffset + EntrySize * static_cast<std::size_t>(index);
    // bytes::check is given the record size, the entry offset and its 16 bytes before anything is
    // written.
    bytes::check(boot_record.size(), at, EntrySize);
    const auto start = chs_of(plan.first_sector, geometry);
    const auto last = chs_of(std::uint64_t{plan.first_sector} + plan.sector_count - 1, geometry);
    boot_record[at] = 0x00;  // not active
    std::copy(start.begin(), start.end(), boot_record.begin() + at + 1);
    boot_record[at + 4] = type;
    std::copy(last.begin(), last.end(), boot_record.begin() + at + 5);
    bytes::put_le32(boot_record, at + 8, plan.first_sector);
    bytes::put_le32(boot_record, at + 12, plan.sector_count);
}

const std::array<std::uint8_t, 512>& MbrTemplate() { return detail::MbrBootImage; }

std::uint64_t CapacityFromIdentify(std::span<const std::uint8_t> identify) {
    if (identify.size() < 512) return 0;
    const std::uint32_t lba28 = bytes::le32(identify, 120);
    if (lba28 != 0x0FFFFFFF) return lba28;
    // Saturated 28-bit count: the drive is larger, its 48-bit count tells by how much.
    const std::uint64_t lba48 = std::uint64_t{bytes::le32(identify, 200)} |
                                (std::uint64_t{bytes::le16(identify, 204)} << 32);
    return lba48;
}

std::uint64_t CapacityFromReadCapacity(std::span<const std::uint8_t> reply) {
    if (reply.size() < 8) return 0;
    // The reply holds the last LBA big-endian, so 00 0F FF FF means 1,048,576 sectors; adding in
    // 64 bits keeps FF FF FF FF + 1 from wrapping.
    return std::uint64_t{bytes::be32(reply, 0)} + 1;
}

std::uint64_t ReadPartitionCapacity(device::Controller& controller, std::string_view device_path) {
    // A failed read on either path yields 0, which CreatePartition turns into false at
    // PlanPartition.
    if (controller.flavor() == Flavor::Sata) {
        std::array<std::uint8_t, 512> identify{};
        if (!device::IdentifyBehindBridge(controller.transport(), device_path, identify)) return 0;
        return CapacityFromIdentify(identify);
    }
    std::array<std::uint8_t, 8> reply{};
    if (!controller.ReadCapacityDirect(device_path, reply)) return 0;
    return CapacityFromReadCapacity(reply);
}

bool CreatePartition(DiskLayout& layout, std::string_view device_path, std::uint64_t capacity_sectors) {
    auto disk = layout.open_disk(device_path);
    if (!disk) return false;
    const auto geometry = disk->geometry();
    if (!geometry) return false;
    // A fresh boot record: our boot code, disk signature 0, one partition.
    auto boot_record = MbrTemplate();
    // Zeroes the signature in this copy; the legacy path keeps the template's.
    bytes::put_le32(boot_record, DiskSignatureOffset, 0);
    return write_layout(*disk, *geometry, boot_record, CylindersFromCapacity(capacity_sectors, *geometry));
}

bool CreatePartition(DiskLayout& layout, device::Controller& controller, std::string_view device_path) {
    return CreatePartition(layout, device_path, ReadPartitionCapacity(controller, device_path));
}

bool CreatePartitionLegacy(DiskLayout& layout, std::string_view device_path) {
    auto disk = layout.open_disk(device_path);
    if (!disk) return false;
    const auto geometry = disk->geometry();
    if (!geometry) return false;
    // The cylinder count here is the geometry's own, not one derived from a drive capacity.
    return write_layout(*disk, *geometry, MbrTemplate(), geometry->cylinders);
}

}  // namespace stampline::format
