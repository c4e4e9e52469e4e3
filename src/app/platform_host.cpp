#include "app/platform_host.h"

#include <mutex>
#include <unordered_map>

#include "app/linux_volumes.h"
#include "platform/disk_layout.h"
#include "platform/linux/disk_layout_linux.h"
#include "platform/linux/linux_platform.h"

namespace stampline::app {

namespace {

class LinuxHost : public PlatformHost {
public:
    LinuxHost() : layout_(linux_platform::MakeLinuxDiskLayout()), volumes_(MakeLinuxVolumes()) {
        platform_ = linux_.platform();
        platform_.layout = layout_.get();
        platform_.volumes = volumes_.get();
    }
    Platform& platform() override { return platform_; }

private:
    linux_platform::LinuxPlatform linux_;
    std::unique_ptr<DiskLayout> layout_;
    VolumeAccessPtr volumes_;
    Platform platform_;
};

}  // namespace

std::unique_ptr<PlatformHost> MakeLinuxHost() { return std::make_unique<LinuxHost>(); }

std::unique_ptr<PlatformHost> MakeSimulatedHost(const std::filesystem::path&, std::optional<double>,
                                                std::string& error) {
    error = "the emulated station is not part of this build yet";
    return nullptr;
}

bool MakeDemoStation(const std::filesystem::path&, std::string& error) {
    error = "the emulated station is not part of this build yet";
    return false;
}

}  // namespace stampline::app
