#pragma once
// USB device arrivals and removals on Windows: a thread of its own owns a message-only
// window registered with RegisterDeviceNotificationW for USB device interfaces; each
// WM_DEVICECHANGE is posted to the UI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/device_notifications.h"

namespace stampline::windows_platform {

// The notification of one WM_DEVICECHANGE (its wParam and the header's device type);
// nothing for events the station does not act on.
std::optional<DeviceNotification> NotificationOf(std::uintptr_t event, std::uint32_t device_type);

class WindowsDeviceNotifications : public DeviceNotifications {
public:
    ~WindowsDeviceNotifications() override;
    bool Register(UiThread& ui, std::function<void(const DeviceNotification&)> handler) override;
    void Unregister() override;
    struct Delivery;  // the handler and whether it may still run

private:
    std::shared_ptr<Delivery> delivery_;
    std::thread window_thread_;
    std::uint32_t thread_id_ = 0;
};

}  // namespace stampline::windows_platform
