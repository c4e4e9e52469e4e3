// The station's disks and volumes as discovery sees them (kept apart from the raw volume
// access, which has its own view of a volume).
#include "platform/disks.h"
#include "sim/station_model.h"

namespace stampline::sim {
namespace {

class StationDisks : public DiskEnumerator {
public:
    explicit StationDisks(StationModel& m) : m_(m) {}

    // The system disk's interface is listed first, then each emulated disk that enumerates now, in
    // station-file order.
    std::optional<std::vector<DiskInterface>> disk_interfaces() override {
        std::lock_guard lock(m_.mutex);
        std::vector<DiskInterface> list;
        // The system's own disk comes first, as it usually does; it is no USB disk.
        list.push_back({"\\\\?\\ide#diskvt_system_disk#5&1a2b3c4d&0&0.0.0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
                        "/sim/dev/system"});
        for (const auto& d : m_.disks)
            if (d->enumerated()) list.push_back({d->disk_interface_id(), d->disk_path()});
        return list;
    }

    std::vector<DiskDrive> disk_drives() override {
        std::lock_guard lock(m_.mutex);
        std::vector<DiskDrive> list;
        // The third field is 0x10 for the system disk and 0x1000 plus the disk number for emulated
        // disks, so disk 3 gives 0x1003.
        list.push_back({"IDE\\DISKVT_SYSTEM_DISK\\5&1A2B3C4D&0&0.0.0", "PCIIDE\\IDECHANNEL\\4&1&0", 0x10});
        for (const auto& d : m_.disks)
            if (d->enumerated())
                list.push_back({d->disk_instance_id(), d->usb_instance_id(), 0x1000u + static_cast<std::uint32_t>(d->number)});
        return list;
    }

    std::vector<VolumeEntry> volumes() override {
        std::lock_guard lock(m_.mutex);
        std::vector<VolumeEntry> list;
        VolumeEntry system;
        system.path = "/sim/dev/system-part1";
        system.letter = 'C';
        system.root = "C:\\";
        system.system = true;
        system.type = VolumeDriveType::Fixed;
        list.push_back(system);
        for (const auto& d : m_.disks) {
            // volume_visible may assign the drive letter, so listing volumes is what first gives a
            // new volume its letter.
            if (!m_.volume_visible(*d)) continue;
            VolumeEntry v;
            v.path = d->volume_path();
            v.letter = d->letter;
            v.root = d->letter ? std::string(1, d->letter) + ":\\" : std::string{};
            v.type = d->drive->config().removable ? VolumeDriveType::Removable : VolumeDriveType::Fixed;
            list.push_back(v);
        }
        // Sorted by letter: C, then D upward. A visible volume that found no free letter has
        // letter 0 and an empty root, and sorts ahead of C.
        std::sort(list.begin(), list.end(), [](const VolumeEntry& a, const VolumeEntry& b) { return a.letter < b.letter; });
        return list;
    }

    // Only the first disk with this path and a non-empty InUse text answers. Any other path is
    // reported as not in use.
    std::optional<std::string> disk_in_use(std::string_view disk_path) override {
        std::lock_guard lock(m_.mutex);
        for (const auto& d : m_.disks)
            if (d->disk_path() == disk_path && !d->drive->config().in_use.empty()) return d->drive->config().in_use;
        return std::nullopt;
    }

private:
    StationModel& m_;
};

}  // namespace

std::shared_ptr<DiskEnumerator> MakeStationDisks(StationModel& model) { return std::make_shared<StationDisks>(model); }

}  // namespace stampline::sim
