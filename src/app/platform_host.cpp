#include "app/platform_host.h"

#include "platform/disk_layout.h"
#include "platform/linux/disk_layout_linux.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/volume_linux.h"
#include "platform/volume.h"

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

}  // namespace stampline::app
