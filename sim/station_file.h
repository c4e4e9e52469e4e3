#pragma once
// The station file: an INI file describing a virtual station (hubs, reported OS version,
// one section per drive). docs/simulator.md describes every key. Paths in it are
// relative to the file's own folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "sim/station.h"

namespace stampline::sim {

// Reads the station file; nullopt with `error` naming the file, section and key at fault.
std::optional<StationConfig> LoadStationFile(const std::filesystem::path& file, std::string& error);

// Reads the station file and builds the station on `clock`.
std::unique_ptr<VirtualStation> OpenStation(const std::filesystem::path& file, Clock& clock, std::string& error);

}  // namespace stampline::sim
