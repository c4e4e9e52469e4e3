#pragma once
// Small helpers for reading the sysfs tree (Linux only).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace stampline::linux_platform {

// The first line of a sysfs attribute, without the line break.
std::optional<std::string> ReadAttribute(const std::filesystem::path& file);
// An unsigned decimal (or, with base 16, hexadecimal) attribute.
std::optional<std::uint32_t> ReadNumber(const std::filesystem::path& file, int base = 10);
// "MAJ:MIN".
std::optional<std::pair<unsigned, unsigned>> ParseDevNumbers(const std::string& text);

// The instance identifier a USB device is known by on this station: its vendor and
// product and its place in the USB tree ("USB\VID_1E3D&PID_0001\1-3.2"), which is unique
// among present devices and stays the same while the device stays in its port.
std::string UsbInstanceIdOf(const std::filesystem::path& usb_device_dir);
// The device-instance handle of a USB device: bus number << 16 | device number.
std::uint32_t UsbHandleOf(const std::filesystem::path& usb_device_dir);

// True for sysfs USB device names "B-P[.P...]" (not root hubs, not interfaces).
bool IsUsbDeviceName(const std::string& name);
// True for USB interface names "B-P[.P...]:C.I".
bool IsUsbInterfaceName(const std::string& name);

}  // namespace stampline::linux_platform
