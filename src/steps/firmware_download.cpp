/*
 * Sends the production firmware to a drive: a code-block header, then four blocks per image read
 * from the image files. DownloadFirmware first runs CheckImages, which prepares every block into
 * scratch memory so that an identity string that does not fit stops the download before any
 * command is sent. It then resets the controller, sets the drive current and numbers the new code
 * block one past the drive's download counter. Each block passes through PrepareFirmwareBlock,
 * which pads with 0xFF and marks the last block. Where TemplateOf finds an identity template, it
 * also fills that template and copies in FirmwareParameterRecord. Block indexes start at 20 and
 * rise by 5.
 */
#include "steps/firmware_download.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/trace.h"
#include "steps/test_program.h"

namespace stampline::steps {

namespace {

// These are byte offsets inside a template block; the matching widths are the field constants in
// the header.
constexpr std::size_t SataSerialAt = 0x214;
constexpr std::size_t SataFirmwareVerAt = 0x22E;
constexpr std::size_t SataModelAt = 0x236;
constexpr std::size_t SataEncryptionAt = 0x340;
constexpr std::size_t UsbIdsAt = 0x218;
constexpr std::size_t UsbRemovableAt = 0x223;
constexpr std::size_t UsbModelAt = 0x22A;
constexpr std::size_t UsbManufLengthAt = 0x24A;
constexpr std::size_t UsbManufAt = 0x24C;
constexpr std::size_t UsbProductLengthAt = 0x26C;
constexpr std::size_t UsbProductAt = 0x26E;
constexpr std::size_t UsbSerialLengthAt = 0x29E;
constexpr std::size_t UsbSerialAt = 0x2A0;
constexpr std::size_t TemplateEnd = 0x400;  // every template field lies below this offset
// Copied over the last four bytes of block 3 of each image.
constexpr std::uint8_t LastBlockTrailer[4] = {0x55, 0xAA, 0xEC, 0x31};

// `cells` UTF-16LE spaces, then the text as (character, 0x00) pairs.
void PutUtf16(std::span<std::uint8_t> block, std::size_t at, std::size_t space_cells, std::string_view text) {
    // Space cells are written first, so text shorter than the field leaves trailing spaces. For
    // example, "AB" in 8 cells gives 'A',0,'B',0 followed by six space cells. Text must not exceed
    // the space cells; IdentityFieldProblems checks it beforehand.
    for (std::size_t i = 0; i < space_cells; ++i) {
        block[at + 2 * i] = ' ';
        block[at + 2 * i + 1] = 0;
    }
    // Each byte is written as-is with a zero high byte, so no multi-byte conversion takes place.
    for (std::size_t i = 0; i < text.size(); ++i) {
        block[at + 2 * i] = static_cast<std::uint8_t>(text[i]);
        block[at + 2 * i + 1] = 0;
    }
}

// Only text strictly longer than the field is reported; text of exactly the field's length fits.
void Problem(std::vector<std::string>& out, const char* what, std::string_view text, std::size_t field) {
    if (text.size() <= field) return;
    char line[160];
    std::snprintf(line, sizeof line, "%s is %zu characters long; its field holds %zu", what, text.size(), field);
    out.emplace_back(line);
}

}  // namespace

// The header starts zero-filled. The tag and its terminator fill bytes 0 to 17, and only bytes 18
// to 21 are set after it.
std::array<std::uint8_t, CodeBlockHeaderSize> CodeBlockHeader(std::uint8_t code_block_number, int image_count) {
    std::array<std::uint8_t, CodeBlockHeaderSize> h{};
    static constexpr char tag[] = "CODE BLOCK PARAM:";  // 17 characters and the zero byte
    std::memcpy(h.data(), tag, sizeof tag);
    h[18] = code_block_number;
    h[19] = 2;   // half the number of blocks per image
    h[20] = 10;  // half the index of the first firmware block
    // DownloadFirmware passes only 1 or 2 here.
    h[21] = static_cast<std::uint8_t>(image_count);
    return h;
}

std::vector<std::uint8_t> FirmwareParameterRecord(const DownloadParameters& p, const device::ChipEnableMap& map,
                                                  std::string_view sata_image_stamp) {
    // The stamp chooses both the record length and the layout used below.
    const bool wide = settings::StampAtLeast(sata_image_stamp);
    std::vector<std::uint8_t> r(wide ? FirmwareParameterSizeNew : FirmwareParameterSizeOld, 0);
    // An EccMode of 2 selects the BCH15 thresholds; any other mode uses the BCH8 ones.
    const bool bch15 = p.EccMode == 2;
    // TypeCode is stored big-endian in bytes 0 and 1.
    r[0] = static_cast<std::uint8_t>(p.TypeCode >> 8);
    r[1] = static_cast<std::uint8_t>(p.TypeCode);
    r[2] = p.TypeCode == 0x5000 ? 2 : 0;
    r[3] = p.Channel;
    r[4] = p.Bank;
    r[5] = p.EccMode;
    r[6] = p.ResPercentage;
    r[7] = p.DrvCurrent;
    r[8] = bch15 ? p.Bch15ReadErrorThreshold : p.Bch8ReadErrorThreshold;
    r[9] = bch15 ? p.Bch15EccErrorCopyThreshold : p.Bch8EccErrorCopyThreshold;
    r[10] = p.WearLevelFrequency;
    r[11] = p.Attr8;
    r[12] = FeatureFlags(p);
    const auto series = PageSeries(p.TypeCode);
    // The wide layout has FeatureFlags2 at 13, the chip-enable map at 24 and the page series at
    // 32, leaving bytes 14 to 23 zero. The narrow layout puts the map at 13 and the series at 21.
    if (wide) {
        r[13] = FeatureFlags2(p);
        std::copy(map.begin(), map.end(), r.begin() + 24);
        std::copy(series.begin(), series.end(), r.begin() + 32);
    } else {
        std::copy(map.begin(), map.end(), r.begin() + 13);
        std::copy(series.begin(), series.end(), r.begin() + 21);
    }
    return r;
}

IdentityTemplate TemplateOf(std::span<const std::uint8_t> block) {
    // Blocks shorter than TemplateEnd are never templates, so the fills below can index up to
    // TemplateEnd safely.
    if (block.size() < TemplateEnd || block[0x40] != 'V' || block[0x41] != 'T') return IdentityTemplate::None;
    if (block[0x4D] == 'S') return IdentityTemplate::Sata;
    if (block[0x4D] == 'U') return IdentityTemplate::Usb;
    return IdentityTemplate::None;
}

bool PutAtaString(std::span<std::uint8_t> field, std::string_view text) {
    if (text.size() > field.size()) return false;
    std::fill(field.begin(), field.end(), std::uint8_t{' '});
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Neighbouring characters swap within each pair. Example: "ABC" in a 4-byte field becomes
        // 'B','A',' ','C', because k = 0 goes to 1, k = 1 to 0 and k = 2 to 3.
        const std::size_t at = (k % 2 == 0) ? k + 1 : k - 1;
        // An odd-length field (never used) would put its last even character past the end.
        if (at < field.size()) field[at] = static_cast<std::uint8_t>(text[k]);
    }
    return true;
}

// Each flag adds its own set of checks, so both flags check both templates.
std::vector<std::string> IdentityFieldProblems(const DownloadParameters& p, std::string_view serial_number,
                                               bool sata_image, bool usb_image) {
    std::vector<std::string> out;
    if (sata_image) {
        Problem(out, "Serial number", serial_number, SataSerialField);
        Problem(out, "Firmware version", p.FirmwareVer, SataFirmwareVerField);
        Problem(out, "Model number", p.ModelNum, SataModelField);
        // The encryption string is no identity field: like the key file, the drive takes
        // its first 24 bytes, so a longer text is cut there and never refused.
    }
    if (usb_image) {
        Problem(out, "Serial number", serial_number, UsbSerialField);
        Problem(out, "Model number", p.ModelNum, UsbModelField);
        Problem(out, "Manufacturer string", p.ManufName, UsbManufField);
        Problem(out, "Product string", p.ProductName, UsbProductField);
    }
    return out;
}

bool FillSataTemplate(std::span<std::uint8_t> block, const DownloadParameters& p, std::string_view serial_number) {
    // The check runs before any write, so a false result leaves the block untouched.
    if (block.size() < TemplateEnd || !IdentityFieldProblems(p, serial_number, true, false).empty()) return false;
    PutAtaString(block.subspan(SataSerialAt, SataSerialField), serial_number);
    PutAtaString(block.subspan(SataFirmwareVerAt, SataFirmwareVerField), p.FirmwareVer);
    PutAtaString(block.subspan(SataModelAt, SataModelField), p.ModelNum);
    // Each byte c (0 past the end of the string) has its index added, is kept to 8 bits and is
    // inverted. It is then stored at its index with bit 0 flipped, which swaps each pair. Example:
    // 'A' (0x41) at k = 0 gives 0xBE at offset 1. Characters beyond EncryptionStringSize are never
    // used.
    for (std::size_t k = 0; k < EncryptionStringSize; ++k) {
        const auto c = k < p.EncryptionString.size() ? static_cast<std::uint8_t>(p.EncryptionString[k]) : 0;
        block[SataEncryptionAt + (k ^ 1)] = static_cast<std::uint8_t>(((c + k) & 0xFF) ^ 0xFF);
    }
    return true;
}

bool FillUsbTemplate(std::span<std::uint8_t> block, const DownloadParameters& p, std::string_view serial_number) {
    if (block.size() < TemplateEnd || !IdentityFieldProblems(p, serial_number, false, true).empty()) return false;
    // VID and PID are stored low byte first.
    block[UsbIdsAt + 0] = static_cast<std::uint8_t>(p.VID);
    block[UsbIdsAt + 1] = static_cast<std::uint8_t>(p.VID >> 8);
    block[UsbIdsAt + 2] = static_cast<std::uint8_t>(p.PID);
    block[UsbIdsAt + 3] = static_cast<std::uint8_t>(p.PID >> 8);
    // Only the top bit is replaced; the image's low seven bits are kept.
    block[UsbRemovableAt] = static_cast<std::uint8_t>((block[UsbRemovableAt] & 0x7F) | (p.UsbRemovable ? 0x80 : 0));
    // The model goes in as plain bytes after space padding, without the pair swap used for SATA.
    std::fill_n(block.begin() + UsbModelAt, UsbModelField, std::uint8_t{' '});
    std::copy(p.ModelNum.begin(), p.ModelNum.end(), block.begin() + UsbModelAt);
    // Each length byte is twice the character count plus 2; a 5-character name gives 12.
    block[UsbManufLengthAt] = static_cast<std::uint8_t>(2 * p.ManufName.size() + 2);
    PutUtf16(block, UsbManufAt, 8, p.ManufName);
    block[UsbProductLengthAt] = static_cast<std::uint8_t>(2 * p.ProductName.size() + 2);
    PutUtf16(block, UsbProductAt, 12, p.ProductName);
    block[UsbSerialLengthAt] = static_cast<std::uint8_t>(2 * serial_number.size() + 2);
    PutUtf16(block, UsbSerialAt, 10, serial_number);
    return true;
}

bool PrepareFirmwareBlock(std::istream& image, bool last_block, const RunParameters& run,
                          std::string_view serial_number, std::span<std::uint8_t> block) {
    // Only the first FirmwareBlockSize bytes of a larger buffer are used and sent.
    if (block.size() < FirmwareBlockSize) return false;
    block = block.first(FirmwareBlockSize);
    // The block is read in 512-byte slots. Once a short read sets the stream's fail state, later
    // slots read nothing and become all 0xFF. Example: a 700-byte file fills slot 0, puts 188
    // bytes plus 324 bytes of 0xFF in slot 1, and leaves the rest 0xFF.
    for (std::size_t slot = 0; slot < FirmwareBlockSize; slot += 512) {
        std::size_t got = 0;
        if (image) {
            image.read(reinterpret_cast<char*>(block.data() + slot), 512);
            got = static_cast<std::size_t>(image.gcount());
        }
        // Words after the end of the file read 0xFFFF; an odd count is completed with 0xFF.
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(slot + got),
                  block.begin() + static_cast<std::ptrdiff_t>(slot + 512), std::uint8_t{0xFF});
    }
    // The trailer overwrites whatever file bytes occupied the last four positions.
    if (last_block) std::copy(std::begin(LastBlockTrailer), std::end(LastBlockTrailer), block.end() - 4);
    const auto kind = TemplateOf(block);
    // Blocks without a template are sent exactly as read and padded.
    if (kind == IdentityTemplate::None) return true;
    const bool filled = kind == IdentityTemplate::Sata ? FillSataTemplate(block, run.download, serial_number)
                                                       : FillUsbTemplate(block, run.download, serial_number);
    if (!filled) return false;
    // The record is written after the template fill, overwriting the image bytes at
    // FirmwareParameterOffset.
    const auto record = FirmwareParameterRecord(run.download, run.chip_enable_map, run.stamps.SataImageStamp);
    std::copy(record.begin(), record.end(), block.begin() + FirmwareParameterOffset);
    return true;
}

std::uint8_t SendCodeBlockHeader(device::Controller& ctl, std::string_view path, std::uint8_t code_block_number,
                                 int image_count, WorkBuffer buffer) {
    // The same 0xFF that a failed preparation returns; nothing is sent in that case.
    if (buffer.size() < CodeBlockHeaderSize) return 0xFF;
    const auto header = CodeBlockHeader(code_block_number, image_count);
    std::copy(header.begin(), header.end(), buffer.begin());
    return ctl.DownloadBlock(path, device::DownloadKind::Firmware, 4, 1, buffer.first(CodeBlockHeaderSize));
}

std::uint8_t SendFirmwareBlock(device::Controller& ctl, std::string_view path, std::istream& image,
                               std::uint8_t unit, bool last_block, const RunParameters& run, WorkBuffer buffer,
                               std::string_view serial_number) {
    if (!PrepareFirmwareBlock(image, last_block, run, serial_number, buffer)) return 0xFF;
    // Exactly FirmwareBlockSize bytes go out, as 20 sectors.
    return ctl.DownloadBlock(path, device::DownloadKind::Firmware, 20, unit, buffer.first(FirmwareBlockSize));
}

namespace {

// Reads every block of the images once, before the drive is touched, so that a string
// that does not fit its field or a missing image stops the download with nothing sent.
bool CheckImages(device::Controller& ctl, const RunParameters& run, std::string_view serial_number) {
    // A separate scratch block keeps the caller's work buffer untouched during the check.
    std::vector<std::uint8_t> scratch(FirmwareBlockSize);
    const std::filesystem::path images[2] = {run.download.FirstImage, run.download.SecondImage};
    for (int i = 0; i < run.download.ImageCount && i < 2; ++i) {
        std::ifstream image(images[i], std::ios::binary);
        if (!image) return false;
        for (int j = 0; j < FirmwareBlocksPerImage; ++j) {
            // j == 3 marks the last block exactly as the real download does, so the check prepares
            // identical blocks.
            if (PrepareFirmwareBlock(image, j == 3, run, serial_number, scratch)) continue;
            // A failed fill leaves the block unchanged, so its template can still be identified in
            // order to list the offending strings.
            const auto kind = TemplateOf(scratch);
            for (const auto& problem : IdentityFieldProblems(run.download, serial_number,
                                                             kind == IdentityTemplate::Sata,
                                                             kind == IdentityTemplate::Usb))
                tracef(ctl.trace(), "%s: download refused\n", problem.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

bool DownloadFirmware(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer,
                      std::uint8_t drive_current, std::string_view serial_number) {
    // Any ImageCount other than 2 sends one image.
    const int image_count = run.download.ImageCount == 2 ? 2 : 1;
    if (buffer.size() < FirmwareBlockSize || !CheckImages(ctl, run, serial_number)) return false;

    ctl.ResetController(path, 0);
    ctl.SetDriveCurrent(path, drive_current);
    std::uint8_t counter = 0;
    if (!ctl.ReadDownloadCounter(path, counter)) {
        ctl.trace().write(" time out! \n");
        return false;
    }
    // This is a uint8_t, so a counter of 255 gives code block 0.
    const auto code_block = static_cast<std::uint8_t>(counter + 1);
    tracef(ctl.trace(), "\nDownload firmware (C:%2Xh)...", static_cast<unsigned>(code_block));
    if (const auto result = SendCodeBlockHeader(ctl, path, code_block, image_count, buffer); result != 0) {
        tracef(ctl.trace(), "Error code=0x%x\n", static_cast<unsigned>(result));
        return false;
    }
    // Units run 20, 25, 30, 35 for the first image and 40 to 55 for a second.
    std::uint8_t unit = 20;
    const std::filesystem::path images[2] = {run.download.FirstImage, run.download.SecondImage};
    for (int i = 0; i < image_count; ++i) {
        std::ifstream image(images[i], std::ios::binary);
        // A failure here returns after the header has already been sent.
        if (!image) return false;
        for (int j = 0; j < FirmwareBlocksPerImage; ++j) {
            ctl.trace().write("#");
            const auto result = SendFirmwareBlock(ctl, path, image, unit, j == 3, run, buffer, serial_number);
            unit = static_cast<std::uint8_t>(unit + 5);
            if (result != 0) {
                tracef(ctl.trace(), "...Error code=0x%x\n", static_cast<unsigned>(result));
                return false;
            }
        }
    }
    // Finishing precedes the closing reset, matching the reset done before the download began.
    ctl.FinishDownload(path);
    ctl.trace().write("...complete !\n");
    ctl.ResetController(path, 0);
    return true;
}

}  // namespace stampline::steps
