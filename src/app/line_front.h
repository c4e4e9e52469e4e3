#pragma once
// The front ends' side of line mode: a station whose home folder holds "Line.ini" takes its
// serial numbers from the line's database and records its runs there; the line's yield
// view printed for the operator.
#include <filesystem>
#include <memory>
#include <ostream>

#include "line/line_station.h"
#include "platform/flavor.h"
#include "platform/operator.h"

namespace stampline::app {

// The line station of `home`, or null for a stand-alone station (no "Line.ini"). False
// (after telling the operator) when "Line.ini" is there but cannot be used.
bool OpenLineStation(const std::filesystem::path& home, Operator& op, std::unique_ptr<line::LineStation>& station);

// Prints the line's yield view (by station, day and result) or, `by_port`, its per-port
// view (tested and passed by station, port path and day), text or JSON; returns the exit
// status.
int PrintLineYield(const std::filesystem::path& home, Flavor flavor, bool json, bool by_port, std::ostream& out,
                   Operator& op);

}  // namespace stampline::app
