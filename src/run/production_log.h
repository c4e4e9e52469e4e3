#pragma once
// The production log: one line per tested drive after every run, in a daily file series
// in the "log" folder with a size limit per file; and the yield counters (drives tested,
// drives passed), read from "VTK8x.log" and written to "VTSSD.log" in the same folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "device/port_record.h"
#include "platform/clock.h"
#include "platform/operator.h"

namespace stampline::run {

inline constexpr std::size_t LogSizeLimit = 83000;
inline constexpr int LogIndexLimit = 100000;

// The header line of a new log file (92 bytes, CR LF included).
std::string LogHeader();
// One record line: number, slot number (1-based), date and time, serial number, the seven
// step statuses in list order and the result.
std::string LogRecordLine(int number, int slot_number, const LocalTime& time, const PortRecord& record);

class ProductionLog {
public:
    // `startup_date` names the day's series; it stays for the life of the program.
    ProductionLog(std::filesystem::path log_folder, const LocalTime& startup_date,
                  std::size_t size_limit = LogSizeLimit);

    // Start-up: the highest index of the day's unbroken series (0 when there is none), or
    // the next one when that file has reached the size limit.
    void ChooseFile();
    // Appends one line per identified slot, numbered so that the last line carries
    // `total_test_count`. Opens (or creates with the header) the current file and moves to
    // the next index when it has reached the size limit. When no file can be opened or
    // created, tells the operator "Fail to open/create log file!" and returns false. The
    // file is opened for appending only; the run's lines go out with one write and are
    // flushed to disk. A failed write takes all of them back and tells the operator
    // "Cannot write the production log <path>: <reason>". error() names the file and the
    // reason after a failure.
    bool AppendRun(const PortRecords& records, std::int32_t total_test_count, const LocalTime& now, Operator& op);

    std::filesystem::path path_for(int index) const;
    const std::filesystem::path& current() const { return current_; }
    int index() const { return index_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::string& error() const { return error_; }

private:

    std::filesystem::path folder_;
    std::string date_;  // "%04d%02d%02d"
    std::size_t limit_;
    int index_ = 0;
    std::filesystem::path current_;
    std::string error_;
};

struct YieldCounters {
    std::int32_t TotalTestCount = 0;
    std::int32_t NumberOfPass = 0;
};

inline constexpr const char* YieldReadFile = "VTK8x.log";
inline constexpr const char* YieldWriteFile = "VTSSD.log";

// Reads both counters from "VTK8x.log" in the log folder (0 when missing).
YieldCounters LoadYieldCounters(const std::filesystem::path& log_folder);
// Writes both counters to "VTSSD.log" in the log folder (replacing the file as a whole);
// false when it cannot be written, with "Unable to write to <path>: <reason>" in `error`.
bool SaveYieldCounters(const std::filesystem::path& log_folder, const YieldCounters& counters,
                       std::string* error = nullptr);

// The counters stop at this value instead of running past the int32 range: a station that
// has tested this many drives shows it until "Reset".
inline constexpr std::int32_t YieldCountLimit = 2147483647;
// Counts one slot: `pending` 1 counts a tested and passed drive, -1 a tested drive, 0 nothing.
void CountYield(YieldCounters& counters, int pending);
// "%d / %d": passed, then tested.
std::string YieldText(std::int32_t number_of_pass, std::int32_t total_test_count);

}  // namespace stampline::run
