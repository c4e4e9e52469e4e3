#pragma once
// Raw volume access on Linux. A volume is a partition's block device (/dev/sdb1): it is
// opened exclusively (O_EXCL: fails while mounted or held), its partition comes from
// sysfs, its type byte is changed in the parent disk's MBR, and dismounting flushes
// the kernel's cached blocks. A plain file is taken as a whole volume, held with an
// exclusive flock while open.
#include <memory>
#include <string>

#include "platform/volume.h"

namespace stampline::linux_platform {

// `sysfs_root` is where /sys is (tests may point it at a fixture tree).
std::unique_ptr<VolumeAccess> MakeLinuxVolumeAccess(std::string sysfs_root = "/sys");

}  // namespace stampline::linux_platform
