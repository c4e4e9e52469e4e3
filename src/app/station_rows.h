#pragma once
// The rows of the emulated station's panel (--simulate) as both windows show them: each
// drive of the station file with its port, whether it is plugged and its faults.
#include <array>
#include <string>
#include <vector>

namespace stampline::sim {
class VirtualStation;
}

namespace stampline::app {

struct StationRow {
    std::string drive;   // the drive's name in the station file
    std::string port;    // "root-port[-external port]", or "-" when it has none
    std::string state;   // "plugged" or "unplugged"
    std::string faults;  // its faults, or "none"
};

inline constexpr std::array<const char*, 4> StationColumns{"Drive", "Port", "State", "Faults"};

std::vector<StationRow> StationRows(sim::VirtualStation& station);

}  // namespace stampline::app
