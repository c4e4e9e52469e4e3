#pragma once
// A stand-alone station's yield from its run record files ("log/Records_YYYYMMDD.jsonl"):
// drives tested and passed per day, or per day and port path.
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/flavor.h"
#include "platform/operator.h"

namespace stampline::app {

// Prints the yield, text or JSON; returns the exit status.
int PrintRecordYield(const std::filesystem::path& home, Flavor flavor, bool json, bool by_port, std::ostream& out,
                     Operator& op);

// One row of a port yield table: "<first> <second> <passed> / <tested> passed (<yield> %)".
std::string PortYieldLine(const std::string& first, const std::string& second, const std::string& third,
                          long long passed, long long tested);

}  // namespace stampline::app
