#pragma once
// Emulated stations of one to twelve identical drives for the benchmarks: the demo
// station's first drive copied into the first ports of the USB 2.0 root hubs (8 + 4
// ports: slots 1 to 12), each with its data in memory and no external hub in the way.
#include <filesystem>
#include <optional>
#include <string>

#include "sim/demo_station.h"
#include "sim/station.h"
#include "sim/station_file.h"

namespace stampline::bench {

inline std::optional<sim::StationConfig> StationWith(const std::filesystem::path& station_file, int drives,
                                                     std::string& error) {
    auto config = sim::LoadStationFile(station_file, error);
    if (!config || config->drives.empty()) return std::nullopt;
    const sim::StationDrive model = config->drives.front();
    config->drives.clear();
    config->external_hubs.clear();  // the root ports they sit on take drives here
    int root = 1, port = 1;
    for (int i = 0; i < drives; ++i) {
        if (root > static_cast<int>(config->root_hubs.size())) {
            error = "not enough root-hub ports for " + std::to_string(drives) + " drives";
            return std::nullopt;
        }
        sim::StationDrive d = model;
        d.drive.name = "Drive" + std::to_string(i + 1);
        d.drive.image.clear();
        d.drive.faults.clear();
        d.port = sim::PortAddress{root, port, 0};
        config->drives.push_back(d);
        if (++port > config->root_hubs[static_cast<std::size_t>(root - 1)].ports) {
            ++root;
            port = 1;
        }
    }
    return config;
}

// A fresh demo home folder for `flavor` with one fault-free drive; the station file in it
// is what StationWith copies from.
inline bool FreshHome(const std::filesystem::path& home, Flavor flavor, std::string& error) {
    std::filesystem::remove_all(home);
    sim::DemoOptions demo;
    demo.flavor = flavor;
    demo.drives = 1;
    demo.faulty_drive = 0;
    return sim::BuildDemoStation(home, demo, error);
}

}  // namespace stampline::bench
