#include "run/production_log.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/record_file.h"
#include "settings/ini_file.h"

namespace stampline::run {

namespace {
template <class... A>
std::string format(const char* fmt, A... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

constexpr const char* OpenFailMessage = "Fail to open/create log file!";
}  // namespace

std::string LogHeader() {
    return "  No.\t Port.\t     Date\t   Time \t SerialNumber\tModule\tSATA\tFlash\tP_F\tDown\tR/W\tFormat\tResult\r\n";
}

std::string LogRecordLine(int number, int slot_number, const LocalTime& t, const PortRecord& r) {
    std::string line = format("%06d\t", number);
    line += format("%06d\t", slot_number);
    line += format("%04d/%02d/%02d\t%02d:%02d:%02d\t", t.year, t.month, t.day, t.hour, t.minute, t.second);
    line += r.SerialNumber;
    line += '\t';
    const StepStatus steps[] = {r.ModuleStatus, r.SataStatus,     r.FlashStatus, r.PreFormatStatus,
                                r.DownloadStatus, r.RwStatus, r.FormatStatus};
    for (StepStatus s : steps) {
        line += StatusLogText(s);
        line += '\t';
    }
    line += r.Overall == 1 ? "Pass" : "Fail";
    line += "\r\n";
    return line;
}

ProductionLog::ProductionLog(std::filesystem::path log_folder, const LocalTime& startup_date, std::size_t size_limit)
    : folder_(std::move(log_folder)),
      date_(format("%04d%02d%02d", startup_date.year, startup_date.month, startup_date.day)),
      limit_(size_limit),
      current_(path_for(0)) {}

std::filesystem::path ProductionLog::path_for(int index) const {
    return folder_ / (date_ + format("_%03d.txt", index));
}

void ProductionLog::ChooseFile() {
    int n = 0;
    std::error_code ec;
    while (n < LogIndexLimit) {
        if (!std::filesystem::exists(path_for(n), ec)) {
            if (n > 0) --n;
            break;
        }
        ++n;
    }
    // The size is asked of the folder, not by reading: a log the station may only append
    // to is still measured.
    const auto size = std::filesystem::file_size(path_for(n), ec);
    if (!ec && size >= limit_) ++n;
    index_ = n;
    current_ = path_for(n);
}

bool ProductionLog::AppendRun(const PortRecords& records, std::int32_t total_test_count, const LocalTime& now,
                              Operator& op) {
    error_.clear();
    auto fail = [&](const FileResult& result) {
        error_ = current_.string() + ": " + result.reason;
        op.message_box(OpenFailMessage, "Error");
        return false;
    };
    // The log is opened for appending only: what is in it is never read, cut or replaced.
    AppendFile file;
    if (auto opened = file.open(current_); !opened) return fail(opened);
    if (file.size() >= limit_) {
        // On to the next index. A file that is already there (another instance in the same
        // folder got there first) is never replaced: it is continued when below the limit,
        // and passed over when full.
        for (;;) {
            ++index_;
            current_ = path_for(index_);
            if (auto opened = file.open(current_); !opened) return fail(opened);
            if (file.size() < limit_) break;
        }
    }
    int identified = 0;
    for (const PortRecord& r : records)
        if (r.Identified) ++identified;
    // The run's lines (after the header of a new file) go out with one write, so a failed
    // write takes back all of them and the file keeps whole lines only.
    // An empty file (one whose creation was all that happened before a crash) gets its
    // header like a new one.
    std::string block = file.size() == 0 ? LogHeader() : std::string();
    int k = 0;
    for (std::size_t slot = 0; slot < records.size(); ++slot) {
        const PortRecord& r = records[slot];
        if (!r.Identified) continue;
        ++k;
        block += LogRecordLine(total_test_count - identified + k, static_cast<int>(slot) + 1, now, r);
    }
    if (auto written = file.append(block); !written) {
        error_ = current_.string() + ": " + written.reason;
        op.message_box("Cannot write the production log " + error_, "Error");
        return false;
    }
    return true;
}

YieldCounters LoadYieldCounters(const std::filesystem::path& log_folder) {
    const auto ini = settings::IniFile(log_folder / YieldReadFile).Snapshot();
    return YieldCounters{ini.ReadInteger("TestRecord", "TotalTestCount", 0),
                         ini.ReadInteger("TestRecord", "NumberOfPass", 0)};
}

bool SaveYieldCounters(const std::filesystem::path& log_folder, const YieldCounters& counters, std::string* error) {
    settings::IniFile ini(log_folder / YieldWriteFile);
    const bool ok = ini.WriteStrings({{"TestRecord", "TotalTestCount", std::to_string(counters.TotalTestCount)},
                                      {"TestRecord", "NumberOfPass", std::to_string(counters.NumberOfPass)}});
    if (!ok && error) *error = ini.error();
    return ok;
}

void CountYield(YieldCounters& counters, int pending) {
    if (pending == 0) return;
    if (counters.TotalTestCount < YieldCountLimit) ++counters.TotalTestCount;
    if (pending == 1 && counters.NumberOfPass < YieldCountLimit) ++counters.NumberOfPass;
}

std::string YieldText(std::int32_t number_of_pass, std::int32_t total_test_count) {
    return format("%d / %d", number_of_pass, total_test_count);
}

}  // namespace stampline::run
