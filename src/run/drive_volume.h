#pragma once
// The search for a drive's volume after partitioning, kept apart from the format code.
#include <string>
#include <string_view>

#include "device/transport.h"
#include "platform/platform.h"
#include "platform/trace.h"

namespace stampline::run {

// One look for the volume on the disk at `device_path`; never the system's own volume.
bool FindDriveVolume(const Platform& platform, device::Transport& transport, Trace& trace,
                     std::string_view device_path, std::string& volume_path, char& drive_letter);

}  // namespace stampline::run
