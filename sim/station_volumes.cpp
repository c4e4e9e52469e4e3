// The station's disks as partition preparation sees them, and raw volume I/O for the
// formatter.
#include <algorithm>

#include "platform/bytes.h"
#include "platform/disk_layout.h"
#include "platform/volume.h"
#include "sim/station_model.h"

namespace stampline::sim {
namespace {

// Fixed geometry of 255 heads by 63 sectors, 16065 sectors per cylinder; a drive of 1,000,000
// sectors gets 62 cylinders, and the 3,970 sectors past the last whole cylinder are not counted.
constexpr std::uint32_t Heads = 255;
constexpr std::uint32_t SectorsPerTrack = 63;

DiskGeometry GeometryOf(const SimDisk& disk) {
    DiskGeometry g;
    g.cylinders = disk.drive->capacity_sectors() / (Heads * SectorsPerTrack);
    g.tracks_per_cylinder = Heads;
    g.sectors_per_track = SectorsPerTrack;
    g.bytes_per_sector = 512;
    return g;
}

class StationDisk : public Disk {
public:
    StationDisk(StationModel& m, std::shared_ptr<SimDisk> disk) : m_(m), disk_(std::move(disk)) {}

    std::optional<DiskGeometry> geometry() override {
        std::lock_guard lock(m_.mutex);
        // A drive without media (loader, test program, firmware starting) has no geometry.
        if (!disk_->plugged || !disk_->drive->media_present()) return std::nullopt;
        return GeometryOf(*disk_);
    }
    bool read_first_sector(std::span<std::uint8_t> sector) override {
        // Only a buffer of exactly one 512-byte sector is accepted.
        if (sector.size() != 512) return false;
        std::lock_guard lock(m_.mutex);
        return disk_->plugged && disk_->drive->read_sectors(0, sector);
    }
    bool write_partition_layout(std::span<const std::uint8_t> sector) override {
        if (sector.size() != 512) return false;
        // The format step begins with the partition table: a drive meant to be pulled
        // now goes (the station hears of it through the drive).
        if (disk_->drive->step_begins("format")) return false;
        std::lock_guard lock(m_.mutex);
        // The table is refused while a raw volume handle is open on this disk.
        if (!disk_->plugged || disk_->volume_open) return false;
        if (!disk_->drive->write_sectors(0, sector)) return false;
        // The model then makes the volume go and come back, as the system does after a new layout.
        m_.partition_table_written(*disk_);
        return true;
    }

private:
    StationModel& m_;
    std::shared_ptr<SimDisk> disk_;
};

class StationLayout : public DiskLayout {
public:
    explicit StationLayout(StationModel& m) : m_(m) {}
    // Only a plugged, enumerated disk opens; the StationDisk shares the SimDisk, so it outlives an
    // unplug, which is why each of its methods checks plugged again.
    std::unique_ptr<Disk> open_disk(std::string_view device_path) override {
        std::lock_guard lock(m_.mutex);
        auto disk = m_.by_disk_path(device_path);
        if (!disk || !disk->enumerated()) return nullptr;
        return std::make_unique<StationDisk>(m_, disk);
    }

private:
    StationModel& m_;
};

class StationVolume : public Volume {
public:
    StationVolume(StationModel& m, std::shared_ptr<SimDisk> disk, PartitionEntry part)
        : m_(m), disk_(std::move(disk)), part_(part) {}
    // Clearing volume_open here is what lets open_volume hand out this volume again.
    ~StationVolume() override {
        std::lock_guard lock(m_.mutex);
        disk_->volume_open = false;
    }

    // These need no real state change: they succeed just while the drive is plugged.
    bool lock() override { return usable(); }
    bool dismount() override { return usable(); }
    bool unlock() override { return usable(); }
    std::optional<DiskGeometry> geometry() override {
        if (!usable()) return std::nullopt;
        return GeometryOf(*disk_);
    }
    std::optional<PartitionInfo> partition_info() override {
        std::lock_guard lock(m_.mutex);
        if (!disk_->plugged) return std::nullopt;
        // Entry 0 is read again so part_ follows a table rewritten since the open; size, read and
        // write use the refreshed entry afterwards. A start of 2048 gives starting_offset
        // 1,048,576 and hidden_sectors 2048.
        auto now = m_.partition(*disk_);
        if (!now) return std::nullopt;
        part_ = *now;
        PartitionInfo info;
        info.starting_offset = part_.start_sector * 512;
        info.length = part_.sectors * 512;
        info.hidden_sectors = static_cast<std::uint32_t>(part_.start_sector);
        info.partition_number = 1;
        info.partition_type = part_.type;
        return info;
    }
    bool set_partition_type(std::uint8_t type) override {
        std::lock_guard lock(m_.mutex);
        std::array<std::uint8_t, 512> mbr{};
        if (!disk_->plugged || !disk_->drive->read_sectors(0, mbr)) return false;
        // Entry 0 of the MBR table starts at 0x1BE and its type byte is at offset 4; the rest of
        // sector 0 is written back unchanged, and part_ keeps the old type until partition_info
        // runs.
        mbr[0x1BE + 4] = type;
        return disk_->drive->write_sectors(0, mbr);
    }
    std::uint64_t size() override { return part_.sectors * 512; }
    bool read(std::uint64_t offset, std::span<std::uint8_t> data) override {
        if (!in_range(offset, data.size()) || !usable()) return false;
        // The byte offset becomes a sector index from the partition's start: offset 4096 on a
        // partition at sector 2048 reads from sector 2056.
        return disk_->drive->read_sectors(part_.start_sector + offset / 512, data);
    }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        if (!in_range(offset, data.size()) || !usable()) return false;
        return disk_->drive->write_sectors(part_.start_sector + offset / 512, data);
    }

private:
    bool usable() {
        std::lock_guard lock(m_.mutex);
        return disk_->plugged;
    }
    bool in_range(std::uint64_t offset, std::size_t size) const {
        // Offset and size must be whole sectors and end inside the partition; comparing size
        // against the room left after offset avoids adding them. With 100 sectors (51,200 bytes),
        // offset 50,688 allows 512 bytes but not 1024.
        return offset % 512 == 0 && size % 512 == 0 && offset <= part_.sectors * 512 &&
               size <= part_.sectors * 512 - offset;
    }
    StationModel& m_;
    std::shared_ptr<SimDisk> disk_;
    PartitionEntry part_;
};

class StationVolumes : public VolumeAccess {
public:
    explicit StationVolumes(StationModel& m) : m_(m) {}

    // Checks run in order: NotFound for an unknown or invisible volume, AccessDenied while
    // busy_until lies ahead or a handle is open, NotFound when entry 0 describes no partition;
    // `error` is written only when non-null.
    std::unique_ptr<Volume> open_volume(std::string_view volume_path, VolumeError* error) override {
        auto fail = [&](VolumeError e) -> std::unique_ptr<Volume> {
            if (error) *error = e;
            return nullptr;
        };
        std::lock_guard lock(m_.mutex);
        auto disk = m_.by_volume_path(volume_path);
        if (!disk || !m_.volume_visible(*disk)) return fail(VolumeError::NotFound);
        // Held by another program for a while, or already open here.
        if (m_.clock.now() < disk->busy_until || disk->volume_open) return fail(VolumeError::AccessDenied);
        auto part = m_.partition(*disk);
        if (!part) return fail(VolumeError::NotFound);
        disk->volume_open = true;
        if (error) *error = VolumeError::None;
        return std::make_unique<StationVolume>(m_, disk, *part);
    }

    DriveType drive_type(std::string_view volume_path) override {
        std::lock_guard lock(m_.mutex);
        auto disk = m_.by_volume_path(volume_path);
        if (!disk || !m_.volume_visible(*disk)) return DriveType::Unknown;
        // The answer comes from the drive's configuration, not from the media.
        return disk->drive->config().removable ? DriveType::Removable : DriveType::Fixed;
    }

private:
    StationModel& m_;
};

}  // namespace

// Both adapters keep the model by reference, so the model must outlive them.
std::shared_ptr<DiskLayout> MakeStationLayout(StationModel& model) { return std::make_shared<StationLayout>(model); }
std::shared_ptr<VolumeAccess> MakeStationVolumes(StationModel& model) { return std::make_shared<StationVolumes>(model); }

}  // namespace stampline::sim
