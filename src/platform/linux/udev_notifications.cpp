/*
 * Turns udev events on the USB subsystem into device notifications delivered on the UI thread.
 * Register opens a udev monitor and an eventfd, then starts a reader thread that polls both; each
 * usb_device add or remove becomes a task posted to the UI thread. Unregister writes to the
 * eventfd to stop the reader, joins it, and marks the shared Delivery inactive so that tasks
 * already posted but not yet run do nothing.
 */
#include "platform/linux/udev_notifications.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

namespace stampline::linux_platform {

std::optional<DeviceNotification> NotificationOf(const char* action, const char* devtype) {
    // Only whole USB devices count. Events for other devtypes, such as interfaces, and actions
    // other than add and remove give nothing.
    if (action == nullptr || devtype == nullptr || std::strcmp(devtype, "usb_device") != 0) return std::nullopt;
    if (std::strcmp(action, "add") == 0) return DeviceNotification{DeviceEvent::Arrival, DeviceInterfaceType};
    if (std::strcmp(action, "remove") == 0)
        return DeviceNotification{DeviceEvent::RemovalComplete, DeviceInterfaceType};
    return std::nullopt;
}

UdevNotifications::~UdevNotifications() { Unregister(); }

bool UdevNotifications::Register(UiThread& ui, std::function<void(const DeviceNotification&)> handler) {
    // Registering again first tears down any earlier reader, so at most one monitor runs.
    Unregister();
    udev* context = udev_new();
    if (context == nullptr) return false;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor != nullptr) udev_monitor_unref(monitor);
        udev_unref(context);
        return false;
    }
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) {
        udev_monitor_unref(monitor);
        udev_unref(context);
        return false;
    }
    auto delivery = std::make_shared<Delivery>();
    delivery->handler = std::move(handler);
    delivery_ = delivery;
    const int stop_fd = stop_fd_;
    // The thread owns context and monitor and releases them when it leaves the loop. ui is
    // captured by reference, so it must outlive the reader.
    reader_ = std::thread([context, monitor, stop_fd, delivery, &ui] {
        pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
            // A failed poll, such as one interrupted by a signal, simply retries.
            if (poll(fds, 2, -1) < 0) continue;
            // The stop eventfd is checked before udev data, so a pending stop ends the loop even
            // when events are waiting.
            if (fds[1].revents != 0) break;
            if ((fds[0].revents & POLLIN) == 0) continue;
            udev_device* device = udev_monitor_receive_device(monitor);
            if (device == nullptr) continue;
            const auto n = NotificationOf(udev_device_get_action(device), udev_device_get_devtype(device));
            udev_device_unref(device);
            if (!n) continue;
            // The posted task holds a shared delivery, which keeps it alive. The handler runs only
            // if Unregister has not yet cleared active.
            ui.post([delivery, n = *n] {
                if (delivery->active) delivery->handler(n);
            });
        }
        udev_monitor_unref(monitor);
        udev_unref(context);
    });
    return true;
}

void UdevNotifications::Unregister() {
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(stop_fd_, &one, sizeof one);
        reader_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
    stop_fd_ = -1;
    // Tasks already queued on the UI thread still hold delivery, and this flag makes them skip the
    // handler.
    if (delivery_) delivery_->active = false;
    delivery_.reset();
}

}  // namespace stampline::linux_platform
