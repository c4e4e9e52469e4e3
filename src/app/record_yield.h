#pragma once
// A stand-alone station's yield from its run record files ("log/Records_YYYYMMDD.jsonl"):
// drives tested and passed per day, or per day and port path.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/flavor.h"
#include "platform/operator.h"

namespace stampline::app {

// Prints the yield, text or JSON; returns the exit status.
int PrintRecordYield(const std::filesystem::path& home, Flavor flavor, bool json, bool by_port, std::ostream& out,
                     Operator& op);

// A line of a yield table: its key columns (station, day, port path), then drives tested,
// passed and the yield; with `tested` negative, the table's header (the keys are labels).
std::string YieldTableLine(const std::vector<std::string>& keys, long long tested, long long passed);

}  // namespace stampline::app
