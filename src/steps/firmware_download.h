#pragma once
// Writing the production firmware into a drive's code block: a 2 KiB header, then four
// 10 KiB blocks per image, personalised on the way. A block that carries an identity
// template (maker prefix "VT" at 0x40, 'S' or 'U' at 0x4D) receives the drive's serial
// number, model number and the other identity strings, and the firmware parameter record
// at 0xA00.
//
// Every identity string must fit its template field: a string that does not is refused
// (the download fails with a trace line and nothing is sent) rather than cut, because a
// cut serial or model number would put a wrong identity into a finished product. The
// encryption string is the exception: its record field is 24 bytes and the key file keeps
// the first 24 characters of a longer text, so the drive takes those same 24 bytes.
#include <array>
#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/commands.h"
#include "steps/download_parameters.h"

namespace stampline::steps {

inline constexpr std::size_t CodeBlockHeaderSize = 2048;
inline constexpr std::size_t FirmwareBlockSize = 10240;  // 20 sectors
inline constexpr int FirmwareBlocksPerImage = 4;
// The most of an image file the download sends.
inline constexpr std::uint64_t FirmwareImageBytes = FirmwareBlockSize * FirmwareBlocksPerImage;
inline constexpr std::size_t FirmwareParameterOffset = 0xA00;
inline constexpr std::size_t FirmwareParameterSizeOld = 45;
inline constexpr std::size_t FirmwareParameterSizeNew = 56;

// Field widths of the identity templates, in characters.
inline constexpr std::size_t SataSerialField = 20;
inline constexpr std::size_t SataFirmwareVerField = 8;
inline constexpr std::size_t SataModelField = 40;
inline constexpr std::size_t UsbModelField = 24;
inline constexpr std::size_t UsbManufField = 16;
inline constexpr std::size_t UsbProductField = 24;
inline constexpr std::size_t UsbSerialField = 20;

std::array<std::uint8_t, CodeBlockHeaderSize> CodeBlockHeader(std::uint8_t code_block_number, int image_count);

// 56 bytes when the SATA image stamp is at least "080924", else 45.
std::vector<std::uint8_t> FirmwareParameterRecord(const DownloadParameters& p, const device::ChipEnableMap& map,
                                                  std::string_view sata_image_stamp);

enum class IdentityTemplate { None, Sata, Usb };
IdentityTemplate TemplateOf(std::span<const std::uint8_t> block);

// Writes `text` into an ATA identification string field: two characters per 16-bit word,
// the first in the high byte; the field is filled with spaces first. False (nothing
// written) when the text is longer than the field.
bool PutAtaString(std::span<std::uint8_t> field, std::string_view text);

// The strings that would not fit the templates of the images in `p` (one text per
// problem, empty when everything fits). `serial_number` is the drive's.
std::vector<std::string> IdentityFieldProblems(const DownloadParameters& p, std::string_view serial_number,
                                               bool sata_image, bool usb_image);

// Fills the SATA or USB template of `block`; false (block unchanged) when a string does
// not fit its field.
bool FillSataTemplate(std::span<std::uint8_t> block, const DownloadParameters& p, std::string_view serial_number);
bool FillUsbTemplate(std::span<std::uint8_t> block, const DownloadParameters& p, std::string_view serial_number);

// Builds one 10240-byte block from the stream's next 10240 bytes: bytes past the end of
// the file read as 0xFF, the last block ends with 55 AA EC 31, a template block is
// personalised and gets the parameter record. False when a string does not fit.
bool PrepareFirmwareBlock(std::istream& image, bool last_block, const RunParameters& run,
                          std::string_view serial_number, std::span<std::uint8_t> block);

// Builds the header in `buffer` and sends it (4 sectors, block index 1).
std::uint8_t SendCodeBlockHeader(device::Controller& ctl, std::string_view path, std::uint8_t code_block_number,
                                 int image_count, WorkBuffer buffer);
// Prepares the next block of `image` and sends it as block index `unit`. 0xFF without
// sending when the block cannot be prepared.
std::uint8_t SendFirmwareBlock(device::Controller& ctl, std::string_view path, std::istream& image,
                               std::uint8_t unit, bool last_block, const RunParameters& run, WorkBuffer buffer,
                               std::string_view serial_number);

// The "Download Program" step. `drive_current` is the settings' code; `serial_number`
// the one assigned to this port.
bool DownloadFirmware(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer,
                      std::uint8_t drive_current, std::string_view serial_number);

}  // namespace stampline::steps
