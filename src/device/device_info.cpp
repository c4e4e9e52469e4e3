/*
 * Reads one drive's self-description for the information dialog and decodes the raw answers.
 * ReadDeviceInformation chooses its path by the controller's flavor. The SATA path resets twice,
 * sends IDENTIFY, and decodes the serial, firmware, model and capacity with IdentifyString and
 * IdentifyCapacityMiB. The USB path takes the model from an INQUIRY reply and the capacity from
 * the scanner. Unless the model marks a loader, the same 512-byte buffer is then reused for the
 * firmware information text.
 */
#include "device/device_info.h"

#include <array>
#include <vector>

namespace stampline::device {

namespace {

constexpr std::string_view SataLoaderModel = "VT Loader 001";
constexpr std::string_view UsbLoaderModel = "Vantrel Flash CR Loader";

// Stops at the first zero byte, at max_chars or at the span's end, so an unterminated field still
// ends inside the buffer.
std::string CString(std::span<const std::uint8_t> bytes, std::size_t max_chars) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < max_chars && bytes[i] != 0; ++i)
        text.push_back(static_cast<char>(bytes[i]));
    return text;
}

}  // namespace

std::string IdentifyString(std::span<const std::uint8_t> field) {
    std::string swapped;
    // An odd final byte has no partner and is dropped; the bytes 'i','H' become "Hi".
    for (std::size_t i = 0; i + 1 < field.size(); i += 2) {
        swapped.push_back(static_cast<char>(field[i + 1]));
        swapped.push_back(static_cast<char>(field[i]));
    }
    if (const auto zero = swapped.find('\0'); zero != std::string::npos) swapped.resize(zero);
    const auto first = swapped.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : swapped.substr(first);
}

std::uint64_t IdentifyCapacityMiB(std::span<const std::uint8_t> identify) {
    if (identify.size() < 208) return 0;
    std::uint64_t sectors = 0;
    // Byte 120 ends up lowest: 00 00 10 00 at bytes 120..123 gives 0x00100000 = 1,048,576 sectors,
    // which is 512 MiB after the division by 2048.
    for (int b = 123; b >= 120; --b) sectors = (sectors << 8) | identify[static_cast<std::size_t>(b)];
    if (sectors == 0x0FFFFFFF) {
        sectors = 0;
        for (int b = 207; b >= 200; --b) sectors = (sectors << 8) | identify[static_cast<std::size_t>(b)];
    }
    return sectors / 2048;
}

DeviceInformation ReadDeviceInformation(Controller& ctl, DeviceScanner& scanner, std::string_view path) {
    tracef(ctl.trace(), "FormShow\n");
    DeviceInformation info;
    std::vector<std::uint8_t> buffer(512);
    bool ok = false;
    if (ctl.flavor() == Flavor::Sata) {
        // The resets are sent whatever their outcome.
        ctl.ResetController(path, 0);
        ctl.ResetController(path, 2);
        ok = ctl.IdentifyDevice(path, buffer);
        if (ok) {
            const std::span<const std::uint8_t> id(buffer);
            info.SNEdit = IdentifyString(id.subspan(20, 20));
            info.FWVerEdit = IdentifyString(id.subspan(46, 8));
            info.ModNumEdit = IdentifyString(id.subspan(54, 40));
            info.loader = info.ModNumEdit.starts_with(SataLoaderModel);
            info.CapEdit = std::to_string(IdentifyCapacityMiB(id)) + " MB";
        }
    } else {
        std::uint32_t transferred = 0;
        ok = ctl.Inquiry(path, 36, buffer, transferred);
        if (ok) {
            info.ModNumEdit = CString(std::span<const std::uint8_t>(buffer).subspan(8, 24), 24);
            info.loader = info.ModNumEdit.starts_with(UsbLoaderModel);
            info.CapEdit = std::to_string(scanner.ReadListCapacity(path)) + " MB";
        }
    }
    // A failed identification or inquiry marks all four boxes, including the serial and firmware
    // boxes that the USB path never fills.
    if (!ok) info.SNEdit = info.FWVerEdit = info.ModNumEdit = info.CapEdit = "Fail";

    if (!info.loader) {
        // Cleared so that leftover identification bytes cannot run on into the firmware text when
        // the reply fills less of the buffer.
        std::fill(buffer.begin(), buffer.end(), 0);
        info.FWInfoEdit = ctl.ReadFirmwareInfo(path, buffer) ? CString(buffer, FirmwareInfoMaxChars)
                                                             : FirmwareInfoFailText;
    }
    return info;
}

}  // namespace stampline::device
