#pragma once
// The virtual station: a production PC with USB root hubs, external hubs and emulated
// drives on numbered ports, implementing every platform interface of the product over
// that hardware (pass-through, USB hub tree, disks and volumes, disk layout, raw volume
// I/O, named locks, the clock). Drives can be plugged and unplugged while a program runs;
// listeners hear of every arrival and removal.
//
// Names the station hands out:
//   disk path      "/sim/dev/<drive>"          (the DevicePath of pass-through)
//   volume path    "/sim/dev/<drive>-part1"    (appears once a partition table is written)
//   system disk    "/sim/dev/system", its volume "/sim/dev/system-part1" (letter C, never ours)
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/platform.h"
#include "sim/drive.h"
#include "sim/drive_config.h"

namespace stampline::sim {

struct RootHubConfig {
    int ports = 8;
    bool usb20 = true;   // USB 1.1 root hubs are not walked by the tool
    bool fails = false;  // the hub cannot be opened
};

struct ExternalHubConfig {
    int root = 1;   // 1-based root hub
    int port = 1;   // its port on that root hub
    int ports = 4;
    bool fails = false;
};

// Where a drive is plugged: root hub (1-based, enumeration order), port on it, and the
// port of an external hub on that root port (0: directly on the root hub).
struct PortAddress {
    int root = 1;
    int port = 1;
    int external_port = 0;
    bool operator==(const PortAddress&) const = default;
};

// How the hub sees the device on its port. Anything but Connected: the device does not
// enumerate, so neither the walk nor the system's disk list sees it.
enum class PortState { Connected, FailedEnumeration, GeneralFailure, Overcurrent, NotEnoughPower };

struct StationDrive {
    DriveConfig drive;
    PortAddress port;
    bool plugged = true;
    PortState state = PortState::Connected;
    // Station time (from the station's start) at which the front end's host pulls the drive
    // and plugs it back into its port; none: never.
    std::optional<std::chrono::milliseconds> unplug_at, plug_at;
};

struct StationConfig {
    std::vector<RootHubConfig> root_hubs{RootHubConfig{}};
    std::vector<ExternalHubConfig> external_hubs;
    int os_major = 6, os_minor = 1;  // the operating-system version the station reports
    std::vector<StationDrive> drives;
};

enum class StationEvent { Arrival, Removal };

struct StationNotice {
    StationEvent event;
    std::string drive;
};

class StationModel;  // shared state of the platform adapters (sim/station_model.h)

class VirtualStation {
public:
    VirtualStation(StationConfig config, Clock& clock);
    ~VirtualStation();
    VirtualStation(const VirtualStation&) = delete;
    VirtualStation& operator=(const VirtualStation&) = delete;

    // Every platform interface, backed by this station (valid while the station lives).
    Platform platform();
    Clock& clock();

    // The legacy boot-record variant applies when the station reports version 5.0.
    bool legacy_boot_record() const;
    int os_major() const;
    int os_minor() const;

    // Drives by their station-file name.
    std::vector<std::string> drive_names() const;
    Drive* drive(std::string_view name);
    std::optional<PortAddress> port_of(std::string_view name) const;
    std::string disk_path(std::string_view name) const;
    // The path of the drive's volume (whether or not it is there now).
    std::string volume_path(std::string_view name) const;
    // Pulls a drive out (its commands fail at once, its disk and volume vanish).
    bool unplug(std::string_view name);
    // Plugs a drive back, into `port` or its last port; it powers on afresh.
    bool plug(std::string_view name, std::optional<PortAddress> port = std::nullopt);
    bool plugged(std::string_view name) const;

    // Arrival and removal notices, called on the thread that caused them.
    using Listener = std::function<void(const StationNotice&)>;
    int add_listener(Listener listener);
    void remove_listener(int id);

private:
    std::shared_ptr<StationModel> model_;
};

}  // namespace stampline::sim
