#pragma once
// The emulated station's plugs and unplugs as device notifications: each arrival or
// removal of a drive becomes one notification of a USB device interface, posted to the UI
// thread, as the system tells a window about a USB device.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/device_notifications.h"
#include "sim/station.h"

namespace stampline::sim {

class StationNotifications : public DeviceNotifications {
public:
    explicit StationNotifications(VirtualStation& station) : station_(station) {}
    ~StationNotifications() override;

    bool Register(UiThread& ui, std::function<void(const DeviceNotification&)> handler) override;
    void Unregister() override;

private:
    struct Delivery {
        std::mutex mutex;  // guards ui against a plug on another thread during Unregister
        UiThread* ui = nullptr;
        std::function<void(const DeviceNotification&)> handler;
        bool active = false;  // read and written on the UI thread only
    };

    VirtualStation& station_;
    std::shared_ptr<Delivery> delivery_;
    int listener_ = -1;
};

}  // namespace stampline::sim
