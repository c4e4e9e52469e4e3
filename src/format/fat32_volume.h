#pragma once
// Reading back and labelling a FAT32 volume on its own bytes: what the system's volume
// label, volume information and free-space services would tell, for volumes that are
// not mounted. The label goes into the boot sector, its backup and the root
// directory's volume-label entry, so every reader of the volume sees the same label.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/volume.h"

namespace stampline::format {

// The boot sector's numbers, checked for sense.
struct Fat32Geometry {
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t reserved_sectors = 0;
    std::uint32_t fat_count = 0;
    std::uint32_t fat_sectors = 0;
    std::uint32_t total_sectors = 0;
    std::uint32_t root_cluster = 0;
    std::uint32_t volume_id = 0;
    std::string boot_label;  // the 11 bytes at offset 71, trailing blanks removed

    std::uint64_t cluster_bytes() const { return std::uint64_t{sectors_per_cluster} * bytes_per_sector; }
    std::uint64_t first_data_sector() const {
        return reserved_sectors + std::uint64_t{fat_count} * fat_sectors;
    }
    // Clusters the data area holds and the FAT has entries for.
    std::uint32_t cluster_count() const;
};

// Nothing when the volume's first sector is not a FAT32 boot sector that makes sense.
std::optional<Fat32Geometry> ReadFat32Geometry(Volume& volume);

enum class LabelError {
    None,
    TooLong,       // more than 11 characters
    InvalidName,   // a character a FAT label cannot hold
    AccessDenied,  // the volume is held by another program
    Failed,        // not a FAT32 volume, no room in the root directory, or I/O failed
};

// The 11 bytes a label is stored as (upper case, blank padded), or the reason it
// cannot be one. An empty label is valid and removes the label.
LabelError NormalizeLabel(std::string_view label, std::string& stored);

// Sets (or with an empty text removes) the volume label; `now` stamps the root entry.
LabelError SetVolumeLabel(VolumeAccess& volumes, std::string_view volume_path, std::string_view label,
                          const LocalTime& now);

struct VolumeInformation {
    std::string name;  // the label, empty when there is none
    std::uint32_t serial_number = 0;
    std::uint32_t max_component_length = 255;
    std::uint32_t flags = 0x00000006;  // case-preserved names, Unicode on disk (long names)
    std::string file_system = "FAT32";
};

std::optional<VolumeInformation> GetVolumeInformation(VolumeAccess& volumes, std::string_view volume_path,
                                                      VolumeError& error);

struct FreeSpace {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;
};

// Counts the free entries of the first FAT.
std::optional<FreeSpace> GetFreeSpace(VolumeAccess& volumes, std::string_view volume_path, VolumeError& error);

}  // namespace stampline::format
