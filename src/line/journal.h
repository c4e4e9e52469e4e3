#pragma once
// The line station's journal: the records of every finished run that the line's database
// has not yet confirmed. A run goes into the journal before it is sent and leaves it only
// after the database committed it, so a lost connection, a killed station or a restarted
// server loses nothing; the run key makes a second delivery of the same run a no-op.
//
// The file is JSON, replaced as a whole (written beside, flushed, renamed over) on every
// change, so it is always either the old or the new list.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace stampline::line {

inline constexpr const char* kJournalFileName = "LineJournal.json";
// Far above what any number of kept runs takes; a larger file is not read.
inline constexpr std::uint64_t kJournalMaxBytes = 64ull << 20;

struct JournalDrive {
    int slot = 0;  // 0..11
    std::string serial;
    // Module, SATA, Flash, Pre-Format, Download, R/W, Format: "Pass", "Fail" or "----".
    std::array<std::string, 7> steps;
    std::string result;  // "Pass" or "Fail"
    int result_code = 0;
};

struct JournalRun {
    std::string run_key;
    std::string station;
    long long space_id = 0;
    bool give_back = false;  // the failed downloads' numbers go to the line's reuse list
    std::string tested_at;   // "YYYY-MM-DD HH:MM:SS", the station's local time
    std::vector<JournalDrive> drives;
};

class Journal {
public:
    explicit Journal(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }

    // The kept runs (none when the file is missing); nullopt with `error` when the file is
    // there but cannot be read or is not a journal.
    std::optional<std::vector<JournalRun>> Load(std::string& error) const;
    // Replaces the file with `runs` (removes it when there are none); false with `error`.
    bool Save(const std::vector<JournalRun>& runs, std::string& error) const;

private:
    std::filesystem::path path_;
};

}  // namespace stampline::line
