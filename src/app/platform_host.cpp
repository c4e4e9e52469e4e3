#include "app/platform_host.h"

#include "platform/disk_layout.h"
#include "platform/linux/disk_layout_linux.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/volume_linux.h"
#include "platform/volume.h"
#include "sim/demo_station.h"
#include "sim/station_file.h"

namespace stampline::app {

namespace {

class LinuxHost : public PlatformHost {
public:
    LinuxHost()
        : layout_(linux_platform::MakeLinuxDiskLayout()), volumes_(linux_platform::MakeLinuxVolumeAccess()) {
        platform_ = linux_.platform();
        platform_.layout = layout_.get();
        platform_.volumes = volumes_.get();
    }
    Platform& platform() override { return platform_; }

private:
    linux_platform::LinuxPlatform linux_;
    std::unique_ptr<DiskLayout> layout_;
    std::unique_ptr<VolumeAccess> volumes_;
    Platform platform_;
};

}  // namespace

std::unique_ptr<PlatformHost> MakeLinuxHost() { return std::make_unique<LinuxHost>(); }

namespace {

class SimulatedHost : public PlatformHost {
public:
    explicit SimulatedHost(double scale) : clock_(scale) {}
    bool open(const std::filesystem::path& station_file, std::string& error) {
        station_ = sim::OpenStation(station_file, clock_, error);
        if (!station_) return false;
        platform_ = station_->platform();
        return true;
    }
    Platform& platform() override { return platform_; }
    bool legacy_boot_record() const override { return station_->legacy_boot_record(); }

private:
    ScaledClock clock_;
    std::unique_ptr<sim::VirtualStation> station_;
    Platform platform_;
};

}  // namespace

std::unique_ptr<PlatformHost> MakeSimulatedHost(const std::filesystem::path& station_file,
                                                std::optional<double> time_scale, std::string& error) {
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
