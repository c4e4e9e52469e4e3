#include "app/platform_host.h"

#include "platform/disk_layout.h"
#include "platform/linux/disk_layout_linux.h"
#include "platform/linux/flock_home_lock.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/udev_notifications.h"
#include "platform/linux/volume_linux.h"
#include "platform/volume.h"
#include "sim/simulated_host.h"

namespace stampline::app {

namespace {

class LinuxHost : public PlatformHost {
public:
    LinuxHost()
        : layout_(linux_platform::MakeLinuxDiskLayout()), volumes_(linux_platform::MakeLinuxVolumeAccess()) {
        platform_ = linux_.platform();
        platform_.layout = layout_.get();
        platform_.volumes = volumes_.get();
        platform_.notifications = &notifications_;
    }
    Platform& platform() override { return platform_; }

private:
    linux_platform::LinuxPlatform linux_;
    std::unique_ptr<DiskLayout> layout_;
    std::unique_ptr<VolumeAccess> volumes_;
    linux_platform::UdevNotifications notifications_;
    Platform platform_;
};

class SimulatedHost : public PlatformHost {
public:
    explicit SimulatedHost(std::unique_ptr<sim::SimulatedHost> host) : host_(std::move(host)) {
        // The drives are emulated, the home folder is not: another process may use it too.
        host_->platform().home_locks = &home_locks_;
    }
    Platform& platform() override { return host_->platform(); }
    bool legacy_boot_record() const override { return host_->legacy_boot_record(); }
    sim::VirtualStation* station() override { return &host_->station(); }

private:
    std::unique_ptr<sim::SimulatedHost> host_;
    linux_platform::FlockHomeLocks home_locks_;
};

}  // namespace

std::unique_ptr<PlatformHost> MakeLinuxHost() { return std::make_unique<LinuxHost>(); }

std::unique_ptr<PlatformHost> MakeSimulatedHost(const std::filesystem::path& station_file,
                                                std::optional<double> time_scale, std::string& error) {
    auto host = sim::SimulatedHost::Open(station_file, time_scale, error);
    if (!host) return nullptr;
    return std::make_unique<SimulatedHost>(std::move(host));
}

}  // namespace stampline::app
