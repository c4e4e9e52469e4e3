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
#include <string_view>
#include <vector>

#include "run/run_record.h"

namespace stampline::line {

inline constexpr const char* kJournalFileName = "LineJournal.json";
// Far above what any number of kept runs takes; a larger file is not read.
inline constexpr std::uint64_t kJournalMaxBytes = 64ull << 20;

// A drive of a kept run, as the run record file has it.
using JournalDrive = run::DriveRecord;

struct JournalRun {
    std::string run_key;
    std::string station;
    long long space_id = 0;
    bool give_back = false;  // the failed downloads' numbers go to the line's reuse list
    std::string tested_at;   // "YYYY-MM-DD HH:MM:SS", the station's local time
    run::RunRecipe recipe;   // empty in runs kept by an older program
    std::vector<JournalDrive> drives;
    bool operator==(const JournalRun&) const = default;
};

// The journal's text and back. ParseJournal gives nullopt for a text that is not a journal
// (not JSON, a field missing or of the wrong type, a slot or result code out of range; a
// run's recipe and a drive's port path may be missing, as in journals of older programs);
// JournalText gives nullopt when a text field is not valid UTF-8.
std::optional<std::vector<JournalRun>> ParseJournal(std::string_view text);
std::optional<std::string> JournalText(const std::vector<JournalRun>& runs);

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
