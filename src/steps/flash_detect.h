#pragma once
// Asking a connected drive which flash it carries: "GDP.bin" reads the flash ID and the
// module layout, the part list gives the matching part, and the four detected values are
// stored in the station's settings file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/commands.h"
#include "settings/flash_list.h"
#include "steps/download_parameters.h"

namespace stampline::steps {

inline constexpr std::size_t FlashIdentificationSize = 512;

// What the module reports: ID bytes 0-4, channels (byte 7), banks (byte 8), chip enables
// per package (byte 9).
struct FlashIdentification {
    std::array<std::uint8_t, 5> id{};
    std::uint8_t channels = 0;
    std::uint8_t banks = 0;
    std::uint8_t chip_enables = 0;
};
FlashIdentification ParseFlashIdentification(std::span<const std::uint8_t> block);

// Loads "GDP.bin" with the parameters as given (the detection loads it with drive current
// code 2 and bank count 0) and reads the identification block into the buffer.
bool ReadFlashIdentification(device::Controller& ctl, std::string_view path, const RunParameters& run,
                             WorkBuffer buffer);

// 1 for one bank; 2 for two banks, or four banks with two chip enables; otherwise 3.
std::uint8_t DetectedDriveCurrent(std::uint8_t banks, std::uint8_t chip_enables);

struct DetectedFlash {
    int part = 0;    // index in the part list
    int vendor = 0;  // vendor whose range holds the part
    int code_position = 0;  // position of the part within its vendor
    std::string FlashName;
    std::int32_t Channel = 0;
    std::int32_t Bank = 0;
    std::int32_t DrvCurrent = 0;
};
// The first part, in list order, whose ID and chip-enable count match; nullopt when none.
std::optional<DetectedFlash> MatchDetectedFlash(const settings::FlashTables& tables, const FlashIdentification& found);

// The whole detection on one drive: load with drive current 2 and bank 0, read, match.
std::optional<DetectedFlash> DetectFlash(device::Controller& ctl, std::string_view path, RunParameters run,
                                         WorkBuffer buffer, const settings::FlashTables& tables);

// Writes "FlashName", "Channel", "Bank" and "DrvCurrent" of section "FlashSetting" into
// `file_name` (an absolute path, or a name in `home`) and touches no other key. False when
// the file cannot be written.
// The four keys go in with one replacement of the file (all or none); a failure leaves
// "Unable to write to <path>: <reason>" in `error`.
bool SaveDetectedFlash(const std::filesystem::path& home, std::string_view file_name, const DetectedFlash& found,
                       std::string* error = nullptr);

}  // namespace stampline::steps
