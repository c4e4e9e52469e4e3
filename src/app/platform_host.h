#pragma once
// The platform the programs run on: the station's own hardware through the Linux
// implementation, or an emulated station described by a station file (--simulate).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/flavor.h"
#include "platform/platform.h"

namespace stampline::sim {
class VirtualStation;
}

namespace stampline::app {

class PlatformHost {
public:
    virtual ~PlatformHost() = default;
    virtual Platform& platform() = 0;
    // The boot-record variant of the format step for the older system.
    virtual bool legacy_boot_record() const { return false; }
    // The emulated station behind --simulate (drives to plug and unplug); none otherwise.
    virtual sim::VirtualStation* station() { return nullptr; }
};

// The real station (Linux: SG_IO pass-through, sysfs USB tree, block devices).
std::unique_ptr<PlatformHost> MakeLinuxHost();

// Defined by the emulator (sim/), which the programs link for --simulate.
// The emulated station of `station_file`; its clock runs scaled by `time_scale` (a sleep of
// d lasts d * scale). Empty with `error` filled when the file cannot be used.
std::unique_ptr<PlatformHost> MakeSimulatedHost(const std::filesystem::path& station_file,
                                                std::optional<double> time_scale, std::string& error);

// Lays out the demo station in `folder` (drives of the program's kind: behind the bridge
// for the SATA program, the controller's own USB interface for the USB program); false
// with `error` filled on failure.
bool MakeDemoStation(const std::filesystem::path& folder, Flavor flavor, std::string& error);

}  // namespace stampline::app
