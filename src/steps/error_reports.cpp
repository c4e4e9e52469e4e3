/*
 * Turns the report a failed step left behind into display lines. ErrorReportLines is the entry
 * point. It first asks DriveLossText whether the drive was lost during a step that StepPhrase
 * names. If not, it hands the code and bytes to DecodeStepReport, which picks the record decoder
 * for module-check and pre-format results, the 4-byte-entry decoder for flash-test results, or the
 * code's long text. Both decoders add up bad blocks or faults per chip, using ChipIndex, in a
 * local 32-slot array. They then append a "Bad Chip:" section after the per-record lines.
 */
#include "steps/error_reports.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/printf_format.h"
#include "steps/flash_steps.h"

namespace stampline::steps {

namespace {

std::string Line(const char* format, ...) STAMPLINE_PRINTF_FORMAT(1, 2);
// vsnprintf cuts a longer result at 255 characters and always zero-terminates, so the returned
// string never exceeds the buffer.
std::string Line(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Any number other than 0, 1 or 2 gives nullptr, and the caller then drops the record's line
// entirely.
const char* PageKind(unsigned number) {
    switch (number) {
        case 0: return "Code Page";
        case 1: return "Def Page";
        case 2: return "Remap Page";
        default: return nullptr;
    }
}

// Kind 10 never reaches here, because the caller handles it first. Any other unlisted kind gives
// nullptr, so the entry prints nothing but is still counted.
const char* FaultFormat(unsigned kind) {
    switch (kind) {
        case 1: return "Flash RESET fail. Ch#%2.2X, Bank#%2.2X";
        case 2: return "ReadFlashID fail. Ch#%2.2X, Bank#%2.2X";
        case 3: return "2nd ReadFlashID fail. Ch#%2.2X, Bank#%2.2X";
        case 4: return "Flash Erase fail. Ch#%2.2X, Bank#%2.2X";
        case 5: return "Flash Prog fail. Ch#%2.2X, Bank#%2.2X";
        case 6: return "Flash Prog528 Fail. Ch#%2.2X, Bank#%2.2X";
        case 7: return "Flash ECC fail. Ch#%2.2X, Bank#%2.2X";
        case 8: return "Flash SpareBytes fail. Ch#%2.2X, Bank#%2.2X";
        case 9: return "Flash 2nd Erase fail. Ch#%2.2X, Bank#%2.2X";
        case 11: return "ECC Test fail. Ch#%2.2X, Bank#%2.2X";
        default: return nullptr;
    }
}

// An index outside 0..31 is ignored, so the record still shows its line but never appears under
// "Bad Chip:".
void Count(std::array<long, BadChipSlots>& counters, int chip, long amount) {
    if (chip >= 0 && chip < BadChipSlots) counters[static_cast<std::size_t>(chip)] += amount;
}

}  // namespace

// Example: CeCount 2, Channel 4, channel 1, bank 3 gives (3 / 2) * 4 + 1 = 5. A CeCount of 0 is
// treated as 1 so the division cannot be by zero.
int ChipIndex(const DownloadParameters& p, unsigned channel, unsigned bank) {
    const unsigned ce = p.CeCount > 0 ? p.CeCount : 1;
    return static_cast<int>((bank / ce) * p.Channel + channel);
}

std::vector<std::string> DecodeRecordReport(unsigned count, std::span<const std::uint8_t> records,
                                            const DownloadParameters& p) {
    std::vector<std::string> lines;
    std::array<long, BadChipSlots> BadChipCounters{};
    bool over_ratio_heading = false;
    for (unsigned k = 0; k < count; ++k) {
        // Record k starts at k * ReportRecordSize. The loop stops at the first record that does
        // not lie wholly inside `records`, so an oversized count cannot read past the bytes given.
        const std::size_t at = std::size_t{k} * ReportRecordSize;
        if (at + ReportRecordSize > records.size()) break;
        const auto r = records.subspan(at, ReportRecordSize);
        // Bytes 4 and 5 form a big-endian number: 0x01, 0x2C gives 300.
        const unsigned number = r[4] * 256u + r[5];
        switch (r[0]) {
            case 1:
            case 2:
                // Kind 1 prints "Does Not Exist" and kind 2 prints "Is ECC Fail"; the channel
                // comes from byte 1.
                if (const char* kind = PageKind(number))
                    lines.push_back(Line("%s %s. Ch#%2.2X", kind, r[0] == 1 ? "Does Not Exist" : "Is ECC Fail", r[1]));
                break;
            case 3:
                // The heading is emitted once, before the first over-ratio record only.
                if (!over_ratio_heading) lines.emplace_back("Number of bad block is over defect ratio:");
                over_ratio_heading = true;
                lines.push_back(Line("Ch#%2.2X, Bank#%2.2X, Die#%2.2X, BadBlockNum: %u", r[1], r[2], r[3], number));
                // Counts for several dies or records of one chip add together. A count of 0 leaves
                // the chip out of the "Bad Chip:" list.
                Count(BadChipCounters, ChipIndex(p, r[1], r[2]), number);
                break;
            case 4: lines.emplace_back("Number of free block is too large."); break;
            case 5: lines.push_back(Line("Total bad block number (%u) is over (MaxFreeBlcokNum-25)", number)); break;
            case 6: lines.emplace_back("Build Table Fail."); break;
            case RecordSettingMismatch:
                // Channel and bank here come from the configured parameters, not from the record
                // bytes.
                lines.push_back(Line("Flash Setting - Ch:%2.2X , Bank:%2.2X", p.Channel, p.Bank));
                break;
            // The scanned layout is read from record bytes 11 and 12.
            case RecordScannedLayout: lines.push_back(Line("Scan Result -  Ch:%2.2X , Bank:%2.2X", r[11], r[12])); break;
            case RecordSettingMatched:
                lines.push_back(Line("Flash Setting - ID: %2.2X %2.2X %2.2X %2.2X %2.2X", p.FlashId[0], p.FlashId[1],
                                     p.FlashId[2], p.FlashId[3], p.FlashId[4]));
                break;
            case RecordChipId:
                lines.push_back(Line("Scan Result -  ID: %2.2X %2.2X %2.2X %2.2X %2.2X (Ch#%2.2X, Bank#%2.2X, Chip#%d)",
                                     r[4], r[5], r[6], r[7], r[8], r[1], r[2], ChipIndex(p, r[1], r[2])));
                break;
            default: break;  // no text for unknown codes
        }
    }
    // Chips are listed in ascending index, only those with a nonzero total. The blank line and
    // heading appear once, and only if some chip is listed.
    bool heading = false;
    for (int chip = 0; chip < BadChipSlots; ++chip) {
        const long n = BadChipCounters[static_cast<std::size_t>(chip)];
        if (n == 0) continue;
        if (!heading) {
            lines.emplace_back("");
            lines.emplace_back("Bad Chip:");
            heading = true;
        }
        lines.push_back(Line("Chip#%d, BadBlockNum: %ld", chip, n));
    }
    return lines;
}

std::vector<std::string> DecodeFlashTestReport(std::span<const std::uint8_t> report, const DownloadParameters& p) {
    std::vector<std::string> lines;
    std::array<long, BadChipSlots> BadChipCounters{};
    // Entries are 4 bytes each, and a trailing remainder shorter than 4 bytes is ignored.
    for (std::size_t at = 0; at + 4 <= report.size(); at += 4) {
        const auto e = report.subspan(at, 4);
        // A 0xFF in any of the first three bytes ends the list; byte 3 is never examined.
        if (e[0] == 0xFF || e[1] == 0xFF || e[2] == 0xFF) break;
        // The heading precedes the first real entry, so a report that ends at once yields no lines
        // at all.
        if (lines.empty()) {
            lines.emplace_back("Flash Interface Test Fail");
            lines.emplace_back("");
        }
        // Kind 10 adds its line but counts no chip.
        if (e[2] == 10) {
            lines.emplace_back("Test Memory Fail");
            continue;
        }
        // A kind without a text adds no line, but its chip still counts as a bad chip.
        if (const char* format = FaultFormat(e[2])) {
            char text[128];
            // The 128-byte buffer truncates anything longer; each listed format with two bytes
            // fits well inside it.
            std::snprintf(text, sizeof text, format, e[0], e[1]);
            lines.emplace_back(text);
        }
        Count(BadChipCounters, ChipIndex(p, e[0], e[1]), 1);
    }
    bool heading = false;
    for (int chip = 0; chip < BadChipSlots; ++chip) {
        if (BadChipCounters[static_cast<std::size_t>(chip)] == 0) continue;
        if (!heading) {
            lines.emplace_back("");
            lines.emplace_back("Bad Chip:");
            heading = true;
        }
        // Only presence is reported here; the per-chip totals are not printed.
        lines.push_back(Line("Chip#%d", chip));
    }
    return lines;
}

std::vector<std::string> DecodeStepReport(ResultCode code, std::span<const std::uint8_t> report,
                                          const DownloadParameters& p) {
    // Bytes beyond StoredReportSize are never decoded.
    report = report.first(std::min(report.size(), StoredReportSize));
    // Byte 0 holds the record count and the records begin at byte 1. An empty report for these
    // codes falls through to the long text.
    if ((code == ResultCode::ModuleCheckFail || code == ResultCode::PreFormatFail) && !report.empty())
        return DecodeRecordReport(report[0], report.subspan(1), p);
    if (code == ResultCode::FlashTestFail) return DecodeFlashTestReport(report, p);
    return {std::string(ResultLongText(code))};
}

// Codes not named in the switch leave it by break and get an empty phrase.
std::string_view StepPhrase(ResultCode code) {
    switch (code) {
        case ResultCode::ModuleCheckFail: return "the module check";
        case ResultCode::SataTestFail: return "the SATA test";
        case ResultCode::FlashTestFail: return "the flash test";
        case ResultCode::PreFormatFail: return "pre-format";
        case ResultCode::DownloadFail: return "the firmware download";
        case ResultCode::RwTestFail: return "the read/write test";
        case ResultCode::FormatFail: return "the format";
        case ResultCode::NoError:
        case ResultCode::TimedOut: break;
    }
    return {};
}

std::string DriveLossText(const PortRecord& record) {
    const std::string_view step = StepPhrase(record.Result);
    // Empty unless the result names a step, a failure reason is present, and DriveStoppedAnswering
    // accepts that reason.
    if (step.empty() || !record.FailureReason || !device::DriveStoppedAnswering(*record.FailureReason)) return {};
    // A NoDevice failure reads as removal; every other accepted kind reads as "stopped answering".
    const bool removed = record.FailureReason->kind == device::FailureKind::NoDevice;
    return std::string(removed ? "Drive removed during " : "Drive stopped answering during ") + std::string(step);
}

std::vector<std::string> ErrorReportLines(const PortRecord& record, std::span<const std::uint8_t> report,
                                          const DownloadParameters& p) {
    // The loss case returns exactly three lines (sentence with a full stop, a blank line, the last
    // command) and skips decoding the report.
    if (std::string loss = DriveLossText(record); !loss.empty())
        return {std::move(loss) + ".", "", "Last " + device::DescribeFailure(*record.FailureReason)};
    std::vector<std::string> lines = DecodeStepReport(record.Result, report, p);
    // The "Last" line is added only when a reason exists and the result names a step, so NoError
    // and TimedOut never get it.
    if (record.FailureReason && !StepPhrase(record.Result).empty()) {
        lines.emplace_back("");
        lines.push_back("Last " + device::DescribeFailure(*record.FailureReason));
    }
    return lines;
}

}  // namespace stampline::steps
