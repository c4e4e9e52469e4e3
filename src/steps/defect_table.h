#pragma once
// The defect table (the list of bad flash blocks that pre-format builds) between the
// controller's vendor area and a text file.
//
// Image: 32768 bytes, one 2048-byte section per channel: header E9 86 AA 55 "VTRK8X-V001"
// 00, then 3-byte entries (bank marker FB A0 b, or block H L d), end mark FE D1, zeros.
// Text: "C#0k" opens section k, "B#0b" marks bank b, "U#HHHH,0d" is one block; CR LF before
// every bank token and before every section token but the first.
//
// Both directions refuse what the formats cannot say unambiguously: digits above 9, block
// numbers whose high byte is FB or FE (the markers), sections that do not fit their 2048
// bytes or the channel count, sections out of order. A refused text writes nothing to the
// drive.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "device/commands.h"
#include "steps/download_parameters.h"

namespace stampline::steps {

inline constexpr std::size_t DefectTableImageSize = 32768;
inline constexpr std::size_t DefectSectionSize = 2048;
inline constexpr std::size_t DefectHeaderSize = 16;
extern const std::array<std::uint8_t, DefectHeaderSize> DefectSectionHeader;

// The drive's vendor-area address of the table in the SATA flavor (the command adds the
// vendor-area base). The USB commands carry no address.
inline constexpr std::uint32_t DefectTableVendorLba = 0;
inline constexpr std::uint8_t DefectTableSectors = 64;

// Event codes of "satatest.bin" after a transfer.
inline constexpr std::uint8_t EventTransferDone = 16;
inline constexpr std::uint8_t EventTransferFailed = 17;

// EccMode * 16 + Channel; for a SATA write bit 7 is set when the flash type has any of
// bits 3-5, and cleared otherwise.
std::uint8_t DefectLayoutByte(const DownloadParameters& p, Flavor flavor, bool for_write);

struct DefectConversion {
    bool ok = false;
    std::string text;   // image to text: the text
    std::string error;  // why the input was refused
};

// Image to text, scanning `image` for sections until `channels` sections are read.
DefectConversion DefectTableImageToText(std::span<const std::uint8_t> image, unsigned channels);

// Text to image: fills all 32768 bytes of `image` (zeros beyond 2048 * channels). On a
// refusal the image content is unspecified and `error` says why.
DefectConversion DefectTableTextToImage(std::string_view text, unsigned channels, std::span<std::uint8_t> image);

// Reads and checks a text file without a drive: true when it converts into an image of
// `channels` sections. The "Put" sequence runs it before it erases the drive's own table,
// so a refused text leaves the drive as it was.
bool CheckDefectTableText(const std::filesystem::path& file, unsigned channels, std::string* error = nullptr);

// Reads the image from the drive (64 sectors) and, with a file name, writes its text.
bool SaveDefectTableText(device::Controller& ctl, std::string_view path, const RunParameters& run,
                         WorkBuffer buffer, const std::filesystem::path& file);
// Reads and converts the text, then writes the image to the drive.
bool LoadDefectTableText(device::Controller& ctl, std::string_view path, const RunParameters& run,
                         WorkBuffer buffer, const std::filesystem::path& file, std::string* error = nullptr);

// "Get Def. Table" / "Put Def. Table": load "satatest.bin", transfer, check its event.
// PutDefectTable reads and checks the text before it touches the drive. `error` receives
// the reason when a text is refused.
bool GetDefectTable(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer,
                    const std::filesystem::path& file);
bool PutDefectTable(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer,
                    const std::filesystem::path& file, std::string* error = nullptr);

}  // namespace stampline::steps
