#pragma once
// The USB hub tree as the slot numbering needs it: the hub interfaces in the order the
// system enumerates them, and per hub its port count and what sits on each port.
// Hubs are named by the identifiers this interface hands out (an interface path for the
// hubs of the enumeration, the connection name for a hub found on a port); every call
// stands alone and keeps nothing open.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stampline {

struct UsbHubInterface {
    std::string path;     // opens the hub with port_count()/port()
    bool root = false;    // a root hub (external hubs are listed too)
    bool usb20 = false;   // a USB 2.0 (high-speed) root hub interface: only these are walked
};

enum class UsbConnectionStatus {
    NoDevice,
    Connected,
    FailedEnumeration,
    GeneralFailure,
    Overcurrent,
    NotEnoughPower,
};

struct UsbPortConnection {
    UsbConnectionStatus status = UsbConnectionStatus::NoDevice;
    bool hub = false;          // the device on the port is a hub
    std::string hub_name;      // a hub: the identifier that opens the hub's own node
    std::string driver_key;    // a device: its driver key name (empty when unknown)
    std::string instance_id;   // a device: its device instance identifier (empty when not found)
    std::string description;   // optional diagnostic text (descriptors, strings), one or more lines
};

class UsbTopology {
public:
    virtual ~UsbTopology() = default;
    // Every present hub interface in enumeration order; nullopt when the list cannot be
    // obtained at all.
    virtual std::optional<std::vector<UsbHubInterface>> hub_interfaces() = 0;
    // Opens `hub` and reads its node information: the port count, or nullopt when the hub
    // cannot be opened or the node information fails.
    virtual std::optional<int> port_count(std::string_view hub) = 0;
    // The connection information of port `port` (1-based) of `hub`; nullopt when the
    // request fails.
    virtual std::optional<UsbPortConnection> port(std::string_view hub, int port) = 0;
};

// The state names of the diagnostic dump ("No device connected", "Device connected", ...).
constexpr std::string_view UsbConnectionStatusText(UsbConnectionStatus status) {
    switch (status) {
        case UsbConnectionStatus::NoDevice: return "No device connected";
        case UsbConnectionStatus::Connected: return "Device connected";
        case UsbConnectionStatus::FailedEnumeration: return "Device FAILED enumeration";
        case UsbConnectionStatus::GeneralFailure: return "Device general FAILURE";
        case UsbConnectionStatus::Overcurrent: return "Device caused overcurrent";
        case UsbConnectionStatus::NotEnoughPower: return "Not enough power for device";
    }
    return "";
}

}  // namespace stampline
