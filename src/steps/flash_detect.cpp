/*
 * Identifies the flash part on a drive and stores it in the settings. DetectFlash runs the test
 * program with drive current 2 and bank 0, then reads and parses the identification block. It
 * looks up the ID and chip-enable count in the flash tables, which also yields the vendor and the
 * position within that vendor. SaveDetectedFlash then writes the part name, channel, bank and
 * derived drive current to the FlashSetting section.
 */
#include "steps/flash_detect.h"

#include <algorithm>

#include "settings/ini_file.h"
#include "settings/settings_record.h"
#include "steps/test_program.h"

namespace stampline::steps {

FlashIdentification ParseFlashIdentification(std::span<const std::uint8_t> block) {
    FlashIdentification f;
    // Fewer than 10 bytes gives a default FlashIdentification. Bytes 5 and 6 are never read.
    if (block.size() < 10) return f;
    std::copy_n(block.begin(), 5, f.id.begin());
    f.channels = block[7];
    f.banks = block[8];
    f.chip_enables = block[9];
    return f;
}

bool ReadFlashIdentification(device::Controller& ctl, std::string_view path, const RunParameters& run,
                             WorkBuffer buffer) {
    // One buffer carries first the program image and then the identification block, so it must
    // hold the larger of the two.
    if (buffer.size() < std::max(FlashIdentificationSize, ProgramImageSize)) return false;
    if (!RunTestProgram(ctl, path, run, buffer).ok) return false;
    return ctl.ReadProgramData(path, device::ProgramData::FlashIdentification, 0, 0,
                               buffer.first(FlashIdentificationSize));
}

std::uint8_t DetectedDriveCurrent(std::uint8_t banks, std::uint8_t chip_enables) {
    // One bank gives 1; two banks, or four banks with two chip enables, give 2; everything else
    // gives 3.
    if (banks == 1) return 1;
    if (banks == 2 || (banks == 4 && chip_enables == 2)) return 2;
    return 3;
}

std::optional<DetectedFlash> MatchDetectedFlash(const settings::FlashTables& tables, const FlashIdentification& found) {
    const auto& parts = tables.FlashParts;
    const auto it = std::find_if(parts.begin(), parts.end(), [&](const settings::FlashPart& part) {
        // The first part with the same ID and chip-enable count wins, so duplicate entries later
        // in the table are never chosen.
        return part.FlashId == found.id && part.CeCount == found.chip_enables;
    });
    if (it == parts.end()) return std::nullopt;
    DetectedFlash d;
    d.part = static_cast<int>(it - parts.begin());
    // The first vendor whose first part lies beyond the part, less one; else the last vendor.
    const int vendors = tables.VendorCount();
    d.vendor = vendors > 0 ? vendors - 1 : 0;
    for (int j = 0; j < vendors && j < static_cast<int>(tables.VendorStart.size()); ++j) {
        if (tables.VendorStart[static_cast<std::size_t>(j)] > d.part) {
            d.vendor = std::max(j - 1, 0);
            break;
        }
    }
    // Example: with VendorStart {0, 5, 9} and part 7, index 2 is the first start past 7, so the
    // vendor is 1 and the position is 7 - 5 = 2.
    d.code_position = d.part - tables.VendorStart[static_cast<std::size_t>(d.vendor)];
    d.FlashName = it->PartNumber;
    d.Channel = found.channels;
    d.Bank = found.banks;
    d.DrvCurrent = DetectedDriveCurrent(found.banks, found.chip_enables);
    return d;
}

std::optional<DetectedFlash> DetectFlash(device::Controller& ctl, std::string_view path, RunParameters run,
                                         WorkBuffer buffer, const settings::FlashTables& tables) {
    // `run` is a copy, so these overrides never reach the caller's parameters.
    run.download.DrvCurrent = 2;
    run.download.Bank = 0;
    if (!ReadFlashIdentification(ctl, path, run, buffer)) return std::nullopt;
    return MatchDetectedFlash(tables, ParseFlashIdentification(buffer.first(FlashIdentificationSize)));
}

bool SaveDetectedFlash(const std::filesystem::path& home, std::string_view file_name, const DetectedFlash& found,
                       std::string* error) {
    settings::IniFile ini(settings::ResolveInHome(home, file_name));
    const bool ok = ini.WriteStrings({{"FlashSetting", "FlashName", found.FlashName},
                                      {"FlashSetting", "Channel", std::to_string(found.Channel)},
                                      {"FlashSetting", "Bank", std::to_string(found.Bank)},
                                      {"FlashSetting", "DrvCurrent", std::to_string(found.DrvCurrent)}});
    // The error text is set only on failure, and only when a pointer is given.
    if (!ok && error) *error = ini.error();
    return ok;
}

}  // namespace stampline::steps
