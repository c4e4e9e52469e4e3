#pragma once
// Whether the system itself uses a disk: a file system of it (or of one of its
// partitions) is mounted, a partition is active swap, another block device is stacked on
// it (device mapper, software RAID), or the system runs from it. Such a disk is never
// written by the station. Read from the mount table (/proc/self/mountinfo), the swap list
// (/proc/swaps) and sysfs (holders/, slaves/).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stampline::linux_platform {

struct MountInfoEntry {
    unsigned major = 0, minor = 0;  // the mounted device's numbers (field 3)
    std::string mount_point;        // unescaped
    std::string source;             // the mount source after the " - " separator, unescaped
};

// The lines of a mountinfo table that carry the fields used; malformed lines are skipped.
std::vector<MountInfoEntry> ParseMountInfo(std::string_view text);
// The file names of /proc/swaps (the header line and malformed lines skipped), unescaped.
std::vector<std::string> ParseSwaps(std::string_view text);
// Mount-table fields write blanks, tabs, line breaks and backslashes as octal (\040).
std::string UnescapeMountField(std::string_view text);

struct DiskUsePaths {
    std::filesystem::path sysfs = "/sys";
    std::filesystem::path dev = "/dev";
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path swaps = "/proc/swaps";
};

// Why the system uses the block device `disk` (a whole disk's name, e.g. "sdb"), or
// nullopt when it does not: "mounted at /media/x", "active swap", "held by dm-0",
// "the system disk". A table that cannot be read counts as empty.
std::optional<std::string> DiskInUse(const DiskUsePaths& paths, const std::string& disk);

}  // namespace stampline::linux_platform
