#pragma once
// Inside the virtual station: the state its platform adapters share. The disk and volume
// adapters live in their own sources (station_disks.cpp, station_volumes.cpp).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread_priority.h"
#include "sim/station.h"

namespace stampline {
class ScsiPassThrough;
class UsbTopology;
class DiskEnumerator;
class DiskLayout;
class VolumeAccess;
class NamedLocks;
}  // namespace stampline

namespace stampline::sim {

struct SimDisk {
    std::string name;
    std::shared_ptr<Drive> drive;
    PortAddress port;
    bool plugged = true;
    PortState state = PortState::Connected;
    int number = 0;           // storage device number; 0 is the system disk
    std::string token;        // instance token of the USB device and its disk
    std::string driver_key;
    char letter = 0;          // drive letter of its volume, once given
    bool volume_open = false; // a raw volume handle is open
    std::chrono::milliseconds volume_visible_at{0};
    std::chrono::milliseconds busy_until{0};

    // Plugged and enumerated: the system sees its disk.
    bool enumerated() const { return plugged && state == PortState::Connected; }
    std::string disk_path() const { return "/sim/dev/" + name; }
    std::string volume_path() const { return "/sim/dev/" + name + "-part1"; }
    std::string usb_instance_id() const;
    std::string disk_instance_id() const;
    std::string disk_interface_id() const;
};

struct PartitionEntry {
    std::uint64_t start_sector = 0;
    std::uint64_t sectors = 0;
    std::uint8_t type = 0;
};

class StationModel {
public:
    StationModel(StationConfig config, Clock& clock);

    std::shared_ptr<SimDisk> by_name(std::string_view name) const;
    std::shared_ptr<SimDisk> by_disk_path(std::string_view path) const;
    std::shared_ptr<SimDisk> by_volume_path(std::string_view path) const;
    // The disk plugged at `port`, if any.
    std::shared_ptr<SimDisk> at(const PortAddress& port) const;

    // Entry 0 of the disk's partition table, when it describes a partition.
    std::optional<PartitionEntry> partition(SimDisk& disk) const;
    // The volume is there (plugged, partitioned, not held back by a fault).
    bool volume_visible(SimDisk& disk);
    // A partition table was written: the volume goes and comes back (faults permitting).
    void partition_table_written(SimDisk& disk);

    void notify(const StationNotice& notice);
    bool unplug(std::string_view name);
    bool plug(std::string_view name, std::optional<PortAddress> port);

    mutable std::recursive_mutex mutex;
    StationConfig config;
    Clock& clock;
    std::vector<std::shared_ptr<SimDisk>> disks;
    std::map<int, VirtualStation::Listener> listeners;
    int next_listener = 1;

    std::shared_ptr<ScsiPassThrough> scsi;
    std::shared_ptr<UsbTopology> usb;
    std::shared_ptr<DiskEnumerator> disk_enumerator;
    std::shared_ptr<DiskLayout> layout;
    std::shared_ptr<VolumeAccess> volumes;
    std::shared_ptr<NamedLocks> locks;
    std::shared_ptr<ThreadPriority> threads;

private:
    void volume_appears(SimDisk& disk);
};

std::shared_ptr<DiskEnumerator> MakeStationDisks(StationModel& model);
std::shared_ptr<DiskLayout> MakeStationLayout(StationModel& model);
std::shared_ptr<VolumeAccess> MakeStationVolumes(StationModel& model);

}  // namespace stampline::sim
