#pragma once
// The USB hub tree on Windows, decoded from the device tree's answers: the hub interfaces
// (root hubs of EHCI and xHCI controllers carry the high-speed ports and are walked), and
// per port what the hub driver reports. A SuperSpeed device sits on the SuperSpeed twin of
// a USB 2.0 connector; it is reported on the USB 2.0 port of that connector, so it takes
// the slot of the connector it is plugged into, as on Linux. The SuperSpeed-only ports of
// an xHCI hub are not counted: port n is the hub's n-th USB 2.0 port.
#include <utility>

#include "platform/usb.h"
#include "platform/windows/device_tree.h"

namespace stampline::windows_platform {

class WindowsUsbTopology : public UsbTopology {
public:
    explicit WindowsUsbTopology(DeviceTree& tree) : tree_(tree) {}
    std::optional<std::vector<UsbHubInterface>> hub_interfaces() override;
    std::optional<int> port_count(std::string_view hub) override;
    std::optional<UsbPortConnection> port(std::string_view hub, int port) override;

private:
    UsbPortConnection Decode(const HubPortRecord& record);
    // The hub's USB 2.0 ports in port order; nullopt when the hub cannot be asked.
    std::optional<std::vector<std::pair<int, HubPortRecord>>> Usb20Ports(std::string_view hub);
    DeviceTree& tree_;
};

}  // namespace stampline::windows_platform
