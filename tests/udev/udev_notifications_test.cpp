// The Linux device notifications against umockdev's emulated udev (this binary runs under
// umockdev-run): a USB device's add and remove reach the UI thread as one arrival and
// one removal of a device interface; its interfaces and other actions tell nothing; after
// Unregister nothing more is handled.
#include <gtest/gtest.h>

#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/linux/udev_notifications.h"

namespace stampline::linux_platform {
namespace {

// A UI thread whose posted messages the test runs one by one.
class QueueUi : public UiThread {
public:
    void post(std::function<void()> message) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(message));
        cv_.notify_all();
    }
    void start_timer(int, std::chrono::milliseconds, std::function<void()>) override {}
    void kill_timer(int) override {}

    // Waits for the next message (long real-time guard only) and takes it.
    std::function<void()> take() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !queue_.empty(); })) return {};
        auto m = std::move(queue_.front());
        queue_.pop_front();
        return m;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

class UdevNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-run";
        testbed_ = umockdev_testbed_new();
    }
    void TearDown() override {
        if (testbed_ != nullptr) g_object_unref(testbed_);
    }
    // A USB device (add event sent).
    std::string add_usb_device(const char* name, const char* parent = nullptr, const char* devtype = "usb_device") {
        gchar* path = umockdev_testbed_add_device(testbed_, "usb", name, parent, "idVendor", "3c7e", nullptr,
                                                  "DEVTYPE", devtype, nullptr);
        std::string s = path != nullptr ? path : "";
        g_free(path);
        return s;
    }
    void uevent(const std::string& path, const char* action) { umockdev_testbed_uevent(testbed_, path.c_str(), action); }

    UMockdevTestbed* testbed_ = nullptr;
};

TEST_F(UdevNotificationsTest, AddAndRemoveOfAUsbDeviceGiveOneArrivalAndOneRemoval) {
    QueueUi ui;
    std::vector<DeviceNotification> heard;
    UdevNotifications n;
    ASSERT_TRUE(n.Register(ui, [&](const DeviceNotification& d) { heard.push_back(d); }));

    const auto device = add_usb_device("1-3");
    ASSERT_FALSE(device.empty());
    add_usb_device("1-3:1.0", device.c_str(), "usb_interface");  // its interface: nothing
    uevent(device, "bind");                                         // another action: nothing
    uevent(device, "remove");
    add_usb_device("1-4");  // a last arrival: everything before it has been told by then

    while (heard.size() < 3) {
        auto m = ui.take();
        ASSERT_TRUE(m) << "a notification did not arrive";
        m();
    }
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].event, DeviceEvent::Arrival);
    EXPECT_EQ(heard[1].event, DeviceEvent::RemovalComplete);
    EXPECT_EQ(heard[2].event, DeviceEvent::Arrival);
    for (const auto& h : heard) EXPECT_EQ(h.device_type, DeviceInterfaceType);
}

TEST_F(UdevNotificationsTest, NothingIsHandledAfterUnregister) {
    QueueUi ui;
    int handled = 0;
    UdevNotifications n;
    ASSERT_TRUE(n.Register(ui, [&](const DeviceNotification&) { ++handled; }));
    add_usb_device("2-1");
    auto queued = ui.take();  // posted, not yet run
    ASSERT_TRUE(queued);
    n.Unregister();
    queued();
    EXPECT_EQ(handled, 0);
}

TEST(UdevNotificationOf, OnlyAddAndRemoveOfUsbDevices) {
    EXPECT_EQ(NotificationOf("add", "usb_device")->event, DeviceEvent::Arrival);
    EXPECT_EQ(NotificationOf("remove", "usb_device")->event, DeviceEvent::RemovalComplete);
    EXPECT_FALSE(NotificationOf("bind", "usb_device"));
    EXPECT_FALSE(NotificationOf("add", "usb_interface"));
    EXPECT_FALSE(NotificationOf("add", nullptr));
    EXPECT_FALSE(NotificationOf(nullptr, "usb_device"));
}

}  // namespace
}  // namespace stampline::linux_platform
