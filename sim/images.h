#pragma once
// The sample images of our own making: two test programs (GDP.bin, satatest.bin) and two
// production firmware images (SYS_S.bin, SYS_U.bin). The emulated drive tells the
// programs apart and checks the firmware by the layout below; the tool itself only reads
// the version stamps, the wide-bank marker and the identity-template markers.
//
// Test program (at most 32768 bytes):
//   0x40 'V' 'T', 0x42 program kind ('G' GDP, 'S' satatest), 0x43 '1',
//   68..73 version stamp (six characters),
//   0x50 32-bit checksum (LE) of the bytes 0x100..0x9FF and 0xA20..0x7FFF as sent
//        (zero-padded to 32768); the parameter record area 0xA00..0xA1F is left out
//        because the tool patches it.
// Firmware image (40960 bytes are sent, in four 10240-byte blocks):
//   block 0: 0x40 'V' 'T', 0x42 'K' '8' 'X', 69 wide-bank marker ('H' or '-'),
//   70..75 version stamp, 0x4D 'S' or 'U', 0x50 32-bit checksum (LE) of blocks 1..3 as
//   sent (0xFF padding) without the final four bytes, the identity template at 0x200,
//   the parameter record area at 0xA00; block 3 ends with 55 AA EC 31 (the tool writes it).
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace stampline::sim {

inline constexpr std::size_t ProgramImageSize = 32768;
inline constexpr std::size_t FirmwareBlockSize = 10240;
inline constexpr std::size_t FirmwareImageSize = 4 * FirmwareBlockSize;
inline constexpr std::size_t ProgramKindOffset = 0x42;
inline constexpr std::size_t ProgramStampOffset = 68;
inline constexpr std::size_t ImageChecksumOffset = 0x50;
inline constexpr std::size_t FirmwareStampOffset = 70;
inline constexpr std::size_t WideBankMarkerOffset = 69;
inline constexpr std::size_t FirmwareKindOffset = 0x4D;
inline constexpr std::size_t ParameterRecordOffset = 0xA00;

enum class ProgramKind : char { None = 0, Gdp = 'G', SataTest = 'S' };

// Checksum of a test program as the loader computes it over the 32768 bytes received.
std::uint32_t ProgramChecksum(std::span<const std::uint8_t> image);
// What the loader finds in a received program image (None: not a program of ours).
ProgramKind IdentifyProgram(std::span<const std::uint8_t> image);
// Checksum of firmware blocks 1..3 (30720 bytes as sent, the final four bytes left out).
std::uint32_t FirmwareChecksum(std::span<const std::uint8_t> blocks_1_to_3);

struct ImageOptions {
    std::string gdp_stamp = "090415";       // "080924" or later: new record layouts
    std::string satatest_stamp = "090415";
    std::string sata_fw_stamp = "090415";
    std::string usb_fw_stamp = "090415";
    bool wide_bank = true;                   // SYS_S.bin byte 69 = 'H'
    std::string firmware_version = "VT1.0";  // shown in the firmware information text
    std::size_t gdp_size = 30000;            // file lengths (at most 32768 / 40960)
    std::size_t satatest_size = 24000;
    std::size_t firmware_size = FirmwareImageSize;
};

std::vector<std::uint8_t> MakeProgramImage(ProgramKind kind, const std::string& stamp, std::size_t size);
std::vector<std::uint8_t> MakeFirmwareImage(char kind, const std::string& stamp, bool wide_bank,
                                            const std::string& firmware_version, std::size_t size);
// Writes GDP.bin, satatest.bin, SYS_S.bin and SYS_U.bin into `dir`.
bool WriteSampleImages(const std::filesystem::path& dir, const ImageOptions& options, std::string& error);

}  // namespace stampline::sim
