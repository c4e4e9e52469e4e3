/*
 * Register shares one Delivery between this object and a station listener that turns each station
 * notice into a USB-interface notification and posts it to the UI thread. Unregister clears the
 * Delivery's ui under its mutex, so later listener calls post nothing, and clears active, so tasks
 * already posted skip the handler.
 */
#include "sim/station_notifications.h"

namespace stampline::sim {

StationNotifications::~StationNotifications() { Unregister(); }

bool StationNotifications::Register(UiThread& ui, std::function<void(const DeviceNotification&)> handler) {
    // Only one registration is kept: a second Register drops the first listener and its Delivery.
    Unregister();
    auto delivery = std::make_shared<Delivery>();
    delivery->ui = &ui;
    delivery->handler = std::move(handler);
    delivery->active = true;
    delivery_ = delivery;
    listener_ = station_.add_listener([delivery](const StationNotice& notice) {
        const DeviceNotification n{
            notice.event == StationEvent::Arrival ? DeviceEvent::Arrival : DeviceEvent::RemovalComplete,
            DeviceInterfaceType};
        std::lock_guard lock(delivery->mutex);
        if (delivery->ui == nullptr) return;
        // The task holds its own reference to the Delivery, so it stays valid even after
        // Unregister has reset delivery_.
        delivery->ui->post([delivery, n] {
            if (delivery->active) delivery->handler(n);
        });
    });
    return true;
}

void StationNotifications::Unregister() {
    if (listener_ >= 0) station_.remove_listener(listener_);
    listener_ = -1;
    if (!delivery_) return;
    {
        std::lock_guard lock(delivery_->mutex);
        delivery_->ui = nullptr;
    }
    delivery_->active = false;
    delivery_.reset();
}

}  // namespace stampline::sim
