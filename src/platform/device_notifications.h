#pragma once
// Notifications of USB devices arriving and leaving, delivered on the UI thread. The main
// form rescans the drives a settling delay after them. Linux implements it with a udev
// monitor on the USB subsystem; the emulated station forwards its plugs and unplugs.
#include <functional>

#include "platform/ui_thread.h"

namespace stampline {

enum class DeviceEvent { Arrival, RemovalComplete, Other };

// The device type of a notification about a USB device interface; other types (volumes,
// ports) are told with other values.
inline constexpr int DeviceInterfaceType = 5;

struct DeviceNotification {
    DeviceEvent event = DeviceEvent::Other;
    int device_type = DeviceInterfaceType;
};

class DeviceNotifications {
public:
    virtual ~DeviceNotifications() = default;
    // Starts delivering: every notification is posted to `ui` and runs `handler` there.
    // False when the system refuses (the station then works without them, as with Refresh
    // only). A second registration replaces the first.
    virtual bool Register(UiThread& ui, std::function<void(const DeviceNotification&)> handler) = 0;
    // Stops delivering; once it returns (on the UI thread) the handler runs no more, not
    // even for notifications already posted.
    virtual void Unregister() = 0;
};

}  // namespace stampline
