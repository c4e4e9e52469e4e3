#pragma once
// The USB hub tree from sysfs: root hubs are the "usbN" devices (those running at
// 480 Mbit/s or more count as USB 2.0), other devices are named "B-P[.P...]" by their
// place in the tree, hubs are devices of class 09. A hub is named by its sysfs device name.
#include <filesystem>

#include "platform/usb.h"

namespace stampline::linux_platform {

class SysfsUsbTopology : public UsbTopology {
public:
    explicit SysfsUsbTopology(std::filesystem::path sysfs = "/sys");

    // Root hubs in bus order, then external hubs in tree order.
    std::optional<std::vector<UsbHubInterface>> hub_interfaces() override;
    std::optional<int> port_count(std::string_view hub) override;
    std::optional<UsbPortConnection> port(std::string_view hub, int port) override;

private:
    std::filesystem::path devices_;  // <sysfs>/bus/usb/devices
};

}  // namespace stampline::linux_platform
