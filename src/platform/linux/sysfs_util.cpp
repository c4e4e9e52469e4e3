/*
 * Parses sysfs attribute text and USB device names into the values the USB and disk enumerators
 * use. ReadAttribute takes a file's first line and trims trailing spaces and carriage returns.
 * ReadNumber builds on it to parse decimal or hexadecimal values that fit in 32 bits.
 * UsbInstanceIdOf and UsbHandleOf read a device directory's attributes through ReadNumber and use
 * zero for any attribute that is missing. ParsePortPath is the scanner shared by IsUsbDeviceName
 * and IsUsbInterfaceName.
 */
#include "platform/linux/sysfs_util.h"

#include <cstdio>
#include <fstream>

namespace stampline::linux_platform {

std::optional<std::string> ReadAttribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    // A missing file and an empty file both give nullopt. Only trailing spaces and carriage
    // returns are stripped; leading whitespace stays.
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::optional<std::uint32_t> ReadNumber(const std::filesystem::path& file, int base) {
    const auto text = ReadAttribute(file);
    if (!text || text->empty()) return std::nullopt;
    // The value is kept in 64 bits so the check below catches a result past 32 bits after each
    // digit, before it can wrap. For example, "4294967296" fails on its last digit.
    std::uint64_t value = 0;
    // A '.' ends a decimal number, so "480.0" reads as 480. Any other character, including a sign
    // or a "0x" prefix, makes the whole value nullopt.
    for (char c : *text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c == '.' && base == 10)
            break;  // "480.0" style speeds
        else
            return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::pair<unsigned, unsigned>> ParseDevNumbers(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return std::nullopt;
    unsigned numbers[2] = {0, 0};
    const std::string parts[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int i = 0; i < 2; ++i) {
        // At most seven digits per part keeps each number below ten million, so the unsigned
        // accumulation cannot overflow.
        if (parts[i].size() > 7) return std::nullopt;
        for (char c : parts[i]) {
            if (c < '0' || c > '9') return std::nullopt;
            numbers[i] = numbers[i] * 10 + static_cast<unsigned>(c - '0');
        }
    }
    return std::pair{numbers[0], numbers[1]};
}

std::string UsbInstanceIdOf(const std::filesystem::path& usb_device_dir) {
    const auto vendor = ReadNumber(usb_device_dir / "idVendor", 16).value_or(0);
    const auto product = ReadNumber(usb_device_dir / "idProduct", 16).value_or(0);
    char prefix[32];
    // A missing vendor or product id becomes 0000, and the mask keeps each id to four hex digits.
    // For example, vendor 0x0781, product 0x5567 and directory 2-1 give
    // "USB\VID_0781&PID_5567\2-1".
    std::snprintf(prefix, sizeof prefix, "USB\\VID_%04X&PID_%04X\\", vendor & 0xFFFF, product & 0xFFFF);
    return prefix + usb_device_dir.filename().string();
}

std::uint32_t UsbHandleOf(const std::filesystem::path& usb_device_dir) {
    const auto bus = ReadNumber(usb_device_dir / "busnum").value_or(0);
    const auto device = ReadNumber(usb_device_dir / "devnum").value_or(0);
    // Bus 2 and device 5 give 0x00020005; a missing attribute counts as zero.
    return ((bus & 0xFFFF) << 16) | (device & 0xFFFF);
}

namespace {

// "B-P[.P...]" from `at`; returns the position after it, or npos.
std::size_t ParsePortPath(const std::string& name) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
        return i > start;
    };
    // Tracing "1-3.2": digits take "1", the '-' is consumed, digits take "3", then the '.' and "2"
    // follow, and 5 is returned. "usb1" fails at once because it does not start with a digit.
    if (!digits() || i >= name.size() || name[i] != '-') return std::string::npos;
    ++i;
    if (!digits()) return std::string::npos;
    while (i < name.size() && name[i] == '.') {
        ++i;
        if (!digits()) return std::string::npos;
    }
    return i;
}

}  // namespace

bool IsUsbDeviceName(const std::string& name) { return ParsePortPath(name) == name.size(); }

bool IsUsbInterfaceName(const std::string& name) {
    std::size_t i = ParsePortPath(name);
    // After the port path, an interface name needs ':' and then two digit groups joined by exactly
    // one dot, as in "1-3.2:1.0". A second dot fails the digit check.
    if (i == std::string::npos || i >= name.size() || name[i] != ':') return false;
    const auto rest = name.substr(i + 1);
    const auto dot = rest.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= rest.size()) return false;
    for (std::size_t k = 0; k < rest.size(); ++k)
        if (k != dot && (rest[k] < '0' || rest[k] > '9')) return false;
    return true;
}

}  // namespace stampline::linux_platform
