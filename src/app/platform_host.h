#pragma once
// The platform the programs run on: the station's own hardware through the system's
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

// The real station (platform/system_platform.h).
std::unique_ptr<PlatformHost> MakeSystemHost();

// The emulated station of `station_file` (sim/simulated_host.h); its clock runs scaled by
// `time_scale` (a sleep of d lasts d * scale). Empty with `error` filled when the file
// cannot be used.
std::unique_ptr<PlatformHost> MakeSimulatedHost(const std::filesystem::path& station_file,
                                                std::optional<double> time_scale, std::string& error);

}  // namespace stampline::app
