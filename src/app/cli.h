#pragma once
// The command line of both programs. Parsing is separate from running so the contract
// (which options exist, which combinations are refused) can be checked on its own.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/flavor.h"

namespace stampline::app {

// Exit statuses of the headless front end.
inline constexpr int ExitOk = 0;             // START ran and every identified drive passed; other actions done
inline constexpr int ExitDriveFailed = 1;    // START ran and a drive failed; an action failed
inline constexpr int ExitRefused = 2;        // START (or the action) was refused; its message is on stderr
inline constexpr int ExitStartupFailed = 3;  // the start-up sequence failed
inline constexpr int ExitRecordsNotWritten = 4;  // the run's records (serial number, log, counters, settings) could not be written
inline constexpr int ExitInterrupted = 5;    // Ctrl-C or SIGTERM closed the window: running drives were stopped, not logged
inline constexpr int ExitUsage = 64;         // the command line itself is wrong

enum class Action { None, Start, Rd, DetectFlash, KeyFile, Refresh, SaveIni, Watch, LineYield, Yield };
enum class RdChoice { Get, Put, Rebuild };

struct Options {
    bool headless = false;
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> simulate;  // station file
    std::optional<double> time_scale;               // only with simulate
    std::optional<std::filesystem::path> cdb_trace;
    bool verbose = false;
    bool json = false;
    bool by_port = false;  // --yield, --line-yield: per port path

    Action action = Action::None;
    // --start: the boxes of the "F/W Setting" page that a load never sets.
    bool erase_early_bad = false;
    bool repair_used = false;
    bool recover_code_block = false;
    // --rd
    RdChoice rd = RdChoice::Get;
    bool close_after_rebuild = false;
    // --save-ini
    std::string save_ini_file;
    // --load-ini: loaded as "Load INI" does, before the action
    std::optional<std::string> load_ini_file;

    // Tooling: lay out a demo station in this folder and exit.
    std::optional<std::filesystem::path> make_demo_station;
};

struct ParseResult {
    std::optional<Options> options;  // empty: stop with `exit_status` (help shown, or an error)
    int exit_status = ExitOk;
};

// Parses argv. Help goes to `out`, errors to `err`.
ParseResult ParseCommandLine(int argc, const char* const* argv, Flavor flavor, std::ostream& out,
                             std::ostream& err);

// The program's name as the user typed it: "stampline-sata" or "stampline-usb".
std::string ProgramName(Flavor flavor);

// What --version prints: the program and the project version, then the tool version that
// the window title shows.
std::string VersionText(Flavor flavor);

}  // namespace stampline::app
