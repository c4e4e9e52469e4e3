/*
 * Moves the defect table between the drive's vendor area and a text file, converting in both
 * directions between the 32768-byte section image and the C#/B#/U# text. The Get path runs the
 * SATA test program, reads 64 sectors into the work buffer, writes their text and then checks the
 * program's event code. The Put path converts the text into a buffer of its own first, so a
 * refused text never reaches the drive. It then loads the program, copies the image into the work
 * buffer, writes it and checks the event. Both paths take their layout byte from DefectLayoutByte.
 */
#include "steps/defect_table.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/record_file.h"
#include "platform/trace.h"
#include "steps/test_program.h"

namespace stampline::steps {

// Text to image copies all 16 bytes at the start of each section. Image to text only looks for the
// first byte and then skips the whole header.
const std::array<std::uint8_t, DefectHeaderSize> DefectSectionHeader{
    0xE9, 0x86, 0xAA, 0x55, 'V', 'T', 'R', 'K', '8', 'X', '-', 'V', '0', '0', '1', 0x00};

namespace {

// Outside a section, image to text treats any byte with this value as the start of a section
// header.
constexpr std::uint8_t SectionStart = 0xE9;
constexpr std::uint8_t BankMarker = 0xFB;
// Written after the bank marker. Image to text reads a bank entry as three bytes and never checks
// this byte.
constexpr std::uint8_t BankMarker2 = 0xA0;
constexpr std::uint8_t EndMark = 0xFE;
// Written after the end mark. Image to text stops a section on the first byte alone.
constexpr std::uint8_t EndMark2 = 0xD1;

// Every format takes at most two unsigned values, and `b` is passed even when the format uses one.
// Text longer than 159 characters is cut by snprintf.
std::string Format(const char* format, unsigned a, unsigned b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Builds a result with ok false, an empty text and the reason.
DefectConversion Refuse(std::string why) {
    DefectConversion r;
    r.error = std::move(why);
    return r;
}

bool IsBlank(char c) { return c == '\r' || c == '\n' || c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for any character that is not a hexadecimal digit, which lets the caller mark a block
// token as bad.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads a text token by token; `blanks` skips CR, LF and space between characters.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool done() const { return pos_ >= text_.size(); }
    std::size_t offset() const { return pos_; }
    char next() { return text_[pos_++]; }
    // Returns false when the text ends before `count` characters are collected. With `blanks`,
    // skipped characters do not count, so "01 2A" taken as 4 gives "012A".
    bool take(std::size_t count, bool blanks, std::string& out) {
        out.clear();
        while (out.size() < count) {
            if (pos_ >= text_.size()) return false;
            const char c = text_[pos_++];
            if (blanks && IsBlank(c)) continue;
            out.push_back(c);
        }
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A table text is a few kilobytes; anything far larger is no table and is not read.
constexpr std::uint64_t kMaxTableTextBytes = 4u << 20;

// Reads a table text; a folder, an unreadable or an oversized file gives
// "Cannot open <file>: <reason>" in `error`.
bool ReadTableText(const std::filesystem::path& file, std::string& text, std::string* error) {
    const FileResult read = ReadFile(file, text, kMaxTableTextBytes);
    if (!read && error) *error = "Cannot open " + file.string() + ": " + read.reason;
    return read.ok;
}

// Event 16 is success. Event 17 or 0xFF writes the read/write failure line, and any other code
// writes "invalid event!". Both failure cases return false.
bool CheckTransferEvent(device::Controller& ctl, std::string_view path) {
    const std::uint8_t event = ctl.ReadEventCode(path);
    if (event == EventTransferDone) {
        ctl.trace().write("\n...transfer ok\n");
        return true;
    }
    if (event == EventTransferFailed || event == 0xFF) ctl.trace().write("check defect table fail (read/write) !\n");
    else ctl.trace().write("invalid event!\n");
    return false;
}

// Reads and converts the text; on refusal writes the reason to the trace and `error`.
bool TextToImage(device::Controller& ctl, const RunParameters& run, const std::filesystem::path& file,
                 std::span<std::uint8_t> image, std::string* error) {
    std::string text;
    if (!ReadTableText(file, text, error)) return false;
    // The channel count from the run parameters decides how many sections the text may hold.
    const auto conversion = DefectTableTextToImage(text, run.download.Channel, image);
    if (!conversion.ok) {
        tracef(ctl.trace(), "Defect table text refused: %s\n", conversion.error.c_str());
        if (error) *error = conversion.error;
        return false;
    }
    return true;
}

bool WriteImage(device::Controller& ctl, std::string_view path, const RunParameters& run,
                std::span<std::uint8_t> image) {
    // The layout byte for a write, so the SATA bit-7 rule applies.
    const std::uint8_t layout = DefectLayoutByte(run.download, ctl.flavor(), true);
    if (!ctl.WriteVendorArea(path, DefectTableVendorLba, DefectTableSectors, layout, image,
                             static_cast<std::uint8_t>(run.download.TypeCode))) {
        ctl.trace().write("\n\nDMA write time out !\n");
        return false;
    }
    return true;
}

}  // namespace

// Example: EccMode 2 and Channel 4 give 0x24. For a SATA write with TypeCode 0x2A89, 0x89 & 0x38 =
// 0x08, which is non-zero, so the byte becomes 0xA4.
std::uint8_t DefectLayoutByte(const DownloadParameters& p, Flavor flavor, bool for_write) {
    auto layout = static_cast<std::uint8_t>(p.EccMode * 16 + p.Channel);
    if (for_write && flavor == Flavor::Sata) {
        if (p.TypeCode & 0x38) layout = static_cast<std::uint8_t>(layout | 0x80);
        else layout = static_cast<std::uint8_t>(layout & 0x7F);
    }
    return layout;
}

DefectConversion DefectTableImageToText(std::span<const std::uint8_t> image, unsigned channels) {
    std::string text;
    unsigned section = 0;
    std::size_t pos = 0;
    const std::size_t size = image.size();
    while (pos < size) {
        // Zero padding between sections is passed over here, byte by byte.
        if (image[pos] != SectionStart) {
            ++pos;
            continue;
        }
        if (pos + DefectHeaderSize > size) return Refuse(Format("The section header at byte %u is cut off", unsigned(pos)));
        // At most ten sections, because the text's section token holds a single digit.
        if (section > 9) return Refuse("The image holds more than 10 sections");
        if (section > 0) text += "\r\n";
        text += "C#0";
        text += static_cast<char>('0' + section);
        ++section;
        pos += DefectHeaderSize;
        for (;;) {
            if (pos + 2 > size) return Refuse(Format("Section %u has no end mark", section - 1));
            const std::uint8_t h = image[pos];
            if (h == EndMark) {
                // After the last expected section the scan stops. Otherwise it jumps to the next
                // 2048-byte boundary, or just past the end mark if that already lies further.
                // Example: section 0 ending at byte 40 moves `pos` to 2048.
                pos = (section == channels) ? size : std::max(pos + 2, DefectSectionSize * section);
                break;
            }
            // A non-end entry needs three bytes.
            if (pos + 3 > size) return Refuse(Format("Section %u has no end mark", section - 1));
            const std::uint8_t l = image[pos + 1];
            const std::uint8_t d = image[pos + 2];
            pos += 3;
            // The text writes this value as one digit, so 10 or more cannot be said.
            if (d > 9) {
                return Refuse(h == BankMarker ? Format("Bank %u in section %u does not fit one digit", d, section - 1)
                                              : Format("A block in section %u has the value %u, above 9", section - 1, d));
            }
            if (h == BankMarker) {
                text += "\r\nB#0";
            } else {
                char entry[16];
                // Example: h 0x01, l 0x2A and d 3 give "U#012A,03" once the digit below is added.
                std::snprintf(entry, sizeof entry, "U#%04X,0", static_cast<unsigned>(h * 256 + l));
                text += entry;
            }
            text += static_cast<char>('0' + d);
        }
    }
    DefectConversion r;
    r.ok = true;
    r.text = std::move(text);
    return r;
}

DefectConversion DefectTableTextToImage(std::string_view text, unsigned channels, std::span<std::uint8_t> image) {
    if (image.size() < DefectTableImageSize) return Refuse("The image buffer is too small");
    // At most 16 channels, since 16 * 2048 = 32768.
    if (channels == 0 || channels * DefectSectionSize > DefectTableImageSize)
        return Refuse(Format("A table of %u channels does not fit the 32768-byte image", channels));
    // Zeroing first makes the padding after each end mark, and any skipped section, all zeros.
    std::fill_n(image.begin(), DefectTableImageSize, std::uint8_t{0});

    Reader in(text);
    std::size_t n = 0;
    int current = -1;
    std::size_t section_end = 0;  // end of the open section; its end mark must fit before it
    std::string token;
    // An entry plus the 2-byte end mark must fit before the section end. With section 0 ending at
    // 2048, n = 2043 fits (2043 + 3 + 2 = 2048), and n = 2044 is refused.
    auto room = [&](std::size_t bytes) { return n + bytes + 2 <= section_end; };
    auto put = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c) {
        image[n++] = a;
        image[n++] = b;
        image[n++] = c;
    };
    while (!in.done()) {
        const std::size_t at = in.offset();
        const char c = in.next();
        if (IsBlank(c)) continue;
        if (c == 'C') {
            // Inside "C#0k" no blanks are allowed.
            if (!in.take(3, false, token)) return Refuse(Format("The section token at byte %u is cut off", unsigned(at)));
            if (token[0] != '#' || token[1] != '0' || !IsDigit(token[2]))
                return Refuse("\"C" + token + "\" is no section token (C#0 and one digit)");
            const unsigned k = static_cast<unsigned>(token[2] - '0');
            if (k >= channels) return Refuse(Format("Section %u lies beyond the %u channels", k, channels));
            // Sections must strictly increase, and -1 lets section 0 come first. Gaps are allowed,
            // for example C#00 then C#02, and the skipped section stays zero.
            if (static_cast<int>(k) <= current) return Refuse(Format("Section %u follows section %u", k, unsigned(current)));
            // For every section but 0, the end mark goes at the current `n` before `n` moves to k
            // * 2048. The room checks keep that end mark inside the previous section.
            if (k != 0) {
                image[n++] = EndMark;
                image[n++] = EndMark2;
                n = DefectSectionSize * k;
            }
            std::copy(DefectSectionHeader.begin(), DefectSectionHeader.end(), image.begin() + static_cast<std::ptrdiff_t>(n));
            n += DefectHeaderSize;
            current = static_cast<int>(k);
            section_end = DefectSectionSize * (k + 1);
        } else if (c == 'B') {
            if (current < 0) return Refuse("A bank token comes before the first section");
            if (!in.take(3, false, token)) return Refuse(Format("The bank token at byte %u is cut off", unsigned(at)));
            if (token[0] != '#' || token[1] != '0' || !IsDigit(token[2]))
                return Refuse("\"B" + token + "\" is no bank token (B#0 and one digit)");
            if (!room(3)) return Refuse(Format("Section %u does not fit its 2048 bytes", unsigned(current)));
            put(BankMarker, BankMarker2, static_cast<std::uint8_t>(token[2] - '0'));
        } else if (c == 'U') {
            if (current < 0) return Refuse("A block token comes before the first section");
            std::string hash, digits, tail;
            // '#' is taken as the very next character, while the four digits and ",0d" may have
            // blanks between their characters. So "U#01 2A,03" reads digits "012A".
            if (!in.take(1, false, hash) || !in.take(4, true, digits) || !in.take(3, true, tail))
                return Refuse(Format("The block token at byte %u is cut off", unsigned(at)));
            unsigned value = 0;
            bool hex = hash[0] == '#';
            // A bad digit does not stop the loop. It clears `hex`, and the token is refused below
            // with all its characters shown.
            for (char d : digits) {
                const int v = HexValue(d);
                hex = hex && v >= 0;
                value = value * 16 + static_cast<unsigned>(v < 0 ? 0 : v);
            }
            if (!hex || tail[0] != ',' || tail[1] != '0' || !IsDigit(tail[2]))
                return Refuse("\"U" + hash + digits + tail + "\" is no block token (U#, four hexadecimal digits, ,0 and one digit)");
            const auto high = static_cast<std::uint8_t>(value >> 8);
            // Image to text would read such a high byte back as a bank or end marker.
            if (high == BankMarker || high == EndMark)
                return Refuse(Format("Block %04X cannot be stored: its high byte is a marker", value));
            if (!room(3)) return Refuse(Format("Section %u does not fit its 2048 bytes", unsigned(current)));
            put(high, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(tail[2] - '0'));
        }
        // Any other character is ignored.
    }
    // A text with no section token is refused. Otherwise the last open section is closed here, and
    // `room` has kept space for its end mark.
    if (current < 0) return Refuse("The text holds no section");
    image[n++] = EndMark;
    image[n++] = EndMark2;
    DefectConversion r;
    r.ok = true;
    return r;
}

bool CheckDefectTableText(const std::filesystem::path& file, unsigned channels, std::string* error) {
    std::string text;
    if (!ReadTableText(file, text, error)) return false;
    // Converts into a throwaway buffer, so checking needs no drive and no work buffer.
    std::vector<std::uint8_t> image(DefectTableImageSize);
    const auto conversion = DefectTableTextToImage(text, channels, image);
    if (!conversion.ok && error) *error = conversion.error;
    return conversion.ok;
}

bool SaveDefectTableText(device::Controller& ctl, std::string_view path, const RunParameters& run,
                         WorkBuffer buffer, const std::filesystem::path& file) {
    if (buffer.size() < DefectTableImageSize) return false;
    const auto image = buffer.first(DefectTableImageSize);
    // Reads into the first 32768 bytes of the work buffer, with the layout byte computed for a
    // read (no SATA bit-7 rule).
    if (!ctl.ReadVendorArea(path, DefectTableVendorLba, DefectTableSectors,
                            DefectLayoutByte(run.download, ctl.flavor(), false), image)) {
        ctl.trace().write("\n\nDMA write time out !\n");
        return false;
    }
    // An empty file name reads the image and writes no text.
    if (file.empty()) return true;
    const auto conversion = DefectTableImageToText(image, run.download.Channel);
    if (!conversion.ok) {
        tracef(ctl.trace(), "Defect table image refused: %s\n", conversion.error.c_str());
        return false;
    }
    if (const FileResult written = ReplaceRecordFile(file, conversion.text); !written) {
        tracef(ctl.trace(), "Cannot write %s: %s\n", file.string().c_str(), written.reason.c_str());
        return false;
    }
    return true;
}

bool LoadDefectTableText(device::Controller& ctl, std::string_view path, const RunParameters& run,
                         WorkBuffer buffer, const std::filesystem::path& file, std::string* error) {
    if (buffer.size() < DefectTableImageSize) return false;
    const auto image = buffer.first(DefectTableImageSize);
    // Converts straight into the work buffer. This path does not load the test program.
    if (!TextToImage(ctl, run, file, image, error)) return false;
    return WriteImage(ctl, path, run, image);
}

bool GetDefectTable(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer,
                    const std::filesystem::path& file) {
    // The test program must run before the vendor area is read. The transfer event is only checked
    // after the text is saved.
    if (!RunSataTestProgram(ctl, path, run, buffer)) return false;
    if (!SaveDefectTableText(ctl, path, run, buffer, file)) return false;
    return CheckTransferEvent(ctl, path);
}

bool PutDefectTable(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer,
                    const std::filesystem::path& file, std::string* error) {
    // Buffer size is checked before the text or the drive is touched.
    if (buffer.size() < DefectTableImageSize) return false;
    // The text is checked before the drive is touched; the program load then overwrites
    // the buffer, so the image waits in a buffer of its own.
    std::vector<std::uint8_t> image(DefectTableImageSize);
    if (!TextToImage(ctl, run, file, image, error)) return false;
    if (!RunSataTestProgram(ctl, path, run, buffer)) return false;
    const auto out = buffer.first(DefectTableImageSize);
    // The image is copied in only after the program load has used the buffer.
    std::copy(image.begin(), image.end(), out.begin());
    if (!WriteImage(ctl, path, run, out)) return false;
    return CheckTransferEvent(ctl, path);
}

}  // namespace stampline::steps
