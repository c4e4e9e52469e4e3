/*
 * Builds a SimulatedHost from a station file. It reads the file for the drives' UnplugAtMs and
 * PlugAtMs times, then opens the station on the host's scaled clock. When any times are set, it
 * starts a timeline thread that pulls and plugs those drives. It also publishes the station's
 * platform with the host's notification source filled in. The destructor ends the timeline and the
 * notifications in its body, before any member is destroyed.
 */
#include "sim/simulated_host.h"

#include <algorithm>
#include <vector>

#include "sim/demo_station.h"
#include "sim/station_file.h"

namespace stampline::sim {

SimulatedHost::SimulatedHost(double scale) : clock_(scale) {}

SimulatedHost::~SimulatedHost() {
    // The timeline and the notifications work on the station: they go first.
    timeline_ = StoppableThread();
    notifications_.reset();
}

std::unique_ptr<SimulatedHost> SimulatedHost::Open(const std::filesystem::path& station_file,
                                                   std::optional<double> time_scale, std::string& error) {
    std::unique_ptr<SimulatedHost> host(new SimulatedHost(time_scale.value_or(1.0)));
    auto config = LoadStationFile(station_file, error);
    if (!config) return nullptr;
    struct Step {
        std::chrono::milliseconds at;
        std::string drive;
        bool plug;
    };
    std::vector<Step> steps;
    for (const auto& d : config->drives) {
        if (d.unplug_at) steps.push_back({*d.unplug_at, d.drive.name, false});
        if (d.plug_at) steps.push_back({*d.plug_at, d.drive.name, true});
    }
    // A stable sort keeps file order for steps at the same time, so a drive with both times at 500
    // ms is pulled before it is plugged back.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    host->station_ = OpenStation(station_file, host->clock_, error);
    if (!host->station_) return nullptr;
    if (!steps.empty()) {
        const auto start = host->clock_.now();
        host->timeline_ = StoppableThread([station = host->station_.get(), clock = &host->clock_, steps,
                                        start](StopToken stop) {
            for (const auto& step : steps) {
                // Each wait is measured from `start`, not from the previous step, so a late step
                // does not delay later ones. A step already due runs at once, and a failed sleep
                // (a stop was requested) ends the thread.
                const auto wait = start + step.at - clock->now();
                if (wait.count() > 0 && !clock->sleep_for(wait, stop)) return;
                if (step.plug)
                    station->plug(step.drive);
                else
                    station->unplug(step.drive);
            }
        });
    }
    host->notifications_ = std::make_unique<StationNotifications>(*host->station_);
    host->platform_ = host->station_->platform();
    host->platform_.notifications = host->notifications_.get();
    return host;
}

bool MakeDemoStation(const std::filesystem::path& folder, Flavor flavor, std::string& error) {
    DemoOptions options;
    options.flavor = flavor;
    return BuildDemoStation(folder, options, error);
}

}  // namespace stampline::sim
