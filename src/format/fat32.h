#pragma once
// The FAT32 formatter: writes boot sector and backup, FSInfo and copy, the first sector
// of both FATs, and zeros over the reserved area, the FATs and the root directory
// cluster, straight through the volume. No boot code; the label comes afterwards.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "format/format_context.h"
#include "platform/clock.h"
#include "platform/volume.h"

namespace stampline::format {

inline constexpr std::uint32_t Fat32ReservedSectors = 32;
inline constexpr std::uint32_t Fat32FatCount = 2;
inline constexpr std::uint32_t Fat32BackupBootSector = 6;
inline constexpr std::uint32_t Fat32FsInfoSector = 1;
inline constexpr std::uint32_t Fat32RootCluster = 2;
inline constexpr std::uint8_t Fat32Media = 0xF8;
inline constexpr std::uint32_t Fat32MinClusters = 65525;     // fewer: every reader takes it for FAT16
inline constexpr std::uint32_t Fat32MaxClusters = 0x0FFFFFF5;
inline constexpr std::uint32_t ZeroBurstSectors = 128;

// The numbers a FAT32 layout is made of.
struct Fat32Layout {
    std::uint32_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 1;
    std::uint32_t total_sectors = 0;   // T
    std::uint32_t fat_sectors = 0;     // F
    std::uint32_t hidden_sectors = 0;
    std::uint16_t sectors_per_track = 0;
    std::uint16_t heads = 0;
    std::uint32_t volume_id = 0;

    // U: sectors behind the FATs.
    std::uint64_t data_sectors() const {
        const std::uint64_t system = Fat32ReservedSectors + std::uint64_t{Fat32FatCount} * fat_sectors;
        return total_sectors > system ? total_sectors - system : 0;
    }
    std::uint64_t clusters() const { return data_sectors() / sectors_per_cluster; }
    // Reserved sectors, both FATs and the root directory cluster.
    std::uint64_t system_sectors() const {
        return Fat32ReservedSectors + std::uint64_t{Fat32FatCount} * fat_sectors + sectors_per_cluster;
    }
};

// Sectors per cluster for a partition of `partition_bytes`: 1 up to 512 MiB, then 4, 8,
// 16, 32 KiB clusters above 512, 8192, 16384, 32768 MiB. Never below 1.
std::uint8_t ChooseClusterSize(std::uint64_t partition_bytes, std::uint32_t bytes_per_sector);

// F = 4 (T - reserved) / (spc x bytes per sector + 4 x FATs) + 1.
std::uint32_t FatSizeSectors(std::uint32_t total_sectors, std::uint32_t reserved, std::uint32_t sectors_per_cluster,
                             std::uint32_t fats, std::uint32_t bytes_per_sector);

// F from FatSizeSectors, grown until the FAT has an entry for every cluster and the two
// reserved entries.
std::uint32_t FatSizeCoveringClusters(std::uint32_t total_sectors, std::uint32_t sectors_per_cluster,
                                      std::uint32_t bytes_per_sector);

// Volume ID from the local time: high word (hour x 256 + minute) + year, low word
// (month x 256 + day) + (second x 256 + millisecond / 10), each modulo 65536.
std::uint32_t MakeVolumeId(const LocalTime& time);
std::uint32_t MakeVolumeId(const Clock& clock);

// The three sectors the formatter writes (each exactly layout.bytes_per_sector bytes).
void BuildBootSector(const Fat32Layout& layout, std::span<std::uint8_t> sector);
void BuildFsInfoSector(const Fat32Layout& layout, std::span<std::uint8_t> sector);
void BuildFirstFatSector(std::span<std::uint8_t> sector);

// Zeros `count` sectors from `first` in bursts of up to 128 sectors. Goes on after a
// failed burst ("Failed to write" to the debug trace); false when any burst failed.
bool ZeroSectors(Volume& volume, FormatContext& context, std::uint64_t first, std::uint32_t bytes_per_sector,
                 std::uint64_t count);
// Writes `count` sectors from `data` at `sector`; "Failed to write" and false on failure.
bool WriteSector(Volume& volume, FormatContext& context, std::uint64_t sector, std::uint32_t bytes_per_sector,
                 std::span<const std::uint8_t> data, std::uint32_t count);

// How the messages name a volume: its drive letter ("E", or "E:" with the colon) where
// the system gives one, else its device path ("/dev/sdb1").
std::string VolumeName(std::string_view volume_path, char drive_letter, bool with_colon);

// Formats the volume at `volume_path` (`drive_letter` names it in the messages) as
// FAT32 with `sectors_per_cluster` (0: ChooseClusterSize). False when the volume cannot
// be opened within the retry budget, locked, measured, has no usable FAT32 layout, or a
// structure could not be written.
bool FormatFat32(FormatContext& context, std::string_view volume_path, char drive_letter,
                 std::uint8_t sectors_per_cluster = 0);

}  // namespace stampline::format
