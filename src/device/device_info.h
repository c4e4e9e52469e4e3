#pragma once
// What one drive says about itself, as the device information dialog shows it: model
// number, firmware version, serial number, capacity, and the firmware information text
// or the loader notice. Each call reads the drive afresh; the SATA flavor resets the
// controller twice first.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/commands.h"
#include "device/discovery.h"

namespace stampline::device {

inline constexpr const char* LoaderNotice = "Loader Mode! ";
inline constexpr const char* FirmwareInfoFailText = "Get FW Info fail!";
inline constexpr std::size_t FirmwareInfoMaxChars = 41;

// The dialog's boxes. When `loader` is set the notice (LoaderNotice) stands where the
// firmware information box would be, and FWInfoEdit stays empty.
struct DeviceInformation {
    std::string ModNumEdit, FWVerEdit, SNEdit, CapEdit;
    std::string FWInfoEdit;
    bool loader = false;
};

// An identification text field: the two bytes of every 16-bit word swapped, leading
// spaces dropped, ended at the field's end or its first zero byte (trailing spaces stay).
std::string IdentifyString(std::span<const std::uint8_t> field);

// Capacity in MiB from 512 bytes of identification data: words 60-61, or words 100-103
// when 60-61 hold 0x0FFFFFFF, divided by 2048. Computed in 64 bits, so drives of 1 TiB
// and more show their true size.
std::uint64_t IdentifyCapacityMiB(std::span<const std::uint8_t> identify);

// Reads the information of the drive at `path` (the SATA flavor: two resets, IDENTIFY,
// firmware information; the USB flavor: INQUIRY, the list capacity, firmware information).
DeviceInformation ReadDeviceInformation(Controller& ctl, DeviceScanner& scanner, std::string_view path);

}  // namespace stampline::device
