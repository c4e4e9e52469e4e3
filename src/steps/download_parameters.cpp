/*
 * Builds the run's DownloadParameters from the INI state and the chosen flash part, and derives
 * the bytes sent to the drive from them. ApplyFeatureRule forces some switches, and FeatureFlags
 * runs that rule on a copy before packing the eight switches into bits. PageSeries and
 * BuildChipEnableMap compute fixed tables from the type code and the bank and CE counts.
 */
#include "steps/download_parameters.h"

#include <string>

#include "settings/ini_file.h"

namespace stampline::steps {

void ApplyFeatureRule(DownloadParameters& p) {
    // Bank 2 keeps the configured interleave switch; 1 forces it off and above 2 forces it on.
    if (p.Bank == 1) p.InterleaveEnable = 0;
    else if (p.Bank > 2) p.InterleaveEnable = 1;
    // Scramble survives only when the type code's top nibble is 2. For example, 0x2A89 keeps it
    // and 0x1A89 has it forced off.
    if ((p.TypeCode & 0xF000) != 0x2000) p.ScrambleEnable = 0;
    if (p.TypeCode == 0x2A89) p.RemapEnable = 0;
    // This runs after the scramble rule, so Attr14 is cleared only when scramble is still on.
    if (p.ScrambleEnable) p.Attr14 = 0;
}

std::uint8_t FeatureFlags(const DownloadParameters& params) {
    DownloadParameters p = params;
    ApplyFeatureRule(p);
    const std::uint8_t bits[8] = {p.SmartEnable,  p.SecurityEnable, p.SlumberEnable,     p.InterleaveEnable,
                                  p.ScrambleEnable, p.RemapEnable, p.ParallelMemEnable, p.Attr14};
    std::uint8_t flags = 0;
    for (int i = 0; i < 8; ++i)
        if (bits[i] != 0) flags = static_cast<std::uint8_t>(flags | (1u << i));
    return flags;
}

std::uint8_t FeatureFlags2(const DownloadParameters& p) {
    return static_cast<std::uint8_t>((p.SecurityEraseEnable ? 0x01 : 0) | (p.UsbLedP14 ? 0x02 : 0));
}

std::array<std::uint8_t, 24> PageSeries(std::uint32_t type_code) {
    // Example: 0x2A89 has low bits 1, so the step is 16 and the series runs 0x20, 0x30 and so on.
    // Byte 13 is 0xF0, and byte 14 wraps to 0x00.
    const unsigned step = (type_code & 0x7) == 0 ? 8 : 16;
    std::array<std::uint8_t, 24> series{};
    for (unsigned k = 0; k < series.size(); ++k) series[k] = static_cast<std::uint8_t>(0x20 + k * step);
    return series;
}

device::ChipEnableMap BuildChipEnableMap(int bank, int ce_count) {
    device::ChipEnableMap map{};
    const int per_group = ce_count > 0 ? ce_count : 1;
    std::size_t i = 0;
    int base = 0;
    // A group is always completed, so the filled positions can pass `bank`. Bank 4 with CeCount 2
    // gives 0,1,4,5; bank 3 with CeCount 2 also fills four positions, 0,1,4,5.
    while (static_cast<int>(i) < bank && i < map.size()) {
        for (int j = 0; j < per_group && i < map.size(); ++j) map[i++] = static_cast<std::uint8_t>(base + j);
        base += 4;
    }
    return map;
}

std::optional<std::uint32_t> ParseHexId(std::string_view text) {
    // The text is read as hexadecimal by prefixing "0x", and the result is cut to 32 bits.
    const auto value = settings::ParseIniInteger("0x" + std::string(text));
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

DownloadParameters MakeDownloadParameters(const settings::IniState& ini, const settings::FlashPart& part) {
    auto u8 = [](std::int32_t v) { return static_cast<std::uint8_t>(v); };
    // Switches are on for any non-zero value; a byte cut must not turn 256 into off.
    auto flag = [](std::int32_t v) { return static_cast<std::uint8_t>(v != 0 ? 1 : 0); };
    DownloadParameters p;
    // Only the low 16 bits of the part's type code are kept.
    p.TypeCode = static_cast<std::uint32_t>(part.TypeCode) & 0xFFFF;
    p.Channel = u8(ini.Channel);
    p.Bank = u8(ini.Bank);
    p.CeCount = part.CeCount;
    p.VID = ParseHexId(ini.VID).value_or(0);
    p.PID = ParseHexId(ini.PID).value_or(0);
    // An Attr7 of 0 is stored as ECC mode 1.
    p.EccMode = part.Attr7 == 0 ? 1 : part.Attr7;
    p.DefPercentage = u8(ini.DefPercentage);
    p.ResPercentage = u8(ini.ResPercentage);
    p.DrvCurrent = u8(ini.DrvCurrent);
    p.Bch8ReadErrorThreshold = u8(ini.Bch8ReadErrorThreshold);
    p.Bch15ReadErrorThreshold = u8(ini.Bch15ReadErrorThreshold);
    p.Bch8EccErrorCopyThreshold = u8(ini.Bch8EccErrorCopyThreshold);
    p.Bch15EccErrorCopyThreshold = u8(ini.Bch15EccErrorCopyThreshold);
    p.WearLevelFrequency = u8(ini.WearLevelFrequency);
    p.Attr8 = part.Attr8;
    p.SmartEnable = flag(ini.SmartEnable);
    p.SecurityEnable = flag(ini.SecurityEnable);
    p.SlumberEnable = flag(ini.SlumberEnable);
    p.InterleaveEnable = flag(ini.InterleaveEnable);
    p.ScrambleEnable = flag(ini.ScrambleEnable);
    p.RemapEnable = flag(ini.RemapEnable);
    p.ParallelMemEnable = flag(ini.ParallelMemEnable);
    p.Attr14 = part.Attr14;
    p.SecurityEraseEnable = flag(ini.SecurityEraseEnable);
    p.UsbLedP14 = flag(ini.UsbLedP14);
    p.UsbRemovable = flag(ini.UsbRemovable);
    p.FlashId = part.FlashId;
    p.FirmwareVer = ini.FirmwareVer;
    p.ModelNum = ini.ModelNum;
    p.ManufName = ini.ManufName;
    p.ProductName = ini.ProductName;
    p.EncryptionString = ini.EncryptionString;
    return p;
}

}  // namespace stampline::steps
