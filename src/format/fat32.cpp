/*
 * Computes a FAT32 layout for a volume, builds its boot sector, FSInfo sector and first FAT sector
 * in memory, and writes them to the device. FormatFat32 drives the sequence: open with retries,
 * lock, read the geometry and partition size, choose the cluster size and FAT size, then validate
 * the cluster count. It then zeroes the reserved sectors, both FATs and the root cluster, and
 * writes the built sectors over that area. The zeroing must come first because it covers the same
 * sectors the structures are written into. A local guard releases the lock on every early return,
 * and the normal path unlocks explicitly after dismounting.
 */
#include "format/fat32.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "format/partition.h"
#include "platform/bytes.h"

namespace stampline::format {

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Copies the characters after the range check and writes no terminator, so fixed-width fields must
// be passed already padded.
void put_text(std::span<std::uint8_t> sector, std::size_t at, std::string_view text) {
    bytes::check(sector.size(), at, text.size());
    std::copy(text.begin(), text.end(), sector.begin() + at);
}

// Only powers of two from 512 to 4096 pass: 1024 passes, while 1536 fails the bit test because
// 1536 & 1535 is nonzero.
bool usable_sector_size(std::uint32_t bytes_per_sector) {
    return bytes_per_sector >= 512 && bytes_per_sector <= 4096 && (bytes_per_sector & (bytes_per_sector - 1)) == 0;
}

}  // namespace

// Zero bytes per sector would divide by zero below, so it yields one sector per cluster.
std::uint8_t ChooseClusterSize(std::uint64_t partition_bytes, std::uint32_t bytes_per_sector) {
    if (bytes_per_sector == 0) return 1;
    const std::uint64_t mib = partition_bytes / MiB;
    std::uint32_t spc = 1;
    // Each later threshold overrides the earlier one, so the largest threshold exceeded wins: a
    // 10000 MiB partition with 512-byte sectors gets 8192 / 512 = 16 sectors per cluster.
    if (mib > 512) spc = 4096 / bytes_per_sector;
    if (mib > 8192) spc = 8192 / bytes_per_sector;
    if (mib > 16384) spc = 16384 / bytes_per_sector;
    if (mib > 32768) spc = 32768 / bytes_per_sector;
    // Sectors larger than the cluster the rule asks for: one sector per cluster.
    return static_cast<std::uint8_t>(std::clamp<std::uint32_t>(spc, 1, 128));
}

std::uint32_t FatSizeSectors(std::uint32_t total_sectors, std::uint32_t reserved, std::uint32_t sectors_per_cluster,
                             std::uint32_t fats, std::uint32_t bytes_per_sector) {
    // Worked example: T = 1,000,000, reserved 32, spc 8, 512-byte sectors and 2 FATs give 4 x
    // 999,968 / (4096 + 8) + 1 = 3,999,872 / 4104 + 1 = 974 + 1 = 975 sectors.
    const std::uint64_t numerator = 4 * (std::uint64_t{total_sectors} - reserved);
    // The 64-bit operands keep 4 x (T - reserved) and spc x bytes per sector from overflowing when
    // T is near 2^32.
    const std::uint64_t denominator = std::uint64_t{sectors_per_cluster} * bytes_per_sector + 4 * std::uint64_t{fats};
    return static_cast<std::uint32_t>(numerator / denominator + 1);
}

std::uint32_t FatSizeCoveringClusters(std::uint32_t total_sectors, std::uint32_t sectors_per_cluster,
                                      std::uint32_t bytes_per_sector) {
    std::uint32_t fat = FatSizeSectors(total_sectors, Fat32ReservedSectors, sectors_per_cluster, Fat32FatCount,
                                       bytes_per_sector);
    // The rule can leave the last cluster without an entry; one more sector always covers it.
    for (;;) {
        Fat32Layout layout;
        layout.bytes_per_sector = bytes_per_sector;
        layout.sectors_per_cluster = static_cast<std::uint8_t>(sectors_per_cluster);
        layout.total_sectors = total_sectors;
        layout.fat_sectors = fat;
        // Each trial recomputes the cluster count with the trial FAT size, since a larger FAT
        // shrinks the data area. With the example above, 124,752 clusters plus 2 need 499,016
        // bytes, and 975 x 512 = 499,200 covers them.
        if ((layout.clusters() + 2) * 4 <= std::uint64_t{fat} * bytes_per_sector) return fat;
        ++fat;
    }
}

std::uint32_t MakeVolumeId(const LocalTime& t) {
    // millisecond / 10 adds hundredths of a second; the int sums wrap when narrowed to 16 bits.
    const auto low = static_cast<std::uint16_t>((t.month * 256 + t.day) + (t.second * 256 + t.millisecond / 10));
    const auto high = static_cast<std::uint16_t>((t.hour * 256 + t.minute) + t.year);
    // The high word goes in bits 31-16, which is how the formatter later prints it as high:low.
    return (std::uint32_t{high} << 16) | low;
}

std::uint32_t MakeVolumeId(const Clock& clock) { return MakeVolumeId(clock.local_time()); }

// The offsets are those of the FAT32 boot sector: bytes per sector at 11, sectors per cluster at
// 13, reserved count at 14, FAT count at 16, media at 21, total and FAT size at 32 and 36, root
// cluster at 44, and FSInfo and backup sector numbers at 48 and 50.
void BuildBootSector(const Fat32Layout& layout, std::span<std::uint8_t> sector) {
    bytes::check(sector.size(), 0, 512);
    // The whole span is cleared, so the 16-bit root-entry and sector-count fields stay zero as
    // FAT32 requires, and larger sectors are zero past the signature.
    std::fill(sector.begin(), sector.end(), 0);
    // Jump instruction bytes at 0-2, which FAT readers look for in a boot sector.
    sector[0] = 0xEB;
    sector[1] = 0x5A;
    sector[2] = 0x90;
    put_text(sector, 3, "MSWIN4.1");
    bytes::put_le16(sector, 11, static_cast<std::uint16_t>(layout.bytes_per_sector));
    sector[13] = layout.sectors_per_cluster;
    bytes::put_le16(sector, 14, Fat32ReservedSectors);
    sector[16] = Fat32FatCount;
    sector[21] = Fat32Media;
    bytes::put_le16(sector, 24, layout.sectors_per_track);
    bytes::put_le16(sector, 26, layout.heads);
    bytes::put_le32(sector, 28, layout.hidden_sectors);
    bytes::put_le32(sector, 32, layout.total_sectors);
    bytes::put_le32(sector, 36, layout.fat_sectors);
    bytes::put_le32(sector, 44, Fat32RootCluster);
    bytes::put_le16(sector, 48, Fat32FsInfoSector);
    bytes::put_le16(sector, 50, Fat32BackupBootSector);
    // Drive number 0x80 and the extended boot signature 0x29, which marks the volume id, label and
    // type fields at 67, 71 and 82 as present.
    sector[64] = 0x80;
    sector[66] = 0x29;
    bytes::put_le32(sector, 67, layout.volume_id);
    put_text(sector, 71, "NO NAME    ");
    put_text(sector, 82, "FAT32   ");
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

// The lead signature sits at 0, the structure signature at 484 and the trail signature at 508;
// everything else stays zero.
void BuildFsInfoSector(const Fat32Layout& layout, std::span<std::uint8_t> sector) {
    bytes::check(sector.size(), 0, 512);
    std::fill(sector.begin(), sector.end(), 0);
    bytes::put_le32(sector, 0, 0x41615252);
    bytes::put_le32(sector, 484, 0x61417272);
    bytes::put_le32(sector, 488, static_cast<std::uint32_t>(layout.clusters() - 1));  // all but the root
    // Next-free hint 3: cluster 2 holds the root directory, so 3 is the first free cluster.
    bytes::put_le32(sector, 492, 3);
    bytes::put_le32(sector, 508, 0xAA550000);
}

// Entries 0 and 1 are the reserved entries, with the media byte 0xF8 in the low byte of entry 0
// and end-of-chain in entry 1.
void BuildFirstFatSector(std::span<std::uint8_t> sector) {
    bytes::check(sector.size(), 0, 12);
    std::fill(sector.begin(), sector.end(), 0);
    bytes::put_le32(sector, 0, 0x0FFFFFF8);
    bytes::put_le32(sector, 4, 0x0FFFFFFF);
    bytes::put_le32(sector, 8, 0x0FFFFFFF);  // the root directory's only cluster
}

bool ZeroSectors(Volume& volume, FormatContext& context, std::uint64_t first, std::uint32_t bytes_per_sector,
                 std::uint64_t count) {
    // One zeroed buffer of 128 sectors (64 KiB at 512 bytes) is reused for every burst, and the
    // last, shorter burst writes only its first n sectors.
    const std::vector<std::uint8_t> burst(std::size_t{ZeroBurstSectors} * bytes_per_sector, 0);
    // Measured on the system's high-resolution clock: a small volume is cleared in well
    // under a millisecond.
    const auto started = std::chrono::steady_clock::now();
    bool all_written = true;
    std::uint64_t done = 0;
    while (done < count) {
        // 300 sectors, for example, go as bursts of 128, 128 and 44.
        const std::uint64_t n = std::min<std::uint64_t>(ZeroBurstSectors, count - done);
        const std::span<const std::uint8_t> data(burst.data(), n * bytes_per_sector);
        // The byte offset from the start of the volume is computed in 64 bits.
        if (!volume.write((first + done) * bytes_per_sector, data)) {
            tracef(context.debug, "Failed to write\n");
            all_written = false;
        }
        done += n;
    }
    // The elapsed time includes failed bursts, and a zero duration reports a rate of 0 instead of
    // dividing by zero.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto written = static_cast<long long>(count * bytes_per_sector);
    tracef(context.out, "Wrote %lld bytes in %g seconds, %f bytes/sec\n", written, seconds,
           seconds > 0 ? static_cast<double>(written) / seconds : 0.0);
    return all_written;
}

bool WriteSector(Volume& volume, FormatContext& context, std::uint64_t sector, std::uint32_t bytes_per_sector,
                 std::span<const std::uint8_t> data, std::uint32_t count) {
    // When data holds fewer than count sectors, the call fails without any I/O.
    const std::size_t length = std::size_t{count} * bytes_per_sector;
    if (data.size() < length || !volume.write(sector * bytes_per_sector, data.first(length))) {
        tracef(context.debug, "Failed to write\n");
        return false;
    }
    return true;
}

std::string VolumeName(std::string_view volume_path, char drive_letter, bool with_colon) {
    // The brace form builds the two characters letter and colon, e.g. "E:"; without a letter the
    // path is used either way.
    if (drive_letter != 0) return with_colon ? std::string{drive_letter, ':'} : std::string(1, drive_letter);
    return std::string(volume_path);
}

bool FormatFat32(FormatContext& context, std::string_view volume_path, char drive_letter,
                 std::uint8_t sectors_per_cluster) {
    const std::string name = VolumeName(volume_path, drive_letter, false);
    const std::string named = VolumeName(volume_path, drive_letter, true);
    Fat32Layout layout;
    layout.volume_id = MakeVolumeId(context.clock);
    tracef(context.out, "Warning ALL data on drive '%s' will be lost irretrievably, are you sure\n(y/n) :", name.c_str());

    std::unique_ptr<Volume> volume;
    // Opening is retried until it succeeds, context.attempts() is reached, or context.pause()
    // returns false.
    for (int attempt = 1;; ++attempt) {
        volume = context.volumes.open_volume(volume_path);
        if (volume) break;
        tracef(context.debug, "Failed to open device - close drive %s before formatting!!\n\n", name.c_str());
        if (attempt >= context.attempts() || !context.pause()) return false;
    }
    // The lock is taken before the geometry is read and held through all writes, so a failed lock
    // returns with nothing written.
    if (!volume->lock()) {
        tracef(context.debug, "Failed to lock device while formating FAT32\n");
        return false;
    }
    // From here every way out leaves the volume unlocked.
    struct Unlock {
        Volume& volume;
        // Cleared before the final explicit unlock, so the lock is released exactly once.
        bool armed = true;
        ~Unlock() {
            if (armed) volume.unlock();
        }
    } unlock_on_exit{*volume};

    const auto geometry = volume->geometry();
    if (!geometry) {
        tracef(context.debug, "Failed to get device geometry\n");
        return false;
    }
    const auto partition = volume->partition_info();
    if (!partition) {
        tracef(context.debug, "Failed to get parition info\n");
        return false;
    }

    const std::uint32_t bps = geometry->bytes_per_sector;
    if (!usable_sector_size(bps)) {
        tracef(context.debug, "Cannot format with %u bytes per sector\n", bps);
        return false;
    }
    // The partition's length, not the disk's, sets the size: a 16 GiB partition with 512-byte
    // sectors has 33,554,432 sectors.
    const std::uint64_t sectors = partition->length / bps;
    // A sector size other than 512 and a count under 65536 only produce warnings; the
    // cluster-count check below decides.
    if (bps != 512)
        tracef(context.debug, "This version of the formatter only supports hard disks with 512 bytes per sector.\n\n");
    if (sectors < 65536) tracef(context.debug, "This drive is too small for FAT32 - there must be at least 64K clusters\n\n");
    // 0xFFFFFFFF sectors or more cannot be stored in the 32-bit total-sectors field.
    if (sectors >= 0xFFFFFFFF) {
        tracef(context.debug, "This drive is too big for FAT32 - max 2TB supported\n\n");
        // Cut to 32 bits the sector count would describe a file system over a fraction
        // of the partition.
        return false;
    }

    layout.bytes_per_sector = bps;
    layout.total_sectors = static_cast<std::uint32_t>(sectors);
    layout.hidden_sectors = partition->hidden_sectors;
    // The geometry values are clamped to the 16-bit boot sector fields instead of being wrapped.
    layout.sectors_per_track = static_cast<std::uint16_t>(std::min<std::uint32_t>(geometry->sectors_per_track, 0xFFFF));
    layout.heads = static_cast<std::uint16_t>(std::min<std::uint32_t>(geometry->tracks_per_cylinder, 0xFFFF));
    // A nonzero caller value takes precedence over ChooseClusterSize, which works from the
    // partition's byte length.
    layout.sectors_per_cluster =
        sectors_per_cluster ? sectors_per_cluster : ChooseClusterSize(partition->length, bps);
    // This guard keeps T - reserved in FatSizeSectors from going negative or to zero.
    if (sectors <= Fat32ReservedSectors) {
        tracef(context.debug, "Not formatted: %llu sectors leave no room for a FAT32 volume\n",
               static_cast<unsigned long long>(sectors));
        return false;
    }
    layout.fat_sectors = FatSizeCoveringClusters(layout.total_sectors, layout.sectors_per_cluster, bps);

    // Each buffer is a full sector, so the builders clear past byte 512 and WriteSector finds
    // count x bps bytes.
    std::vector<std::uint8_t> boot(bps), fsinfo(bps), fat(bps);
    BuildBootSector(layout, boot);
    BuildFsInfoSector(layout, fsinfo);
    BuildFirstFatSector(fat);

    const std::uint64_t clusters = layout.clusters();
    tracef(context.out, "Size : %gGB %u sectors\n", static_cast<double>(partition->length / 1000000000),
           layout.total_sectors);
    tracef(context.out, "%u Bytes Per Sector, Cluster size %u bytes\n", bps,
           std::uint32_t{layout.sectors_per_cluster} * bps);
    tracef(context.out, "Volume ID is %x:%x\n", layout.volume_id >> 16, layout.volume_id & 0xFFFF);
    tracef(context.out, "%u Reserved Sectors, %u Sectors per FAT, %u fats\n", Fat32ReservedSectors,
           layout.fat_sectors, Fat32FatCount);
    tracef(context.out, "%llu Total clusters\n", static_cast<unsigned long long>(clusters));
    // Free clusters are all but the root directory's, the same count the FSInfo sector records.
    tracef(context.out, "%lld Free Clusters\n", static_cast<long long>(clusters) - 1);

    if (clusters > 0x0FFFFFFF)
        tracef(context.debug,
               "This drive has more than 2^28 clusters, try to specify a larger cluster size\n\n");
    // Compares the FAT size with the whole sectors needed for 4 bytes per cluster; this only
    // warns.
    if (std::uint64_t{layout.fat_sectors} < (clusters * 4 + bps - 1) / bps)
        tracef(context.debug, "This drive is too big for this version of the formatter, check for an upgrade\n\n");
    // Outside these counts every reader takes the volume for another FAT type.
    if (clusters < Fat32MinClusters || clusters > Fat32MaxClusters) {
        tracef(context.debug, "Not formatted: %llu clusters do not make a FAT32 volume\n",
               static_cast<unsigned long long>(clusters));
        return false;
    }

    tracef(context.out, "Formatting drive %s...\n", named.c_str());
    // 32 + 2F + spc: with F = 975 and spc = 8 that is 32 + 1950 + 8 = 1990 sectors, ending with
    // cluster 2, which starts right after the FATs.
    const std::uint64_t system = layout.system_sectors();
    tracef(context.out, "Clearing out %llu sectors for Reserved sectors, fats and root cluster...\n",
           static_cast<unsigned long long>(system));
    // The zeroing covers sectors 0, 1, 6, 7 and both FAT starts, so it must precede the writes
    // below or it would erase them.
    bool written = ZeroSectors(*volume, context, 0, bps, system);
    tracef(context.out, "Initialising reserved sectors and FATs...\n");
    // The &= keeps going after a failed write so that every structure is attempted; the result is
    // false if any write failed.
    written &= WriteSector(*volume, context, 0, bps, boot, 1);
    // The FSInfo sector goes to sector 1, the backup boot sector to 6 and its FSInfo copy to 7.
    written &= WriteSector(*volume, context, Fat32FsInfoSector, bps, fsinfo, 1);
    written &= WriteSector(*volume, context, Fat32BackupBootSector, bps, boot, 1);
    written &= WriteSector(*volume, context, Fat32BackupBootSector + 1, bps, fsinfo, 1);
    // The first FAT starts right after the reserved sectors and the second starts F sectors later;
    // both get the same first sector.
    written &= WriteSector(*volume, context, Fat32ReservedSectors, bps, fat, 1);
    written &= WriteSector(*volume, context, Fat32ReservedSectors + layout.fat_sectors, bps, fat, 1);

    // Failures from here on are traced but do not change the return value.
    if (!volume->set_partition_type(PartitionTypeFat32Lba)) tracef(context.debug, "Failed to set parition info\n");
    if (!volume->dismount()) tracef(context.debug, "Failed to dismount device\n");
    // Disarming the guard first prevents a second unlock when the function returns.
    unlock_on_exit.armed = false;
    if (!volume->unlock()) tracef(context.debug, "Failed to unlock device\n");
    // The volume is closed before "Done" is printed.
    volume.reset();
    tracef(context.out, "Done");
    return written;
}

}  // namespace stampline::format
