#pragma once
// The run-wide flash configuration and firmware switches (DownloadParameters), the rule
// that turns the switches into the two feature-flag bytes, and the bundle of everything a
// step needs besides its drive (RunParameters).
//
// DownloadParameters is filled once at START and then only read by the workers. The
// feature rule forces a few switches (interleave by bank count, scramble by flash type,
// no remap on 0x2A89, no Attr14 with scramble); ApplyFeatureRule stores the forced values
// back and is meant to run once at START, while every record builder applies the same
// rule to its own copy, so the bytes sent never depend on whether that happened.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/commands.h"
#include "settings/flash_list.h"
#include "settings/image_stamps.h"
#include "settings/settings_record.h"

namespace stampline::steps {

// The 64 KiB buffer each port worker hands to every step; a failing step leaves its
// report at its start.
using WorkBuffer = std::span<std::uint8_t>;
inline constexpr std::size_t WorkBufferSize = 65536;

inline constexpr std::size_t EncryptionStringSize = 24;

struct DownloadParameters {
    std::uint32_t TypeCode = 0;  // 16 bits used
    std::uint8_t Channel = 0;
    std::uint8_t Bank = 0;
    std::uint8_t CeCount = 0;
    std::uint32_t VID = 0;
    std::uint32_t PID = 0;
    std::uint8_t EccMode = 1;  // part Attr7, 0 stored as 1; 2 selects the BCH 15 thresholds
    std::uint8_t DefPercentage = 0;
    std::uint8_t ResPercentage = 0;
    std::uint8_t DrvCurrent = 0;  // 0..3 = 2, 4, 6, 8 mA
    std::uint8_t Bch8ReadErrorThreshold = 0;
    std::uint8_t Bch15ReadErrorThreshold = 0;
    std::uint8_t Bch8EccErrorCopyThreshold = 0;
    std::uint8_t Bch15EccErrorCopyThreshold = 0;
    std::uint8_t WearLevelFrequency = 0;
    std::uint8_t Attr8 = 0;
    std::uint8_t SmartEnable = 0;
    std::uint8_t SecurityEnable = 0;
    std::uint8_t SlumberEnable = 0;
    std::uint8_t InterleaveEnable = 0;
    std::uint8_t ScrambleEnable = 0;
    std::uint8_t RemapEnable = 0;
    std::uint8_t ParallelMemEnable = 0;
    std::uint8_t Attr14 = 0;
    std::uint8_t SecurityEraseEnable = 0;
    std::uint8_t UsbLedP14 = 0;
    std::uint8_t UsbRemovable = 0;
    std::array<std::uint8_t, 5> FlashId{};
    std::string FirmwareVer;       // SATA field of 8 characters
    std::string ModelNum;          // SATA field of 40, USB field of 24 characters
    std::string ManufName;         // USB field of 16 characters
    std::string ProductName;       // USB field of 24 characters
    std::string EncryptionString;  // sent as 24 bytes: the text, zero bytes after it
    int ImageCount = 1;            // 1 or 2 firmware images
    std::filesystem::path FirstImage;
    std::filesystem::path SecondImage;

    bool operator==(const DownloadParameters&) const = default;
};

// Everything a step needs besides the controller, the drive and the work buffer. Fixed for
// the whole run; the workers only read it.
struct RunParameters {
    DownloadParameters download;
    device::ChipEnableMap chip_enable_map{};
    settings::ImageStamps stamps;
    std::filesystem::path home;  // the folder holding "GDP.bin" and "satatest.bin"

    std::filesystem::path TestImagePath() const { return home / settings::kTestImageFile; }
    std::filesystem::path SataTestImagePath() const { return home / settings::kSataTestImageFile; }
};

// Stores the forced switch values into `p` (idempotent).
void ApplyFeatureRule(DownloadParameters& p);
// Bits 0..7: Smart, Security, Slumber, Interleave, Scramble, Remap, ParallelMem, Attr14,
// after the rule (computed on a copy).
std::uint8_t FeatureFlags(const DownloadParameters& p);
// Bit 0 SecurityEraseEnable, bit 1 UsbLedP14.
std::uint8_t FeatureFlags2(const DownloadParameters& p);

// 24 bytes: byte k = 0x20 + k * step (mod 256), step 8 when the low three bits of the type
// code are 0, else 16.
std::array<std::uint8_t, 24> PageSeries(std::uint32_t type_code);

// The chip numbers of the flash test: for each group of CeCount positions the numbers
// base .. base + CeCount - 1, base growing by 4 per group, until `bank` positions are
// filled (at most 8); the rest 0. A CeCount of 0 counts as 1.
device::ChipEnableMap BuildChipEnableMap(int bank, int ce_count);

// "0x" + text as an INI integer (VID and PID); nullopt when the text is no hexadecimal number.
std::optional<std::uint32_t> ParseHexId(std::string_view text);

// Fills the parameters from the settings record and the selected flash part, as START does.
// VID/PID texts that are no hexadecimal number give 0. The image paths and count are left
// for the caller (they depend on the "Bin File" boxes).
DownloadParameters MakeDownloadParameters(const settings::IniState& ini, const settings::FlashPart& part);

}  // namespace stampline::steps
