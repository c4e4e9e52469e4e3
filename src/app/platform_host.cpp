/*
 * Puts either the system platform or an emulated station behind PlatformHost. SystemHost opens the
 * system platform when constructed and forwards platform(). SimulatedHost forwards the emulated
 * host's platform, boot-record variant and virtual station. It also attaches home-folder locks
 * opened from the system.
 */
#include "app/platform_host.h"

#include "platform/system_platform.h"
#include "sim/simulated_host.h"

namespace stampline::app {

namespace {

class SystemHost : public PlatformHost {
public:
    SystemHost() : system_(OpenSystemPlatform()) {}
    Platform& platform() override { return system_->platform(); }

private:
    std::unique_ptr<SystemPlatform> system_;
};

class SimulatedHost : public PlatformHost {
public:
    explicit SimulatedHost(std::unique_ptr<sim::SimulatedHost> host) : host_(std::move(host)) {
        // The drives are emulated, the home folder is not: another process may use it too.
        host_->platform().home_locks = home_locks_.get();
    }
    Platform& platform() override { return host_->platform(); }
    bool legacy_boot_record() const override { return host_->legacy_boot_record(); }
    sim::VirtualStation* station() override { return &host_->station(); }

private:
    std::unique_ptr<sim::SimulatedHost> host_;
    std::unique_ptr<HomeLocks> home_locks_ = OpenSystemHomeLocks();
};

}  // namespace

std::unique_ptr<PlatformHost> MakeSystemHost() { return std::make_unique<SystemHost>(); }

std::unique_ptr<PlatformHost> MakeSimulatedHost(const std::filesystem::path& station_file,
                                                std::optional<double> time_scale, std::string& error) {
    auto host = sim::SimulatedHost::Open(station_file, time_scale, error);
    // An unusable station file gives null, with error filled in by Open.
    if (!host) return nullptr;
    return std::make_unique<SimulatedHost>(std::move(host));
}

}  // namespace stampline::app
