/*
 * Answers the window's per-slot questions by asking the core. ErrorReportLines decodes a slot's
 * stored step report against download parameters made from the current settings and flash part.
 * ReadDeviceInformation builds a Transport and Controller of its own over the platform's SCSI
 * layer and clock, with a NullTrace, reads the drive at the slot's device path afresh, and fills
 * DetailTexts. IdentifyString turns ATA identification words into text.
 */
#include "app/gui/form_queries.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "device/commands.h"
#include "device/discovery.h"
#include "device/transport.h"
#include "steps/download_parameters.h"
#include "steps/error_reports.h"

namespace stampline::gui {

std::vector<std::string> ErrorReportLines(const run::MainForm& form, int slot) {
    // A slot outside 0..SlotCount-1 gives an empty list or empty texts, never a lookup in the port
    // table.
    if (slot < 0 || slot >= SlotCount) return {};
    const PortRecord record = form.ports().snapshot(slot);
    const auto& model = form.form();
    const settings::FlashPart none{};
    // If the settings' flash name matches no part, the null pointer falls back to a
    // default-constructed FlashPart for the parameters.
    const settings::FlashPart* part = model.flash.Part(model.flash.FindPart(model.ini.FlashName));
    const steps::DownloadParameters params = steps::MakeDownloadParameters(model.ini, part ? *part : none);
    const int code = static_cast<int>(record.Result);
    // Result codes 1 to ReportBufferCount each have a stored report, at index code-1; for example
    // code 3 reads buffer 2. Any other code is decoded with no report bytes.
    if (code < 1 || code > static_cast<int>(run::ReportBufferCount)) {
        return steps::DecodeStepReport(record.Result, {}, params);
    }
    const run::ReportBuffer report = form.ports().report(slot, static_cast<std::size_t>(code - 1));
    return steps::DecodeStepReport(record.Result,
                                   std::span<const std::uint8_t>(report.data(), steps::StoredReportSize), params);
}

std::string IdentifyString(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    // Each 16-bit word is stored low byte first, so the bytes are swapped in pairs: "ABCD" becomes
    // "BADC". An odd last byte is dropped, the text ends at the first NUL, and leading spaces are
    // removed.
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        text.push_back(static_cast<char>(bytes[i + 1]));
        text.push_back(static_cast<char>(bytes[i]));
    }
    const auto end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

DetailTexts ReadDeviceInformation(run::MainForm& form, const Platform& platform, Flavor flavor, int slot) {
    DetailTexts t;
    if (slot < 0 || slot >= SlotCount) return t;
    const PortRecord record = form.ports().snapshot(slot);
    const std::string& path = record.DevicePath;
    NullTrace trace;
    device::Transport transport(*platform.scsi, flavor, nullptr);
    device::Controller ctl(transport, *platform.clock, trace);
    std::array<std::uint8_t, 512> buffer{};
    bool ok = false;
    if (flavor == Flavor::Sata) {
        // Resets with arguments 0 and then 2 run before IDENTIFY DEVICE.
        ctl.ResetController(path, 0);
        ctl.ResetController(path, 2);
        ok = ctl.IdentifyDevice(path, buffer);
        if (ok) {
            // Byte offsets 20, 46 and 54 are ATA words 10, 23 and 27: serial number (20 bytes),
            // firmware revision (8) and model number (40).
            t.SN = IdentifyString(buffer.data() + 20, 20);
            t.FWVer = IdentifyString(buffer.data() + 46, 8);
            t.ModNum = IdentifyString(buffer.data() + 54, 40);
            t.loader_mode = t.ModNum.rfind("VT Loader 001", 0) == 0;
            char hex[40];
            // Words 60 and 61 are printed as a big-endian hex sector count. If they read
            // 0x0FFFFFFF, the 48-bit count in bytes 200 to 207 is used instead. Dividing by 2048
            // turns 512-byte sectors into MB: 0x00100000 sectors gives 1048576 / 2048 = 512 MB.
            std::snprintf(hex, sizeof hex, "0x%02X%02X%02X%02X", buffer[123], buffer[122], buffer[121], buffer[120]);
            if (std::string(hex) == "0x0FFFFFFF")
                std::snprintf(hex, sizeof hex, "0x%02X%02X%02X%02X%02X%02X%02X%02X", buffer[207], buffer[206],
                              buffer[205], buffer[204], buffer[203], buffer[202], buffer[201], buffer[200]);
            const unsigned long long sectors = std::strtoull(hex, nullptr, 16);
            t.Cap = std::to_string(sectors / 2048) + " MB";
        }
    } else {
        std::uint32_t transferred = 0;
        ok = ctl.Inquiry(path, 36, buffer, transferred);
        if (ok) {
            // INQUIRY bytes 8 to 31 hold the vendor and product fields; the 24 bytes are taken as
            // they are, trailing spaces included.
            t.ModNum.assign(reinterpret_cast<const char*>(buffer.data() + 8), 24);
            t.loader_mode = t.ModNum.rfind("Vantrel Flash CR Loader", 0) == 0;
            device::DeviceScanner scanner(platform, transport, trace);
            t.Cap = std::to_string(scanner.ReadListCapacity(path)) + " MB";
        }
    }
    // After a failed identification every field reads "Fail"; loader_mode stays false, so the
    // firmware information is still requested.
    if (!ok) t.SN = t.FWVer = t.ModNum = t.Cap = "Fail";
    if (!t.loader_mode) {
        buffer.fill(0);
        if (ctl.ReadFirmwareInfo(path, buffer)) {
            // At most 41 bytes are taken, cut at the first NUL.
            std::string info(reinterpret_cast<const char*>(buffer.data()), 41);
            const auto end = info.find('\0');
            if (end != std::string::npos) info.resize(end);
            t.FWInfo = info;
        } else {
            t.FWInfo = "Get FW Info fail!";
        }
    }
    return t;
}

}  // namespace stampline::gui
