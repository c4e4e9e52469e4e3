/*
 * Walks the USB 2.0 root hubs an enumeration reports and marks a scan-table slot for each device
 * found on a hub port, with its instance identifier and port path. It also writes a diagnostic
 * line for every port to the trace sink. WalkUsbTopology creates one Walk per call and hands it
 * each qualifying root hub in enumeration order. WalkRootHub descends through WalkHubPorts, which
 * recurses through WalkExternalHub into chained hubs, and Mark records each device. The Walk's
 * offset_ and root_hubs_ carry state from one root hub to the next, so every root hub must go
 * through the same Walk object in order.
 */
#include "device/usb_topology.h"

#include <string>

namespace stampline::device {

namespace {

// Holds references to the topology, scan table and trace for one walk without owning them, so all
// three must outlive it.
class Walk {
public:
    Walk(UsbTopology& usb, ScanTable& scan, Trace& trace) : usb_(usb), scan_(scan), trace_(trace) {}

    // 0 on success; -1 when the hub cannot be opened or its node information fails (the
    // offset then does not move).
    int WalkRootHub(const std::string& path) {
        ++root_hubs_;  // counted even when it cannot be opened: the next keeps its number
        // An empty result means the hub could not be opened or its port count could not be read.
        const auto ports = usb_.port_count(path);
        if (!ports) {
            tracef(trace_, " *** ERROR *** cannot open root hub %s\n", path.c_str());
            return -1;
        }
        tracef(trace_, "Root Hub: %s (%d ports)\n", path.c_str(), *ports);
        // The chain starts as the root hub's ordinal and a dash, e.g. "2-" for the second root
        // hub, so a device on its port 3 gets path "2-3".
        WalkHubPorts(path, *ports, 0, std::to_string(root_hubs_) + "-");
        // Slots of later root hubs start after this hub's ports: with a 4-port hub walked first,
        // port 1 of the next root hub maps to slot 4.
        offset_ += *ports;
        return 0;
    }

private:
    // `chain` is the port path of the hub's ports up to their own number.
    void WalkHubPorts(const std::string& hub, int count, int depth, const std::string& chain) {
        // One '>' per tier below the root hub indents the diagnostic lines; the root hub's own
        // ports have none, and depth 2 gives ">>".
        const std::string markers(static_cast<std::size_t>(depth), '>');
        // Ports are numbered from 1, as the port path and the slot arithmetic expect.
        for (int p = 1; p <= count; ++p) {
            const auto connection = usb_.port(hub, p);
            if (!connection) {
                tracef(trace_, "%s *** ERROR *** cannot read the connection information of port %d\n",
                       markers.c_str(), p);
                continue;
            }
            tracef(trace_, "%s        Port[%d] = %s", markers.c_str(), p,
                   std::string(UsbConnectionStatusText(connection->status)).c_str());
            if (connection->status != UsbConnectionStatus::Connected) {
                tracef(trace_, "\n");
                continue;
            }
            if (connection->hub) {
                tracef(trace_, ", Hub connected: %s\n", connection->hub_name.c_str());
                // The port number and a dot extend the chain, so a device on port 2 of a hub
                // plugged into port 3 of root hub 1 gets path "1-3.2".
                WalkExternalHub(connection->hub_name, depth + 1, chain + std::to_string(p) + ".");
                continue;
            }
            tracef(trace_, ", I/O device connected\n");
            tracef(trace_, "%s          DriverKey: %s\n", markers.c_str(), connection->driver_key.c_str());
            tracef(trace_, "%s          Instance: %s\n", markers.c_str(), connection->instance_id.c_str());
            if (!connection->description.empty()) {
                trace_.write(connection->description);
                if (connection->description.back() != '\n') trace_.write("\n");
            }
            // The slot is the current root hub's offset_ plus this hub's own port number p, so
            // behind an external hub the external port picks the slot: with offset 4 and p = 2 the
            // slot is 5.
            Mark(offset_ + p - 1, *connection, markers, chain + std::to_string(p));
        }
    }

    void WalkExternalHub(const std::string& hub, int depth, const std::string& chain) {
        // The root hub's ports are depth 0, so external hubs at depths 1 through MaxHubDepth are
        // walked and deeper ones are skipped.
        if (depth > MaxHubDepth) {
            tracef(trace_, " *** ERROR *** hub %s lies deeper than %d tiers; not walked\n", hub.c_str(), MaxHubDepth);
            return;
        }
        const auto ports = usb_.port_count(hub);
        if (!ports) {
            tracef(trace_, " *** ERROR *** cannot open hub %s\n", hub.c_str());
            return;
        }
        WalkHubPorts(hub, *ports, depth, chain);
    }

    void Mark(int slot, const UsbPortConnection& connection, const std::string& markers, const std::string& port_path) {
        // Slots outside the table are reported one-based (slot + 1), and the device is left
        // unmarked.
        if (slot < 0 || slot >= SlotCount) {
            tracef(trace_, "%s          slot %d lies beyond the %d slots; not used\n", markers.c_str(), slot + 1,
                   SlotCount);
            return;
        }
        PortRecord& record = scan_[static_cast<std::size_t>(slot)];
        // An empty instance identifier leaves whatever identifier the record already held.
        if (!connection.instance_id.empty()) {
            // The length must stay strictly below UsbInstanceIdSize, which is why the trace states
            // the limit as UsbInstanceIdSize - 1.
            if (connection.instance_id.size() < UsbInstanceIdSize)
                record.UsbInstanceId = connection.instance_id;
            else {
                record.UsbInstanceId.clear();
                tracef(trace_, " *** ERROR *** instance id longer than %zu characters; not kept\n",
                       UsbInstanceIdSize - 1);
            }
        }
        record.PortPath = port_path;
        record.Present = 1;
    }

    UsbTopology& usb_;
    ScanTable& scan_;
    Trace& trace_;
    int offset_ = 0;
    int root_hubs_ = 0;  // USB 2.0 root hubs met so far; the first of a port path's numbers
};

}  // namespace

// The returned count includes hubs that are not walked and root hubs that failed to open; when
// enumeration fails, it is zero and the scan table is untouched.
int WalkUsbTopology(UsbTopology& usb, ScanTable& scan, Trace& trace) {
    const auto hubs = usb.hub_interfaces();
    if (!hubs) return 0;
    Walk walk(usb, scan, trace);
    for (const auto& hub : *hubs)
        if (hub.root && hub.usb20) walk.WalkRootHub(hub.path);
    return static_cast<int>(hubs->size());
}

}  // namespace stampline::device
