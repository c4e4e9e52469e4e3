#pragma once
// SCSI pass-through on Linux through libsgutils2's portable pass-through interface:
// one object per request, the device opened for the request and closed after it.
#include <filesystem>

#include "platform/scsi.h"

namespace stampline::linux_platform {

class LinuxScsiPassThrough : public ScsiPassThrough {
public:
    // `sysfs` is where block devices' numbers and partitions are looked up.
    explicit LinuxScsiPassThrough(std::filesystem::path sysfs = "/sys");

    // Thread-safe: nothing is shared between calls.
    PassThroughReply execute(const PassThroughRequest& request) override;
    // Block devices only: device type 7 (a disk), the whole disk's device number
    // (major << 20 | minor) and the partition number (0 for the disk itself).
    std::optional<DeviceNumber> device_number(std::string_view path) override;

private:
    std::filesystem::path sysfs_;
};

}  // namespace stampline::linux_platform
