#pragma once
// A ready-to-run demo station folder: settings "Stampline.ini", a flash list, the four
// sample images and a station file with four drives, one of them faulty. The Quick start
// builds it and runs the programs on it with --simulate.
#include <filesystem>
#include <string>

#include "platform/flavor.h"
#include "sim/images.h"

namespace stampline::sim {

inline constexpr const char* DemoStationFileName = "station.ini";
inline constexpr const char* DemoFlashListName = "FlashList.ini";

struct DemoOptions {
    Flavor flavor = Flavor::Sata;   // the kind of drives (and the program meant to run them)
    int drives = 4;                  // 1..11
    int faulty_drive = 4;            // 1-based; 0 for none
    std::string fault = "preformat-fail codes=3,5";
    std::uint64_t capacity_sectors = 15'663'104;  // about 8 GB
    ImageOptions images;
    // Remove drive images and controller state left by an earlier run, so every drive
    // starts fresh.
    bool fresh = true;
};

// Writes the demo station into `dir` (created when missing). False with `error` set when
// a file cannot be written.
bool BuildDemoStation(const std::filesystem::path& dir, const DemoOptions& options, std::string& error);

}  // namespace stampline::sim
