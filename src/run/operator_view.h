#pragma once
// The operator view without widgets: twelve port tiles that can be read from across the
// line (port, the drive's serial number, the step running with its progress, and at the
// end PASS or FAIL with the cause in plain words), and the sound at the end of a run.
// Built from the same port table as the result list; both windows draw these tiles.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/port_record.h"
#include "run/port_table.h"
#include "run/result_list.h"

namespace stampline::run {

// The steps in list order, as the tiles and the causes name them.
// "Module check", "SATA test", "Flash test", "Pre-format", "Firmware download",
// "Read/write test", "Format".
std::string_view StepTitle(int step);
// The same in running text: "module check", "SATA test", "flash test", "pre-format", ...
std::string_view StepNoun(int step);

// The step (list order 0..6) in which a failed drive stopped: the step of its result code,
// or for a time-out the step that was running; -1 when none can be told.
int FailedStep(const PortRecord& record);

// How a drive that failed left its step.
enum class StepEnd {
    Failed,           // the step ran to its end and reported the failure
    DriveRemoved,     // the drive was pulled or stopped answering during the step
};

// The cause of a failure in plain words, for example "Pre-format: too many bad blocks",
// "Drive removed during the flash test", "Timed out during the download". `report` is the
// slot's stored report of its result code (may be empty); it is read within its bounds.
std::string FailureCause(const PortRecord& record, std::span<const std::uint8_t> report,
                         StepEnd end = StepEnd::Failed);

enum class TileState {
    NoDrive,   // nothing plugged in
    NotOurs,   // a disk that is not one of our drives, or one the system uses
    Ready,     // identified, not run yet (or refreshed since)
    Running,
    Passed,
    Failed,
};

struct PortTile {
    int slot = 0;             // 1-based
    TileState state = TileState::NoDrive;
    std::string port;         // "Port 3"
    std::string drive;        // serial number, "7648 MB", "No drive", "Not VT", "In Use"
    std::string step;         // the step running ("Pre-format"); empty otherwise
    int progress = 0;         // the drive's progress, 0..100
    std::string verdict;      // "PASS", "FAIL" or empty
    std::string cause;        // why it failed, in plain words; empty otherwise
};
using PortTiles = std::array<PortTile, SlotCount>;

// The tile's colours, the same in both windows: green for PASS, red for FAIL, white while
// a drive is worked on, greys for a ready drive and for an empty or foreign port.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
struct TileColours {
    Rgb background;
    Rgb text;
};
TileColours ColoursOf(TileState state);

// One tile. `run_in_progress`: a drive that is between two steps still shows as running.
PortTile MakeTile(int slot, const PortRecord& record, std::span<const std::uint8_t> report, bool run_in_progress,
                  StepEnd end = StepEnd::Failed);

// What the view plays when a run has ended.
enum class EndOfRunSound { None, AllPassed, SomeFailed };

inline constexpr const char* kOperatorViewCaption = "Operator View";
inline constexpr const char* kOperatorViewShortcut = "F11";
inline constexpr const char* kEndOfRunSoundCaption = "Sound at the end of a run";

class OperatorViewModel {
public:
    // The toggle (F11) and the sound option; both off when the window opens.
    bool visible = false;
    bool sound = false;
    void Toggle() { visible = !visible; }

    // Rebuilds the tiles from the port table. Returns the sound to play when a run has
    // ended since the last refresh (once per run, and only with the sound option on).
    EndOfRunSound Refresh(const PortTable& table, bool run_in_progress);
    const PortTiles& tiles() const { return tiles_; }

private:
    PortTiles tiles_{};
    bool was_running_ = false;
};

}  // namespace stampline::run
