/*
 * Builds a one-off DeviceScanner and passes its drive-letter lookup through. The result and both
 * outputs come straight from FindDriveLetter.
 */
#include "run/drive_volume.h"

#include "device/discovery.h"

namespace stampline::run {

bool FindDriveVolume(const Platform& platform, device::Transport& transport, Trace& trace,
                     std::string_view device_path, std::string& volume_path, char& drive_letter) {
    device::DeviceScanner scanner(platform, transport, trace);
    return scanner.FindDriveLetter(device_path, volume_path, drive_letter);
}

}  // namespace stampline::run
