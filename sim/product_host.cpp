// The emulated station behind the programs' --simulate option and the demo station they
// lay out: the product declares these in app/platform_host.h and never includes sim/.
#include "app/platform_host.h"
#include "sim/demo_station.h"
#include "sim/station_file.h"

namespace stampline::app {

namespace {

// Declares clock_ before station_, so clock_ is built first and destroyed last; the station opened
// with it can use it for its whole life.
class SimulatedHost : public PlatformHost {
public:
    explicit SimulatedHost(double scale) : clock_(scale) {}
    bool open(const std::filesystem::path& station_file, std::string& error) {
        station_ = sim::OpenStation(station_file, clock_, error);
        if (!station_) return false;
        // Stores the station's platform in platform_, which platform() returns.
        platform_ = station_->platform();
        return true;
    }
    Platform& platform() override { return platform_; }
    // Uses station_ directly, so this needs a successful open(); MakeSimulatedHost returns nullptr
    // instead of a host whose open failed.
    bool legacy_boot_record() const override { return station_->legacy_boot_record(); }
    sim::VirtualStation* station() override { return station_.get(); }

private:
    ScaledClock clock_;
    std::unique_ptr<sim::VirtualStation> station_;
    Platform platform_;
};

}  // namespace

std::unique_ptr<PlatformHost> MakeSimulatedHost(const std::filesystem::path& station_file,
                                                std::optional<double> time_scale, std::string& error) {
    // Without a time scale the clock runs at 1.0.
    auto host = std::make_unique<SimulatedHost>(time_scale.value_or(1.0));
    if (!host->open(station_file, error)) return nullptr;
    return host;
}

bool MakeDemoStation(const std::filesystem::path& folder, Flavor flavor, std::string& error) {
    sim::DemoOptions options;
    options.flavor = flavor;
    return sim::BuildDemoStation(folder, options, error);
}

}  // namespace stampline::app
