/*
 * Each step loads a test program through RunTestProgram or RunSataTestProgram and then drives it
 * with controller commands: program-data reads, a program function started with an option byte
 * built from the load's OptionBase, and event-code reads. The same work buffer first holds the
 * loaded image and then the report, so the failure paths clear its start or fetch the program's
 * report there rather than leave image bytes to be decoded. The flash interface test runs
 * self-test steps 1, 2 and 3 in that order and stops at the first one that does not pass.
 * Pre-format and the bad-block rebuild poll event codes every 300 ms until a verdict arrives.
 */
#include "steps/flash_steps.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

#include "platform/trace.h"
#include "steps/test_program.h"

namespace stampline::steps {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t ProgramDataSize = 512;
constexpr std::size_t FlashTestEntrySize = 4;

// Marks the flash-test report as empty by writing one entry of 0xFF bytes, cut short when the
// buffer holds fewer than four bytes.
void EmptyFlashTestReport(WorkBuffer buffer) {
    std::fill_n(buffer.begin(), std::min(buffer.size(), FlashTestEntrySize), std::uint8_t{0xFF});
}

}  // namespace

std::uint8_t CheckDefectTableOption(std::uint8_t option_base, bool erase) {
    return static_cast<std::uint8_t>(option_base | (erase ? 0x01 : 0));
}
// Starts the same program function as the defect-table check; bit 0x10 is what sets recovery apart
// from it.
std::uint8_t RecoverCodeBlockOption(std::uint8_t option_base) {
    return static_cast<std::uint8_t>(option_base | 0x10);
}
// Bit 0x08 is always set on top of the chosen bits; e.g. base 0x40 with all three options gives
// 0x40|0x01|0x04|0x10|0x08 = 0x5D.
std::uint8_t PreFormatOption(std::uint8_t option_base, const PreFormatOptions& o) {
    return static_cast<std::uint8_t>(option_base | (o.erase_rebuild_early_bad ? 0x01 : 0) |
                                     (o.later_to_early ? 0x04 : 0) | (o.repair_used_module ? 0x10 : 0) | 0x08);
}
std::uint8_t RebuildOption(std::uint8_t option_base, bool close_after_rebuild) {
    return static_cast<std::uint8_t>(option_base | (close_after_rebuild ? 0x08 : 0));
}

// Maps any 32-bit value into 0x100..0x6FF; e.g. random 0x1234 gives 0x1234 % 0x600 = 0x34, plus
// 0x100 = 0x134.
std::uint16_t EccSeed(std::uint32_t random) { return static_cast<std::uint16_t>(random % 0x600 + 0x100); }

bool FlashModuleCheck(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer) {
    const auto& p = run.download;
    // Room for the count byte, record 0 and the identification block at record 1 byte 4.
    if (buffer.size() < 1 + ReportRecordSize + 4 + ProgramDataSize) return false;
    if (!RunTestProgram(ctl, path, run, buffer).ok) {
        buffer[0] = 0;  // an empty report rather than the bytes of the loaded image
        return false;
    }
    // Record 0 is always present and counted: it starts as a mismatch and becomes a match only
    // when the module's channel and bank counts equal the settings.
    std::size_t count = 1;
    buffer[0] = 1;
    buffer[1] = RecordSettingMismatch;
    // The identification lands on record 1's ID field (offset 19), so a differing layout leaves
    // the module's own identification in record 1; when the layout matches, the chip records
    // written below overwrite it.
    const auto block = buffer.subspan(1 + ReportRecordSize + 4, ProgramDataSize);
    const bool identified = ctl.ReadProgramData(path, device::ProgramData::FlashIdentification, 0, 0, block);
    if (identified && block[7] == p.Channel && block[8] == p.Bank) {
        buffer[1] = RecordSettingMatched;
        const unsigned step = p.CeCount > 0 ? p.CeCount : 1;  // a part without chip enables counts as one
        std::size_t record = 1 + ReportRecordSize;
        // Reads one chip per chip-enable group; e.g. Channel 4, Bank 4, CeCount 2 reads banks 0
        // and 2 on each channel, eight reads in all.
        for (unsigned b = 0; b < p.Bank; b += step) {
            for (unsigned c = 0; c < p.Channel; ++c) {
                // Stops at 255, the most the count byte holds, or when a 512-byte read would run
                // past the buffer; the break leaves only the channel loop, but every later bank
                // meets the same test at once.
                if (count >= 255 || record + 4 + ProgramDataSize > buffer.size()) break;
                // The chip's reply may run past its record, but only its first ten bytes belong to
                // it, because the next record starts 14 bytes on.
                const auto id = buffer.subspan(record + 4, ProgramDataSize);
                const bool read = ctl.ReadProgramData(path, device::ProgramData::ChipIdentification,
                                                      static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(b), id);
                // A chip with the configured ID adds no record: record does not advance, so the
                // next chip's reply reuses the slot.
                if (read && std::equal(p.FlashId.begin(), p.FlashId.end(), id.begin())) continue;
                if (!read) std::fill_n(id.begin(), 10, std::uint8_t{0});
                buffer[record] = RecordChipId;
                buffer[record + 1] = static_cast<std::uint8_t>(c);
                buffer[record + 2] = static_cast<std::uint8_t>(b);
                ++count;
                record += ReportRecordSize;
            }
        }
    } else if (identified) {
        // A differing layout adds record 1, whose ID field already holds the scanned
        // identification; the count of 2 makes the check fail.
        ++count;
        buffer[1 + ReportRecordSize] = RecordScannedLayout;
    }
    buffer[0] = static_cast<std::uint8_t>(count);
    ctl.ResetController(path, 0);
    // Passes only when the identification was read and nothing was added after record 0.
    return identified && count == 1;
}

bool FlashInterfaceTest(device::Controller& ctl, std::string_view path, const RunParameters& run,
                        WorkBuffer buffer, std::uint32_t& FlashTestValue, std::uint8_t& FlashTestFlag,
                        SeedSource seeds) {
    const auto& p = run.download;
    if (buffer.size() < ProgramImageSize) return false;
    ctl.trace().write("\n4...start flash interface test:\n");
    if (!RunSataTestProgram(ctl, path, run, buffer)) {
        EmptyFlashTestReport(buffer);
        return false;
    }
    ctl.SetChipEnableMap(path, run.chip_enable_map);

    std::uint8_t error = 0;
    if (ctl.RunFlashTestStep(path, 1, 0, 0, 0, error) != device::FlashStepPassed) {
        FlashTestValue = FlashTestSramFailed;
        ReadFlashTestReport(ctl, path, buffer);
        return false;
    }
    ctl.trace().write("# SRAM test.....pass\n");

    // A plain failure fetches the report and the error byte; any other result counts as a time-out
    // with no report, so an empty one is written.
    switch (ctl.RunFlashTestStep(path, 2, p.Channel, p.Bank, 0, error)) {
        case device::FlashStepPassed: ctl.trace().write("# Flash initial test.....pass\n"); break;
        case device::FlashStepFailed:
            FlashTestValue = FlashTestInitialFailed;
            FlashTestFlag = error;
            ReadFlashTestReport(ctl, path, buffer);
            return false;
        default:
            FlashTestValue = FlashTestInitialFailed;
            ctl.trace().write("Time out error !");
            EmptyFlashTestReport(buffer);
            return false;
    }

    if (!seeds) {
        // The engine sits behind a shared_ptr so the lambda's const call operator can advance it,
        // and every copy of seeds draws from the same sequence.
        auto engine = std::make_shared<std::minstd_rand>(static_cast<std::uint32_t>(ctl.clock().ticks()));
        seeds = [engine] { return static_cast<std::uint32_t>((*engine)()); };
    }
    // Up to three ECC runs, each with a new seed: a failure retries, a time-out ends the test at
    // once, and after three failures only the last run's error byte is kept.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::uint16_t seed = EccSeed(seeds());
        const int result = ctl.RunFlashTestStep(path, 3, p.Channel, p.Bank, seed, error);
        if (result == device::FlashStepPassed) {
            ctl.trace().write("# Flash ECC test.....pass\n");
            return true;
        }
        if (result != device::FlashStepFailed) {
            FlashTestValue = FlashTestEccFailed;
            ctl.trace().write("Time out error !");
            EmptyFlashTestReport(buffer);
            return false;
        }
    }
    FlashTestValue = FlashTestEccFailed;
    FlashTestFlag = error;
    ReadFlashTestReport(ctl, path, buffer);
    return false;
}

int CheckDefectTable(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer,
                     bool erase) {
    const auto start = RunTestProgram(ctl, path, run, buffer);
    if (!start.ok) return 0;
    // The event is read once, 30 ms after the start; any code other than the two table events,
    // including a verdict not ready yet, gives 0.
    ctl.StartProgramFunction(path, device::FnDefectTableCheck, CheckDefectTableOption(start.OptionBase, erase));
    ctl.wait(30ms);
    switch (ctl.ReadEventCode(path)) {
        case EventTablePresent: return 1;
        case EventTableMissing: return 2;
        default: return 0;
    }
}

bool RecoverCodeBlock(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer) {
    const auto start = RunTestProgram(ctl, path, run, buffer);
    if (!start.ok) return false;
    ctl.StartProgramFunction(path, device::FnDefectTableCheck, RecoverCodeBlockOption(start.OptionBase));
    ctl.wait(30ms);
    ctl.ReadEventCode(path);
    return true;
}

bool PreFormat(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer,
               const PreFormatOptions& options) {
    const auto start = RunTestProgram(ctl, path, run, buffer);
    if (!start.ok) {
        if (!buffer.empty()) buffer[0] = 0;  // no report: the dialog shows nothing
        return false;
    }
    ctl.StartProgramFunction(path, device::FnPreFormat, PreFormatOption(start.OptionBase, options));
    ctl.wait(30ms);
    // Any event other than a verdict, or 0xFF from a drive still present, prints a dot and waits
    // 300 ms before the next read.
    for (;;) {
        const std::uint8_t event = ctl.ReadEventCode(path);
        if (event == EventPreFormatFailed) {
            ctl.trace().write(".format fail !\n");
            ReadFormatReport(ctl, path, buffer);
            return false;
        }
        if (event == EventPreFormatPassed) return true;
        // A drive that is gone never sends the verdict; waiting for the port's time-out
        // would only hide why the step failed.
        if (event == 0xFF && ctl.drive_gone()) {
            ctl.trace().write(".drive gone !\n");
            if (!buffer.empty()) buffer[0] = 0;
            return false;
        }
        ctl.trace().write(".");
        if (!ctl.wait(300ms)) return false;  // the worker was stopped
    }
}

bool RebuildBadBlockMark(device::Controller& ctl, std::string_view path, const RunParameters& run,
                         WorkBuffer buffer, bool close_after_rebuild) {
    const auto start = RunTestProgram(ctl, path, run, buffer);
    if (!start.ok) return false;
    ctl.StartProgramFunction(path, device::FnRebuildBadBlockMark, RebuildOption(start.OptionBase, close_after_rebuild));
    ctl.wait(30ms);
    ctl.trace().write("\n wait several minutes....#");
    // Toggles the spinner between "#" and "+", redrawn in place with a carriage return on each 300
    // ms pass.
    bool hash = true;
    for (;;) {
        const std::uint8_t event = ctl.ReadEventCode(path);
        const char* outcome = nullptr;
        bool ok = false;
        // Here 0xFF counts as an "incorrect" verdict, and no check is made on whether the drive is
        // gone.
        if (event == EventRebuildDone) outcome = "\nReBuild bad block mark : success !\n", ok = true;
        else if (event == EventRebuildEccFail) outcome = "\nReBuild bad block mark : ECC fail !\n";
        else if (event == EventRebuildIncorrect || event == 0xFF) outcome = "\nReBuild bad block mark : incorrect !\n";
        // Every verdict resets the controller with mode 0 before returning; a stopped worker
        // returns false with no reset.
        if (outcome) {
            ctl.trace().write(outcome);
            ctl.ResetController(path, 0);
            return ok;
        }
        ctl.trace().write(hash ? "\r#" : "\r+");
        hash = !hash;
        if (!ctl.wait(300ms)) return false;
    }
}

void ReadFormatReport(device::Controller& ctl, std::string_view path, WorkBuffer buffer) {
    if (buffer.size() < ProgramDataSize) return;
    // The count is cleared before the read as well as after a failed one, so neither an earlier
    // count nor a partial reply is taken as the report.
    buffer[0] = 0;
    if (!ctl.ReadProgramData(path, device::ProgramData::FirstErrorReport, 0, 0, buffer.first(ProgramDataSize)))
        buffer[0] = 0;  // a read that broke off may have left part of a reply
}

void ReadFlashTestReport(device::Controller& ctl, std::string_view path, WorkBuffer buffer) {
    if (buffer.size() < ProgramDataSize) return;
    // A read that fails leaves an empty report, not what the buffer held before (the
    // loaded test program's image), which would decode as faults the drive never found.
    if (!ctl.ReadProgramData(path, device::ProgramData::SecondErrorReport, 0, 0, buffer.first(ProgramDataSize)))
        EmptyFlashTestReport(buffer);
}

}  // namespace stampline::steps
