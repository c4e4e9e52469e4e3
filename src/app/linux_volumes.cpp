/*
 * Hands out the Linux volume access behind a pointer whose deleter is defined here.
 */
#include "app/linux_volumes.h"

#include "platform/linux/volume_linux.h"
#include "platform/volume.h"

namespace stampline::app {

void VolumeAccessDeleter::operator()(VolumeAccess* volumes) const { delete volumes; }

VolumeAccessPtr MakeLinuxVolumes() { return VolumeAccessPtr(linux_platform::MakeLinuxVolumeAccess().release()); }

}  // namespace stampline::app
