#pragma once
// Raw volume access of the Linux station, kept in its own unit: its interface header and
// the disk enumerator's both name a Volume type, so no unit includes both.
#include <memory>

#include "platform/platform.h"

namespace stampline::app {

struct VolumeAccessDeleter {
    void operator()(VolumeAccess* volumes) const;
};
using VolumeAccessPtr = std::unique_ptr<VolumeAccess, VolumeAccessDeleter>;

VolumeAccessPtr MakeLinuxVolumes();

}  // namespace stampline::app
