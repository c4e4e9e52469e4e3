/*
 * Builds sample test-program and firmware images in the layout images.h gives, and holds the
 * checksums and program check the emulated loader uses on received images. Both builders work on a
 * full-size buffer: they fill code bytes from a seeded generator, write the markers, stamp and
 * identity data, and store the checksum. Only then do they cut the buffer to the requested length,
 * so the stored sum matches what the loader computes once the file is padded again (zeros for
 * programs, 0xFF for firmware). WriteSampleImages builds the four images and writes them into a
 * folder.
 */
#include "sim/images.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/bytes.h"

namespace stampline::sim {
namespace {

// Copies the characters with no terminator and stops at the end of the image.
void put_text(std::vector<std::uint8_t>& image, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size() && at + i < image.size(); ++i)
        image[at + i] = static_cast<std::uint8_t>(text[i]);
}

// ATA string: two characters per word, the first one in the high byte.
void put_ata_text(std::vector<std::uint8_t>& image, std::size_t at, std::size_t size, std::string_view text) {
    // k ^ 1 swaps each pair: "VT" puts 'T' at `at` and 'V' at `at` + 1, so the first character
    // lands in the high byte of a little-endian word. Short text is padded with spaces.
    for (std::size_t k = 0; k < size; ++k) {
        const char c = k < text.size() ? text[k] : ' ';
        image[at + (k ^ 1)] = static_cast<std::uint8_t>(c);
    }
}

// The stamp is cut or padded with '0' to six characters: "0904" becomes "090400".
std::string fixed_stamp(const std::string& stamp) {
    std::string s = stamp.substr(0, 6);
    s.resize(6, '0');
    return s;
}

// Pseudo code bytes, so images are not mostly zero.
void fill_code(std::vector<std::uint8_t>& image, std::size_t from, std::size_t to, std::uint32_t seed) {
    // A linear congruential generator that takes bits 16..23 of each state, so the same seed
    // always gives the same bytes.
    std::uint32_t x = seed;
    for (std::size_t i = from; i < to && i < image.size(); ++i) {
        x = x * 1103515245u + 12345u;
        image[i] = static_cast<std::uint8_t>(x >> 16);
    }
}

}  // namespace

std::uint32_t ProgramChecksum(std::span<const std::uint8_t> image) {
    std::uint32_t sum = 0;
    const std::size_t end = std::min(image.size(), ProgramImageSize);
    // Sums from 0x100 up to the end of the image, at most 32768 bytes, skipping 0xA00..0xA1F. The
    // checksum field at 0x50 lies outside this range, so storing it does not change the sum;
    // missing tail bytes count as zero, like zero padding.
    for (std::size_t i = 0x100; i < end; ++i) {
        if (i >= ParameterRecordOffset && i < ParameterRecordOffset + 0x20) continue;
        sum += image[i];
    }
    return sum;
}

ProgramKind IdentifyProgram(std::span<const std::uint8_t> image) {
    if (image.size() < ProgramImageSize) return ProgramKind::None;
    // The marker bytes are checked first, then the checksum, and only then the kind byte decides
    // the result.
    if (image[0x40] != 'V' || image[0x41] != 'T' || image[0x43] != '1') return ProgramKind::None;
    if (bytes::le32(image, ImageChecksumOffset) != ProgramChecksum(image)) return ProgramKind::None;
    switch (image[ProgramKindOffset]) {
        case 'G': return ProgramKind::Gdp;
        case 'S': return ProgramKind::SataTest;
        default: return ProgramKind::None;
    }
}

std::uint32_t FirmwareChecksum(std::span<const std::uint8_t> blocks) {
    std::uint32_t sum = 0;
    // Sums the first 30716 bytes of the span: blocks 1..3 without their final four bytes.
    const std::size_t end = std::min(blocks.size(), 3 * FirmwareBlockSize - 4);
    for (std::size_t i = 0; i < end; ++i) sum += blocks[i];
    return sum;
}

std::vector<std::uint8_t> MakeProgramImage(ProgramKind kind, const std::string& stamp, std::size_t size) {
    // For example, 50000 is clamped to 32768 and 100 to 0x200.
    size = std::clamp<std::size_t>(size, 0x200, ProgramImageSize);
    std::vector<std::uint8_t> full(ProgramImageSize, 0);
    fill_code(full, 0x100, size, kind == ProgramKind::Gdp ? 0x6D70u : 0x5A7Au);
    // The parameter record area holds zeros, not code bytes.
    std::fill(full.begin() + ParameterRecordOffset, full.begin() + ParameterRecordOffset + 0x20, 0);
    put_text(full, 0, kind == ProgramKind::Gdp ? "K8x GDP test program" : "K8x SATA test program");
    full[0x40] = 'V';
    full[0x41] = 'T';
    full[ProgramKindOffset] = static_cast<std::uint8_t>(kind);
    full[0x43] = '1';
    put_text(full, ProgramStampOffset, fixed_stamp(stamp));
    bytes::put_le32(full, ImageChecksumOffset, ProgramChecksum(full));
    full.resize(size);
    return full;
}

std::vector<std::uint8_t> MakeFirmwareImage(char kind, const std::string& stamp, bool wide_bank,
                                            const std::string& firmware_version, std::size_t size) {
    size = std::clamp<std::size_t>(size, 0xC00, FirmwareImageSize);
    // Bytes past `size` stay 0xFF; code bytes run from 0xC00 to `size`, and block 0's first 0xC00
    // bytes are then cleared.
    std::vector<std::uint8_t> image(FirmwareImageSize, 0xFF);  // as sent: 0xFF past the end
    fill_code(image, 0xC00, size, kind == 'S' ? 0x5353u : 0x5555u);
    std::fill(image.begin(), image.begin() + 0xC00, 0);
    image[0x40] = 'V';
    image[0x41] = 'T';
    put_text(image, 0x42, "K8X");
    image[WideBankMarkerOffset] = wide_bank ? 'H' : '-';
    put_text(image, FirmwareStampOffset, fixed_stamp(stamp));
    image[0x4C] = '1';
    image[FirmwareKindOffset] = static_cast<std::uint8_t>(kind);
    const std::string info = std::string("Vantrel K8x ") + (kind == 'S' ? "SATA" : "USB") + " FW " +
                             firmware_version + " build " + fixed_stamp(stamp);
    put_text(image, 0x100, info);
    if (kind == 'S') {
        // IDENTIFY DEVICE template at 0x200 (word w at 0x200 + 2w).
        const std::size_t t = 0x200;
        // Word w sits at t + 2w: word 1 = 16383, word 3 = 16 and word 6 = 63. The serial number
        // (words 10-19) is left as spaces, the firmware revision fills words 23-26 and the model
        // fills words 27-46.
        bytes::put_le16(image, t + 0, 0x0040);
        bytes::put_le16(image, t + 2, 16383);
        bytes::put_le16(image, t + 6, 16);
        bytes::put_le16(image, t + 12, 63);
        put_ata_text(image, t + 20, 20, "");
        put_ata_text(image, t + 46, 8, firmware_version);
        put_ata_text(image, t + 54, 40, "VT K8x SSD");
        bytes::put_le16(image, t + 94, 0x8001);
        bytes::put_le16(image, t + 98, 0x0F00);
        bytes::put_le16(image, t + 106, 0x0007);
        bytes::put_le16(image, t + 160, 0x00F0);
        bytes::put_le16(image, t + 166, 0x7468);
        bytes::put_le16(image, t + 176, 0x203F);
        std::fill(image.begin() + t + 0x140, image.begin() + t + 0x158, 0);  // encryption area
    } else {
        // The USB string descriptors are length bytes followed by type 0x03, with UTF-16
        // characters. "VT" takes 2 + 2 × 2 = 6 bytes and "K8x" takes 8; the serial descriptor at
        // 0x29E has length 2, so SerialOfBlock reads it as empty ((2 - 2) / 2 = 0 characters).
        bytes::put_le16(image, 0x218, 0x1D5C);
        bytes::put_le16(image, 0x21A, 0x2600);
        image[0x223] = 0x00;
        put_text(image, 0x22A, std::string("VT      K8x USB Drive   "));
        image[0x24A] = 2 + 2 * 2;
        image[0x24B] = 0x03;
        image[0x24C] = 'V';
        image[0x24E] = 'T';
        image[0x26C] = 2 + 2 * 3;
        image[0x26D] = 0x03;
        image[0x26E] = 'K';
        image[0x270] = '8';
        image[0x272] = 'x';
        image[0x29E] = 2;
        image[0x29F] = 0x03;
    }
    // Checksums blocks 1..3 of the full 0xFF-padded buffer, 30720 bytes. Its final four bytes,
    // where the tool writes 55 AA EC 31, are not counted.
    bytes::put_le32(image, ImageChecksumOffset,
                    FirmwareChecksum(std::span<const std::uint8_t>(image).subspan(FirmwareBlockSize)));
    image.resize(size);
    return image;
}

// All four images are built before the folder is made. An error from create_directories is ignored
// and shows up as a failed write instead. Writing stops at the first file that fails, and files
// already written stay.
bool WriteSampleImages(const std::filesystem::path& dir, const ImageOptions& o, std::string& error) {
    struct File {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const File files[] = {
        {"GDP.bin", MakeProgramImage(ProgramKind::Gdp, o.gdp_stamp, o.gdp_size)},
        {"satatest.bin", MakeProgramImage(ProgramKind::SataTest, o.satatest_stamp, o.satatest_size)},
        {"SYS_S.bin", MakeFirmwareImage('S', o.sata_fw_stamp, o.wide_bank, o.firmware_version, o.firmware_size)},
        {"SYS_U.bin", MakeFirmwareImage('U', o.usb_fw_stamp, false, o.firmware_version, o.firmware_size)},
    };
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const auto& f : files) {
        std::ofstream out(dir / f.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
        if (!out) {
            error = "cannot write " + (dir / f.name).string();
            return false;
        }
    }
    return true;
}

}  // namespace stampline::sim
