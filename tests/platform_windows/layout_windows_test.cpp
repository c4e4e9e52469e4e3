// Structures handed to the Windows drivers, as this build lays them out on x64.
#include <gtest/gtest.h>

#include <optional>

#include "platform/path_text.h"
#include "platform/sha256.h"
#include "platform/windows/device_notifications_windows.h"
#include "platform/windows/scsi_pass_through_windows.h"

namespace stampline::windows_platform {
namespace {

// The driver checks the request's Length field against its own structure size, so these offsets
// pin the x64 layout; the block holds the request, then the sense bytes at offset 60, and then
// padding that brings the total to a multiple of 8.
TEST(WindowsPassThrough, RequestLayoutOnX64) {
    const auto layout = PassThroughRequestLayout();
    EXPECT_EQ(layout.request_size, 56u);  // 44 on x86: the driver refuses a wrong Length
    EXPECT_EQ(layout.data_buffer_offset, 24u);
    EXPECT_EQ(layout.sense_info_offset, 32u);
    EXPECT_EQ(layout.cdb_offset, 36u);
    EXPECT_EQ(layout.sense_offset, 60u);
    EXPECT_EQ(layout.block_size, layout.sense_offset + kSenseLength + 4);  // padded to 8
}

// A drive number with nothing behind it: execute reports neither opened nor ok, and device_number
// gives no value for the same path.
TEST(WindowsPassThrough, AMissingDeviceIsNotOpened) {
    WindowsScsiPassThrough scsi;
    std::uint8_t cdb[12] = {0x12};
    std::uint8_t data[36] = {};
    const auto reply = scsi.execute({"\\\\.\\PhysicalDrive77", cdb, DataDirection::In, data, 5});
    EXPECT_FALSE(reply.opened);
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(scsi.device_number("\\\\.\\PhysicalDrive77"));
}

// Only arrival and removal-complete messages of the device-interface type yield a notification; a
// query-remove, or an arrival of the volume type, yields none.
TEST(WindowsDeviceNotifications, OnlyDeviceInterfaceArrivalsAndRemovals) {
    constexpr std::uintptr_t arrival = 0x8000, removal = 0x8004, query_remove = 0x8001;
    constexpr std::uint32_t interface = 5, volume = 2;
    EXPECT_EQ(NotificationOf(arrival, interface)->event, DeviceEvent::Arrival);
    EXPECT_EQ(NotificationOf(removal, interface)->event, DeviceEvent::RemovalComplete);
    EXPECT_FALSE(NotificationOf(query_remove, interface));
    EXPECT_FALSE(NotificationOf(arrival, volume));
}

// Each Latin-1 byte maps to the wide character of the same value and back again, while a character
// outside Latin-1, such as the euro sign, comes back as '?'.
TEST(WindowsText, Latin1NamesKeepEveryCharacter) {
    const std::string name = "Pr\xfc" "fstand \xe9t\xe9.ini";  // ü, é in Latin-1
    const auto path = PathFromText(name);
    EXPECT_EQ(path.native(), L"Pr\u00fc" L"fstand \u00e9t\u00e9.ini");
    EXPECT_EQ(TextFromPath(path), name);
    EXPECT_EQ(TextFromPath(std::filesystem::path(L"\u20ac.ini")), "?.ini");
}

// Only the first and last bytes of the well-known digest of "abc" are compared.
TEST(WindowsSha256, KnownDigest) {
    const std::string abc = "abc";
    const auto digest = Sha256({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()});
    ASSERT_TRUE(digest);
    EXPECT_EQ((*digest)[0], 0xba);
    EXPECT_EQ((*digest)[31], 0xad);
}

}  // namespace
}  // namespace stampline::windows_platform
