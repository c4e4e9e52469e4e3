#include "run/production_log.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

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
    {
        std::ifstream in(path_for(n), std::ios::binary | std::ios::ate);
        if (in && static_cast<std::size_t>(in.tellg()) >= limit_) ++n;
    }
    index_ = n;
    current_ = path_for(n);
}

bool ProductionLog::create_with_header(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << LogHeader();
    return static_cast<bool>(out);
}

bool ProductionLog::AppendRun(const PortRecords& records, std::int32_t total_test_count, const LocalTime& now,
                              Operator& op) {
    auto fail = [&] {
        op.message_box(OpenFailMessage, "Error");
        return false;
    };
    std::fstream file(current_, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) {
        if (!create_with_header(current_)) return fail();
        file.open(current_, std::ios::binary | std::ios::in | std::ios::out);
        if (!file) return fail();
    }
    file.seekp(0, std::ios::end);
    const auto size = static_cast<std::size_t>(file.tellp());
    if (size >= limit_) {
        file.close();
        // On to the next index. A file that is already there (another instance in the same
        // folder got there first) is never replaced: it is continued when below the limit,
        // and passed over when full.
        for (;;) {
            ++index_;
            current_ = path_for(index_);
            std::error_code ec;
            if (!std::filesystem::exists(current_, ec)) {
                if (!create_with_header(current_)) return fail();
                file.open(current_, std::ios::binary | std::ios::in | std::ios::out);
                if (!file) return fail();
                file.seekp(0, std::ios::end);
                break;
            }
            file.open(current_, std::ios::binary | std::ios::in | std::ios::out);
            if (!file) return fail();
            file.seekp(0, std::ios::end);
            if (static_cast<std::size_t>(file.tellp()) < limit_) break;
            file.close();
        }
    }
    int identified = 0;
    for (const PortRecord& r : records)
        if (r.Identified) ++identified;
    int k = 0;
    for (std::size_t slot = 0; slot < records.size(); ++slot) {
        const PortRecord& r = records[slot];
        if (!r.Identified) continue;
        ++k;
        const std::string line = LogRecordLine(total_test_count - identified + k, static_cast<int>(slot) + 1, now, r);
        file.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    file.flush();
    return true;
}

YieldCounters LoadYieldCounters(const std::filesystem::path& log_folder) {
    const settings::IniFile ini(log_folder / YieldReadFile);
    return YieldCounters{ini.ReadInteger("TestRecord", "TotalTestCount", 0),
                         ini.ReadInteger("TestRecord", "NumberOfPass", 0)};
}

bool SaveYieldCounters(const std::filesystem::path& log_folder, const YieldCounters& counters) {
    settings::IniFile ini(log_folder / YieldWriteFile);
    return ini.WriteInteger("TestRecord", "TotalTestCount", counters.TotalTestCount) &&
           ini.WriteInteger("TestRecord", "NumberOfPass", counters.NumberOfPass);
}

std::string YieldText(std::int32_t number_of_pass, std::int32_t total_test_count) {
    return format("%d / %d", number_of_pass, total_test_count);
}

}  // namespace stampline::run
