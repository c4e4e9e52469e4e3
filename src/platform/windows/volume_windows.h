#pragma once
// Disk layout and raw volume access on Windows: disks and volumes opened by their device
// paths (\\.\PhysicalDriveN, the disk interface path, \\.\E:, a volume-GUID path), the
// disk I/O controls for geometry, partition information and the partition type, the
// file-system controls to lock, dismount and unlock a volume, and the first sector
// written followed by IOCTL_DISK_UPDATE_PROPERTIES so the new partition's volume appears.
#include <memory>

#include "platform/disk_layout.h"
#include "platform/volume.h"

namespace stampline::windows_platform {

std::unique_ptr<DiskLayout> MakeWindowsDiskLayout();
std::unique_ptr<VolumeAccess> MakeWindowsVolumeAccess();

}  // namespace stampline::windows_platform
