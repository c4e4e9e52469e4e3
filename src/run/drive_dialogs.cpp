/*
 * Builds the titles and "Copy" texts of the result list's dialogs. Each one starts with DriveName,
 * so the port and serial number read the same way everywhere. DetailSerial chooses which serial
 * the device dialog names.
 */
#include "run/drive_dialogs.h"

namespace stampline::run {

std::string DriveName(int slot, std::string_view serial) {
    // The slot is counted from zero but shown from one: slot 2 gives "Port 3".
    std::string name = "Port " + std::to_string(slot + 1);
    if (!serial.empty()) name += ", S/N " + std::string(serial);
    return name;
}

std::string_view DetailSerial(std::string_view run_serial, const device::DeviceInformation& info) {
    // A serial handed out by the run wins over the one the drive reports.
    if (!run_serial.empty()) return run_serial;
    // A box that says the read failed names no serial number.
    if (info.SNEdit == "Fail") return {};
    return info.SNEdit;
}

std::string ErrorFormCaption(int slot, std::string_view serial) {
    return std::string(kErrorFormTitle) + " - " + DriveName(slot, serial);
}

std::string DetailFormCaption(int slot, std::string_view serial) {
    return std::string(kDetailFormTitle) + " - " + DriveName(slot, serial);
}

std::string ErrorReportText(int slot, std::string_view serial, const std::vector<std::string>& lines) {
    std::string text = DriveName(slot, serial) + "\n";
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::string DeviceInformationText(int slot, std::string_view serial, const device::DeviceInformation& info) {
    std::string text = DriveName(slot, serial) + "\n";
    // A drive in loader mode shows the notice in place of the firmware line. The other four boxes
    // follow either way.
    if (info.loader) text += std::string(device::LoaderNotice) + "\n";
    else text += "F/W Info.: " + info.FWInfoEdit + "\n";
    text += "Model Num.: " + info.ModNumEdit + "\n";
    text += "F/W Ver.: " + info.FWVerEdit + "\n";
    text += "Serial Num.: " + info.SNEdit + "\n";
    text += "Capacity: " + info.CapEdit + "\n";
    return text;
}

}  // namespace stampline::run
