/*
 * Turns port-table records into the operator view's tiles and decides the end-of-run sound.
 * Refresh takes one locked snapshot per slot, fetches the stored report of a failed drive's result
 * code, and hands both to MakeTile. MakeTile picks the tile state from Present, Identified and
 * Overall. For a failed drive, FailureCause builds the cause text from the per-step report parsers
 * and FailedStep. The sound comes from comparing the run flag across successive Refresh calls, so
 * Refresh must be called on both sides of a run's end.
 */
#include "run/operator_view.h"


namespace stampline::run {

namespace {

// Both tables are indexed by list-order step 0..6 and must keep the order StepOfCode maps result
// codes to.
constexpr std::array<std::string_view, StepColumnCount> kStepTitles{
    "Module check", "SATA test", "Flash test", "Pre-format", "Firmware download", "Read/write test", "Format"};
constexpr std::array<std::string_view, StepColumnCount> kStepNouns{
    "module check", "SATA test", "flash test", "pre-format", "firmware download", "read/write test", "format"};

// The step of a result code 1..7 in list order (module, SATA, flash, pre-format, download,
// R/W, format); -1 for the others.
int StepOfCode(ResultCode code) {
    // Example: result code 4 (pre-format failed) gives step 3, while 0 or 8 (time-out) gives -1.
    const int value = static_cast<int>(code);
    return value >= 1 && value <= StepColumnCount ? value - 1 : -1;
}

// The record codes of a module-check or pre-format report: a count byte, then records of
// 14 bytes whose first byte is the code. Only records wholly inside the report count.
template <class F>
void ForEachRecordCode(std::span<const std::uint8_t> report, F&& visit) {
    // With a count byte of 3 and a 30-byte report, record 0 sits at 1..14 and record 1 at 15..28.
    // Record 2 would need bytes 29..42, so the walk stops after two codes. An empty report visits
    // nothing, and an all-zero one has count 0.
    constexpr std::size_t kRecordSize = 14;
    if (report.empty()) return;
    const std::size_t count = report[0];
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = 1 + k * kRecordSize;
        if (at + kRecordSize > report.size()) return;
        visit(report[at]);
    }
}

std::string PreFormatCause(std::span<const std::uint8_t> report) {
    // The flags are tested in a fixed priority, not in record order: codes 6 and 4 together give
    // "too many free blocks", and any 3 or 5 outranks the rest. With no known code, the generic
    // text is returned.
    bool bad_blocks = false, free_blocks = false, code_block = false, table = false;
    ForEachRecordCode(report, [&](std::uint8_t code) {
        bad_blocks |= code == 3 || code == 5;
        free_blocks |= code == 4;
        code_block |= code == 1 || code == 2;
        table |= code == 6;
    });
    if (bad_blocks) return "Pre-format: too many bad blocks";
    if (free_blocks) return "Pre-format: too many free blocks";
    if (code_block) return "Pre-format: code block damaged";
    if (table) return "Pre-format: defect table not built";
    return "Pre-format failed";
}

std::string ModuleCheckCause(std::span<const std::uint8_t> report) {
    bool count = false, type = false;
    ForEachRecordCode(report, [&](std::uint8_t code) {
        // A wrong chip count outranks a wrong flash type when both appear.
        count |= code == 0x80 || code == 0x81;
        type |= code == 0x82 || code == 0x83;
    });
    if (count) return "Module check: wrong number of flash chips";
    if (type) return "Module check: wrong flash type";
    return "Module check failed";
}

// Entries of 4 bytes (channel, bank, fault kind) up to the first holding 0xFF in one of
// its first three bytes; kind 10 is the test memory, every other kind a flash chip.
std::string FlashTestCause(std::span<const std::uint8_t> report) {
    bool chip = false, memory = false;
    // A trailing piece shorter than 4 bytes is never read, and the fourth byte of each entry is
    // not looked at. Any chip entry outranks a memory entry.
    for (std::size_t at = 0; at + 4 <= report.size(); at += 4) {
        if (report[at] == 0xFF || report[at + 1] == 0xFF || report[at + 2] == 0xFF) break;
        if (report[at + 2] == 10) memory = true;
        else chip = true;
    }
    if (chip) return "Flash test: faulty flash chip";
    if (memory) return "Flash test: test memory fault";
    return "Flash test failed";
}

}  // namespace

std::string_view StepTitle(int step) {
    // A step outside 0..6 yields an empty view rather than throwing, so callers such as
    // FailureCause simply get no step text.
    return step >= 0 && step < StepColumnCount ? kStepTitles[static_cast<std::size_t>(step)] : std::string_view{};
}

std::string_view StepNoun(int step) {
    return step >= 0 && step < StepColumnCount ? kStepNouns[static_cast<std::size_t>(step)] : std::string_view{};
}

int FailedStep(const PortRecord& record) {
    // A step failure's own code decides the step directly. Only codes without a step (the
    // time-out) fall back to scanning the step statuses.
    if (const int step = StepOfCode(record.Result); step >= 0) return step;
    // A time-out (or a stop) marks the running step and the ones after it Fail: the first
    // one so marked, or one still running, is where the drive stopped.
    const auto steps = StepsInListOrder(record);
    for (int i = 0; i < StepColumnCount; ++i) {
        const StepStatus status = steps[static_cast<std::size_t>(i)];
        if (status == StepStatus::Fail || status == StepStatus::Running) return i;
    }
    return -1;
}

std::string FailureCause(const PortRecord& record, std::span<const std::uint8_t> report, StepEnd end) {
    const int step = FailedStep(record);
    // For step 2, this gives " during the flash test". With no known step, the suffix stays empty,
    // so the text ends at "Drive removed" or "Timed out".
    const std::string during = step >= 0 ? " during the " + std::string(StepNoun(step)) : std::string();
    // Removal outranks the recorded result code, so a drive pulled mid-step is reported as removed
    // even if a step code was already set.
    if (end == StepEnd::DriveRemoved) return "Drive removed" + during;
    switch (record.Result) {
        case ResultCode::NoError:
            // A drive with no result code gets an empty cause.
            return {};
        case ResultCode::ModuleCheckFail:
            return ModuleCheckCause(report);
        case ResultCode::SataTestFail:
            return "SATA test failed";
        case ResultCode::FlashTestFail:
            return FlashTestCause(report);
        case ResultCode::PreFormatFail:
            return PreFormatCause(report);
        case ResultCode::DownloadFail:
            return "Firmware download failed";
        case ResultCode::RwTestFail:
            return "Read/write test failed";
        case ResultCode::FormatFail:
            return "Format failed";
        case ResultCode::TimedOut:
            return "Timed out" + during;
    }
    // Reached only for a code value outside the listed cases, which then falls back to the long
    // result text.
    return std::string(ResultLongText(record.Result));
}

TileColours ColoursOf(TileState state) {
    switch (state) {
        case TileState::NoDrive:
        case TileState::NotOurs:
            return {{224, 224, 224}, {96, 96, 96}};
        case TileState::Ready:
            return {{245, 245, 245}, {0, 0, 0}};
        case TileState::Running:
            return {{255, 255, 255}, {0, 0, 0}};
        case TileState::Passed:
            return {{0, 140, 0}, {255, 255, 255}};
        case TileState::Failed:
            return {{200, 0, 0}, {255, 255, 255}};
    }
    // Reached only for a state value outside the enum; it uses the running colours.
    return {{255, 255, 255}, {0, 0, 0}};
}

PortTile MakeTile(int slot, const PortRecord& record, std::span<const std::uint8_t> report, bool run_in_progress,
                  StepEnd end) {
    PortTile tile;
    // The slot is 0-based on input and 1-based on the tile, so slot 2 shows as "Port 3".
    tile.slot = slot + 1;
    tile.port = "Port " + std::to_string(slot + 1);
    const ResultRow row = MakeRow(slot, record);
    // An empty port keeps the default NoDrive state and an empty verdict, step and cause.
    if (!record.Present) {
        tile.drive = "No drive";
        return tile;
    }
    // An unidentified disk shows the result row's connect text in place of a serial number, and
    // its status text as the cause.
    if (!record.Identified) {
        tile.state = TileState::NotOurs;
        tile.drive = row.connect;
        tile.cause = row.status;  // why the system uses the disk, when it does
        return tile;
    }
    tile.drive = row.serial;
    tile.progress = record.Progress;
    // Overall is 1 for a pass, -1 for a fail, and anything else means not yet decided.
    if (record.Overall == 1) {
        tile.state = TileState::Passed;
        tile.verdict = "PASS";
        return tile;
    }
    if (record.Overall == -1) {
        tile.state = TileState::Failed;
        tile.verdict = "FAIL";
        tile.cause = FailureCause(record, report, end);
        return tile;
    }
    const auto steps = StepsInListOrder(record);
    // The loop stops at the first step marked Running, so only the earliest running step is named.
    for (int i = 0; i < StepColumnCount && tile.step.empty(); ++i)
        if (steps[static_cast<std::size_t>(i)] == StepStatus::Running) tile.step = StepTitle(i);
    // A drive between two steps has no Running step. It still shows as Running while the run is in
    // progress, and as Ready otherwise.
    tile.state = !tile.step.empty() || run_in_progress ? TileState::Running : TileState::Ready;
    return tile;
}

EndOfRunSound OperatorViewModel::Refresh(const PortTable& table, bool run_in_progress) {
    bool any_failed = false, any_ended = false;
    for (int slot = 0; slot < SlotCount; ++slot) {
        // Each slot is locked separately, so tiles from different slots may come from slightly
        // different moments.
        const PortRecord record = table.snapshot(slot);
        const int code = static_cast<int>(record.Result);
        ReportBuffer report{};
        // A report is fetched only for a failed drive whose code is 1..8, from buffer code - 1.
        // Example: code 3 (flash test) reads buffer 2. Otherwise the zero-filled buffer is passed.
        if (record.Overall == -1 && code >= 1 && static_cast<std::size_t>(code) <= ReportBufferCount)
            report = table.report(slot, static_cast<std::size_t>(code - 1));
        // Only the first ReportCopySize bytes are handed on, since no more of a buffer is ever
        // written.
        const std::span<const std::uint8_t> stored(report.data(), ReportCopySize);
        PortTile& tile = tiles_[static_cast<std::size_t>(slot)];
        // MakeTile is called here without a StepEnd, so it uses its default, StepEnd::Failed.
        tile = MakeTile(slot, record, stored, run_in_progress);
        any_failed |= tile.state == TileState::Failed;
        any_ended |= tile.state == TileState::Failed || tile.state == TileState::Passed;
    }
    // A run counts as ended only on the change from running to not running. was_running_ is
    // updated even with the sound off, so switching the sound on later cannot replay an old end.
    const bool ended = was_running_ && !run_in_progress;
    was_running_ = run_in_progress;
    // There is no sound when no tile reached PASS or FAIL, for instance when every port was empty.
    if (!ended || !sound || !any_ended) return EndOfRunSound::None;
    return any_failed ? EndOfRunSound::SomeFailed : EndOfRunSound::AllPassed;
}

}  // namespace stampline::run
