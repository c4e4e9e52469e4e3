#pragma once
// Device notifications on Linux: a udev monitor on the USB subsystem, read by a thread of
// its own that posts each USB device's arrival ("add") and removal ("remove") to the UI
// thread as a notification of a USB device interface. Interfaces of a device and other
// actions (bind, change) are not told, so one plug gives one arrival.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/device_notifications.h"

namespace stampline::linux_platform {

class UdevNotifications : public DeviceNotifications {
public:
    UdevNotifications() = default;
    ~UdevNotifications() override;
    UdevNotifications(const UdevNotifications&) = delete;
    UdevNotifications& operator=(const UdevNotifications&) = delete;

    bool Register(UiThread& ui, std::function<void(const DeviceNotification&)> handler) override;
    void Unregister() override;

private:
    struct Delivery {
        std::function<void(const DeviceNotification&)> handler;
        bool active = true;  // the UI thread's own
    };

    std::shared_ptr<Delivery> delivery_;
    int stop_fd_ = -1;  // eventfd that wakes the reader to end
    std::thread reader_;
};

// The notification a udev event on the USB subsystem gives, if any: "add" and "remove"
// of a "usb_device".
std::optional<DeviceNotification> NotificationOf(const char* action, const char* devtype);

}  // namespace stampline::linux_platform
