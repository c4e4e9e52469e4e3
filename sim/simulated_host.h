#pragma once
// The emulated station as a program runs it: the station file opened on a scaled clock,
// the platform it provides, and the virtual station itself for plugging and unplugging
// drives while the program watches. This is the emulator's public header for the front
// ends; the emulator includes nothing of them.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/stop_signal.h"

#include "platform/clock.h"
#include "platform/flavor.h"
#include "platform/platform.h"
#include "sim/station.h"
#include "sim/station_notifications.h"

namespace stampline::sim {

class SimulatedHost {
public:
    // The station of `station_file` (drives with UnplugAtMs / PlugAtMs are pulled and
    // plugged back at those station times, counted from here); its clock runs scaled by `time_scale` (a sleep of d
    // lasts d * scale). Empty with `error` filled when the file cannot be used.
    static std::unique_ptr<SimulatedHost> Open(const std::filesystem::path& station_file,
                                               std::optional<double> time_scale, std::string& error);
    ~SimulatedHost();
    SimulatedHost(const SimulatedHost&) = delete;
    SimulatedHost& operator=(const SimulatedHost&) = delete;

    Platform& platform() { return platform_; }
    bool legacy_boot_record() const { return station_->legacy_boot_record(); }
    VirtualStation& station() { return *station_; }
    ScaledClock& clock() { return clock_; }

private:
    explicit SimulatedHost(double scale);

    ScaledClock clock_;
    std::unique_ptr<VirtualStation> station_;
    std::unique_ptr<StationNotifications> notifications_;
    Platform platform_;
    // Pulls and plugs the drives whose station file gives times for it (UnplugAtMs,
    // PlugAtMs), on the station's clock; ends with the host.
    StoppableThread timeline_;
};

// Lays out the demo station in `folder` (drives of the program's kind: behind the bridge
// for the SATA program, the controller's own USB interface for the USB program); false
// with `error` filled on failure.
bool MakeDemoStation(const std::filesystem::path& folder, Flavor flavor, std::string& error);

}  // namespace stampline::sim
