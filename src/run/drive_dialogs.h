#pragma once
// The texts of the dialogs opened from the result list. Each names the drive it is about
// (port and serial number) in its title, and "Copy" puts the whole text, that name first,
// on the clipboard, so an operator can pass a report on without retyping it.
#include <string>
#include <string_view>
#include <vector>

#include "device/device_info.h"

namespace stampline::run {

inline constexpr const char* kErrorFormTitle = "Error";
inline constexpr const char* kDetailFormTitle = "Vantrel M.P. Tool Manual Setting";
inline constexpr const char* kDialogCopyCaption = "Copy";
inline constexpr const char* kDialogCloseCaption = "Close";

// "Port 3, S/N 000000001234", or "Port 3" while the drive has no serial number. `slot` is
// 0..11.
std::string DriveName(int slot, std::string_view serial);

// The serial number the device information dialog names: the one the run handed out,
// else the one the drive reports.
std::string_view DetailSerial(std::string_view run_serial, const device::DeviceInformation& info);

// "Error - Port 3, S/N 000000001234".
std::string ErrorFormCaption(int slot, std::string_view serial);
// "Vantrel M.P. Tool Manual Setting - Port 3, S/N 000000001234".
std::string DetailFormCaption(int slot, std::string_view serial);

// What "Copy" puts on the clipboard, lines ended by "\n": the drive's name, then the
// report lines; or the drive's name, then "caption: value" for each box the dialog shows.
std::string ErrorReportText(int slot, std::string_view serial, const std::vector<std::string>& lines);
std::string DeviceInformationText(int slot, std::string_view serial, const device::DeviceInformation& info);

}  // namespace stampline::run
