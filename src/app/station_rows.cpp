/*
 * Turns the emulated station's drives into display rows, one per name in the order drive_names
 * gives, asking the station for each drive's port, plug state and configured faults.
 */
#include "app/station_rows.h"

#include "sim/station.h"

namespace stampline::app {

namespace {

std::string FaultList(const sim::DriveConfig& config) {
    std::string text;
    for (const auto& fault : config.faults) {
        if (!text.empty()) text += ", ";
        text += sim::FaultName(fault.kind);
    }
    return text.empty() ? "none" : text;
}

}  // namespace

std::vector<StationRow> StationRows(sim::VirtualStation& station) {
    std::vector<StationRow> rows;
    for (const std::string& name : station.drive_names()) {
        StationRow row{name, "-", station.plugged(name) ? "plugged" : "unplugged", ""};
        if (auto address = station.port_of(name))
            row.port = std::to_string(address->root) + "-" + std::to_string(address->port) +
                       (address->external_port ? "-" + std::to_string(address->external_port) : "");
        if (const sim::Drive* drive = station.drive(name)) row.faults = FaultList(drive->config());
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace stampline::app
