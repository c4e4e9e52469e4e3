/*
 * Reads and edits a FAT32 volume in place: its geometry from the boot sector, its label in the
 * root directory and the boot sectors, and its free space from the first FAT. Each public call
 * opens the volume anew through open_fat32, which rejects anything ReadFat32Geometry does not
 * accept, so every later offset is computed from a checked geometry. The root directory is located
 * by following its cluster chain through the first FAT. root_label reads the label entry from that
 * chain, and write_root_label updates or adds it. SetVolumeLabel writes the root entry before the
 * boot-sector copies and returns without touching them when the root write fails.
 */
#include "format/fat32_volume.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "platform/bytes.h"

namespace stampline::format {

namespace {

constexpr std::size_t DirEntrySize = 32;
constexpr std::uint8_t AttrVolumeId = 0x08;
constexpr std::uint8_t AttrLongName = 0x0F;
constexpr std::uint8_t EntryFree = 0xE5;
constexpr std::uint8_t EntryEnd = 0x00;
constexpr std::uint32_t FatEntryMask = 0x0FFFFFFF;
constexpr std::uint32_t FatEndOfChainMin = 0x0FFFFFF8;
constexpr std::size_t FatChunkBytes = 64 * 1024;

bool power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Strips the trailing spaces and NULs that pad an 11-byte name field.
std::string trim_blanks(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The root directory's clusters in chain order, bounded by the cluster count.
std::optional<std::vector<std::uint32_t>> root_chain(Volume& volume, const Fat32Geometry& g) {
    std::vector<std::uint32_t> chain;
    const std::uint32_t count = g.cluster_count();
    std::uint32_t cluster = g.root_cluster;
    std::vector<std::uint8_t> entry_sector(g.bytes_per_sector);
    std::unordered_set<std::uint32_t> seen;
    // Only cluster numbers from 2 to count + 1 are followed, so a free entry (0), a bad-cluster
    // mark, or a value past the data area ends the walk without error.
    while (cluster >= 2 && cluster < count + 2) {
        if (!seen.insert(cluster).second) return std::nullopt;  // a loop in the chain
        chain.push_back(cluster);
        // Each FAT entry is 4 bytes: cluster 200 with 512-byte sectors lies 800 bytes into the
        // FAT, which is sector reserved + 1 at offset 288.
        const std::uint64_t offset = std::uint64_t{cluster} * 4;
        const std::uint64_t sector = g.reserved_sectors + offset / g.bytes_per_sector;
        // Only the first FAT is consulted, and its sector is read again for every cluster in the
        // chain.
        if (!volume.read(sector * g.bytes_per_sector, entry_sector)) return std::nullopt;
        // The top four bits of an entry are not part of the cluster number and are masked off.
        const std::uint32_t next = bytes::le32(entry_sector, offset % g.bytes_per_sector) & FatEntryMask;
        if (next >= FatEndOfChainMin) break;
        cluster = next;
    }
    if (chain.empty()) return std::nullopt;
    return chain;
}

std::uint64_t cluster_offset(const Fat32Geometry& g, std::uint32_t cluster) {
    // Cluster 2 is the first data cluster, hence cluster - 2.
    return (g.first_data_sector() + std::uint64_t{cluster - 2} * g.sectors_per_cluster) * g.bytes_per_sector;
}

// Reads the root directory's label entry (attribute volume-id, not a long-name part).
std::optional<std::string> root_label(Volume& volume, const Fat32Geometry& g) {
    const auto chain = root_chain(volume, g);
    if (!chain) return std::nullopt;
    std::vector<std::uint8_t> data(g.cluster_bytes());
    for (std::uint32_t cluster : *chain) {
        if (!volume.read(cluster_offset(g, cluster), data)) return std::nullopt;
        for (std::size_t at = 0; at + DirEntrySize <= data.size(); at += DirEntrySize) {
            const std::uint8_t first = data[at];
            // An end marker before any label means the volume has none, which yields an empty
            // label, not a failure.
            if (first == EntryEnd) return std::string();
            const std::uint8_t attr = data[at + 11];
            // A long-name entry's attribute 0x0F includes the volume-id bit, so it has to be
            // excluded by an exact match.
            if (first == EntryFree || attr == AttrLongName || !(attr & AttrVolumeId)) continue;
            // The label is the 11-byte name field at the start of the entry.
            return trim_blanks(std::string(reinterpret_cast<const char*>(&data[at]), 11));
        }
    }
    return std::string();
}

std::uint16_t dos_time(const LocalTime& t) {
    // Hour goes in bits 15-11, minute in 10-5 and two-second units in 4-0: 14:30:59 gives 28672 +
    // 960 + 29 = 29661.
    return static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}
std::uint16_t dos_date(const LocalTime& t) {
    // The year is clamped to 1980-2107, the span a 7-bit offset from 1980 can hold.
    const int year = std::clamp(t.year, 1980, 2107) - 1980;
    return static_cast<std::uint16_t>((year << 9) | (t.month << 5) | t.day);
}

// Scans the root chain once and remembers the first free or end slot. An existing label entry is
// edited in place and only its sector is written back; otherwise the label goes into the
// remembered slot.
LabelError write_root_label(Volume& volume, const Fat32Geometry& g, const std::string& stored, bool remove,
                            const LocalTime& now) {
    const auto chain = root_chain(volume, g);
    if (!chain) return LabelError::Failed;
    std::vector<std::uint8_t> data(g.cluster_bytes());
    std::optional<std::uint64_t> free_slot;  // first reusable entry, as an offset on the volume
    bool ended = false;                      // the end marker: no entry follows
    for (std::uint32_t cluster : *chain) {
        const std::uint64_t base = cluster_offset(g, cluster);
        if (!volume.read(base, data)) return LabelError::Failed;
        for (std::size_t at = 0; at + DirEntrySize <= data.size(); at += DirEntrySize) {
            const std::uint8_t first = data[at];
            const std::uint8_t attr = data[at + 11];
            const bool end = first == EntryEnd;
            if (end || first == EntryFree) {
                // Either a deleted entry or the end marker can take the new label, whichever comes
                // first.
                if (!free_slot) free_slot = base + at;
                if (end) {
                    ended = true;
                    break;
                }
                continue;
            }
            // Files, directories and long-name parts are passed over.
            if (attr == AttrLongName || !(attr & AttrVolumeId)) continue;
            // The existing label entry: replace it, or free it when the label goes.
            if (remove) {
                data[at] = EntryFree;
            } else {
                // Only the 11 name bytes and the time and date at 22 and 24 change; the attribute
                // and other fields stay.
                std::copy(stored.begin(), stored.end(), data.begin() + at);
                bytes::put_le16(data, at + 22, dos_time(now));
                bytes::put_le16(data, at + 24, dos_date(now));
            }
            // Only the sector holding the entry is written back: an entry at 544 with 512-byte
            // sectors writes the cluster's sector starting at byte 512.
            const std::uint64_t sector_start = (at / g.bytes_per_sector) * g.bytes_per_sector;
            return volume.write(base + sector_start,
                                std::span<const std::uint8_t>(data).subspan(sector_start, g.bytes_per_sector))
                       ? LabelError::None
                       : LabelError::Failed;
        }
        // A deleted entry is no end: the label entry may still follow in a later cluster.
        if (ended) break;
    }
    // Removing a label that was never found succeeds with nothing written.
    if (remove) return LabelError::None;
    if (!free_slot) return LabelError::Failed;  // a full root directory
    // The free slot's sector is read again on its own, because data now holds only the last
    // cluster scanned.
    const std::uint64_t sector_start = (*free_slot / g.bytes_per_sector) * g.bytes_per_sector;
    std::vector<std::uint8_t> sector(g.bytes_per_sector);
    if (!volume.read(sector_start, sector)) return LabelError::Failed;
    const std::size_t at = static_cast<std::size_t>(*free_slot - sector_start);
    // All 32 bytes are cleared first, so a reused deleted entry keeps none of its old fields.
    std::fill(sector.begin() + at, sector.begin() + at + DirEntrySize, 0);
    std::copy(stored.begin(), stored.end(), sector.begin() + at);
    sector[at + 11] = AttrVolumeId;
    bytes::put_le16(sector, at + 22, dos_time(now));
    bytes::put_le16(sector, at + 24, dos_date(now));
    return volume.write(sector_start, sector) ? LabelError::None : LabelError::Failed;
}

// Keeps the opened volume together with the geometry read from it, so the volume stays open while
// the geometry is in use.
struct OpenFat32 {
    std::unique_ptr<Volume> volume;
    Fat32Geometry geometry;
};

// Opens the volume and reads its FAT32 geometry; nullopt with `error` set (Failed when the
// boot sector is not one of a FAT32 volume).
std::optional<OpenFat32> open_fat32(VolumeAccess& volumes, std::string_view path, VolumeError& error) {
    // error is reset so a caller never sees a stale value on success.
    error = VolumeError::None;
    auto volume = volumes.open_volume(path, &error);
    if (!volume) {
        // An open that fails without giving a reason still counts as Failed.
        if (error == VolumeError::None) error = VolumeError::Failed;
        return std::nullopt;
    }
    auto geometry = ReadFat32Geometry(*volume);
    if (!geometry) {
        error = VolumeError::Failed;
        return std::nullopt;
    }
    return OpenFat32{std::move(volume), *geometry};
}

}  // namespace

// The count is the smallest of what the data area holds, what the FAT has entries for after its
// two reserved ones, and 0x0FFFFFF5. As a result, every cluster number below count + 2 has both a
// FAT entry and data sectors.
std::uint32_t Fat32Geometry::cluster_count() const {
    if (sectors_per_cluster == 0 || bytes_per_sector == 0) return 0;
    const std::uint64_t first = first_data_sector();
    if (total_sectors <= first) return 0;
    const std::uint64_t in_data = (total_sectors - first) / sectors_per_cluster;
    const std::uint64_t in_fat = std::uint64_t{fat_sectors} * bytes_per_sector / 4;
    const std::uint64_t covered = in_fat > 2 ? in_fat - 2 : 0;
    return static_cast<std::uint32_t>(std::min({in_data, covered, std::uint64_t{0x0FFFFFF5}}));
}

std::optional<Fat32Geometry> ReadFat32Geometry(Volume& volume) {
    std::vector<std::uint8_t> sector(512);
    if (!volume.read(0, sector)) return std::nullopt;
    // The boot signature and the "FAT32   " type text at 82 must both match before any field is
    // read.
    if (sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(&sector[82]), 8) != "FAT32   ") return std::nullopt;
    Fat32Geometry g;
    g.bytes_per_sector = bytes::le16(sector, 11);
    g.sectors_per_cluster = sector[13];
    g.reserved_sectors = bytes::le16(sector, 14);
    g.fat_count = sector[16];
    g.total_sectors = bytes::le32(sector, 32);
    g.fat_sectors = bytes::le32(sector, 36);
    g.root_cluster = bytes::le32(sector, 44);
    g.volume_id = bytes::le32(sector, 67);
    g.boot_label = trim_blanks(std::string(reinterpret_cast<const char*>(&sector[71]), 11));
    // These checks keep later divisions and chain bounds meaningful; for instance, zero sectors
    // per cluster fails the power-of-two test.
    if (!power_of_two(g.bytes_per_sector) || g.bytes_per_sector < 512 || g.bytes_per_sector > 4096) return std::nullopt;
    if (!power_of_two(g.sectors_per_cluster) || g.reserved_sectors == 0 || g.fat_count == 0 || g.fat_sectors == 0)
        return std::nullopt;
    if (g.cluster_count() == 0 || g.root_cluster < 2 || g.root_cluster >= g.cluster_count() + 2) return std::nullopt;
    // A reported size of 0 skips the comparison with the volume's size.
    if (volume.size() != 0 && std::uint64_t{g.total_sectors} * g.bytes_per_sector > volume.size()) return std::nullopt;
    return g;
}

// Trailing blanks are dropped, and the rest must be at most 11 characters outside the control and
// forbidden sets. Lowercase ASCII is uppercased and the result padded with blanks to 11, so "data
// 1" becomes "DATA 1     ".
LabelError NormalizeLabel(std::string_view label, std::string& stored) {
    // Blanks at the end are padding, not part of the label.
    while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
    if (label.size() > 11) return LabelError::TooLong;
    static constexpr std::string_view forbidden = "*?/\\|.,;:+=<>[]\"";
    stored.assign(11, ' ');
    for (std::size_t i = 0; i < label.size(); ++i) {
        const auto c = static_cast<unsigned char>(label[i]);
        if (c < 0x20 || c == 0x7F || forbidden.find(static_cast<char>(c)) != std::string_view::npos)
            return LabelError::InvalidName;
        stored[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
    }
    // A leading E5 byte would read as a free directory entry; FAT stores it as 05.
    if (!label.empty() && static_cast<unsigned char>(stored[0]) == 0xE5) stored[0] = 0x05;
    return LabelError::None;
}

LabelError SetVolumeLabel(VolumeAccess& volumes, std::string_view volume_path, std::string_view label,
                          const LocalTime& now) {
    std::string stored;
    if (const LabelError invalid = NormalizeLabel(label, stored); invalid != LabelError::None) return invalid;
    // An all-blank label, including an empty one, removes the label.
    const bool remove = stored == std::string(11, ' ');
    VolumeError error;
    auto opened = open_fat32(volumes, volume_path, error);
    if (!opened) return error == VolumeError::AccessDenied ? LabelError::AccessDenied : LabelError::Failed;
    auto& volume = opened->volume;
    const Fat32Geometry* g = &opened->geometry;

    // The root entry is written first; when that fails, the boot sectors keep their old label.
    if (const LabelError root = write_root_label(*volume, *g, stored, remove, now); root != LabelError::None)
        return root;
    // The boot sector and its backup carry the same label ("NO NAME" when there is none).
    const std::string boot_text = remove ? "NO NAME    " : stored;
    std::vector<std::uint8_t> sector(g->bytes_per_sector);
    // Sector 0 is the boot sector and sector 6 its backup.
    for (const std::uint32_t at_sector : {0u, 6u}) {
        const std::uint64_t offset = std::uint64_t{at_sector} * g->bytes_per_sector;
        if (!volume->read(offset, sector)) return LabelError::Failed;
        // The backup is updated only when it carries the boot signature and the extended signature
        // 0x29; otherwise it is skipped without an error.
        if (at_sector != 0 && (sector[510] != 0x55 || sector[511] != 0xAA || sector[66] != 0x29)) continue;
        std::copy(boot_text.begin(), boot_text.end(), sector.begin() + 71);
        if (!volume->write(offset, sector)) return LabelError::Failed;
    }
    // The dismount's result is ignored, since the label has already been written.
    volume->dismount();
    return LabelError::None;
}

std::optional<VolumeInformation> GetVolumeInformation(VolumeAccess& volumes, std::string_view volume_path,
                                                      VolumeError& error) {
    auto opened = open_fat32(volumes, volume_path, error);
    if (!opened) return std::nullopt;
    auto& volume = opened->volume;
    const Fat32Geometry* g = &opened->geometry;
    // The label comes from the root directory entry, not from the boot sector's label field.
    const auto label = root_label(*volume, *g);
    if (!label) {
        error = VolumeError::Failed;
        return std::nullopt;
    }
    VolumeInformation info;
    info.name = *label;
    info.serial_number = g->volume_id;
    return info;
}

std::optional<FreeSpace> GetFreeSpace(VolumeAccess& volumes, std::string_view volume_path, VolumeError& error) {
    auto opened = open_fat32(volumes, volume_path, error);
    if (!opened) return std::nullopt;
    auto& volume = opened->volume;
    const Fat32Geometry* g = &opened->geometry;
    // Entries 0 and 1 are reserved, so cluster_count + 2 entries cover the whole map.
    const std::uint64_t entries = std::uint64_t{g->cluster_count()} + 2;
    const std::uint64_t fat_start = std::uint64_t{g->reserved_sectors} * g->bytes_per_sector;
    std::vector<std::uint8_t> chunk(FatChunkBytes);
    std::uint64_t free_clusters = 0;
    for (std::uint64_t entry = 0; entry < entries;) {
        // Each pass reads up to 16384 entries, 64 KiB.
        const std::uint64_t take = std::min<std::uint64_t>(FatChunkBytes / 4, entries - entry);
        // Whole sectors: round the read up; the entries beyond `take` are ignored.
        const std::uint64_t length = (take * 4 + g->bytes_per_sector - 1) / g->bytes_per_sector * g->bytes_per_sector;
        const std::span<std::uint8_t> part(chunk.data(), static_cast<std::size_t>(length));
        // entry is a multiple of 16384, so each read starts 64 KiB apart and stays sector-aligned
        // for sectors of up to 4096 bytes.
        if (!volume->read(fat_start + entry * 4, part)) {
            error = VolumeError::Failed;
            return std::nullopt;
        }
        for (std::uint64_t i = 0; i < take; ++i)
            if (entry + i >= 2 && (bytes::le32(part, static_cast<std::size_t>(i * 4)) & FatEntryMask) == 0) ++free_clusters;
        entry += take;
    }
    FreeSpace space;
    // The total counts only data clusters, excluding the reserved sectors and the FATs.
    space.total_bytes = std::uint64_t{g->cluster_count()} * g->cluster_bytes();
    space.free_bytes = free_clusters * g->cluster_bytes();
    return space;
}

}  // namespace stampline::format
