// Discovery and port mapping over fake USB trees, disk lists and bridges: which disks are
// listed, which slot each goes to, the merge of a refresh, the claimed flag, the Connect
// Check gate, the confirm pass, the list capacity and the volume lookup.
#include <gtest/gtest.h>

#include <cstring>

#include "device/discovery.h"
#include "fakes.h"
#include "tree_fakes.h"

namespace stampline::device {
namespace {

using test::FakeClock;
using test::FakeDiskEnumerator;
using test::FakeNamedLocks;
using test::FakeUsbTopology;
using test::InitialRefresh;
using test::RecordingScsi;
using test::Sent;

// What a drive at a path answers.
struct Drive {
    std::string inquiry = "q4m2";  // bytes 36-39 ("" = INQUIRY fails)
    bool register_ok = true;       // bridge register 0x720F
    std::uint32_t identify_sectors = 0x00400000;  // words 60-61 (SATA capacity): 2048 MiB
    std::uint32_t last_lba = 0x003FFFFF;          // READ CAPACITY (USB capacity): 2048 MiB
    // The fake's READ CAPACITY reports this block size, so for the same block count 4096 gives
    // eight times the MiB of 512.
    std::uint32_t block_length = 512;
};

struct Station {
    // Platform holds pointers to the fakes, with two of its slots left null. The responder
    // captures this, so a Station must stay where it was built; EightPortStation therefore hands
    // one out through unique_ptr.
    explicit Station(Flavor flavor)
        : transport(scsi, flavor), platform{&scsi, &usb, &disks, nullptr, nullptr, &locks, &clock} {
        scsi.respond([this](const Sent& s, std::span<std::uint8_t> data) { return Answer(s, data); });
    }

    // Serves fake answers by path. An unknown path cannot be opened. A known command is picked by
    // its first byte and, for 0xDF blocks, by byte 11; anything else fails after opening.
    PassThroughReply Answer(const Sent& s, std::span<std::uint8_t> data) {
        const PassThroughReply failed{true, false, 0};
        const auto it = drives.find(s.path);
        if (it == drives.end()) return PassThroughReply{false, false, 0};
        const Drive& d = it->second;
        if (s.cdb[0] == 0x12) {
            if (d.inquiry.empty()) return failed;
            // The four INQUIRY bytes go at offset 36, so the buffer must hold at least 40 bytes;
            // the reply still reports 36 transferred.
            std::memcpy(data.data() + 36, d.inquiry.data(), 4);
            return {true, true, 36};
        }
        if (s.cdb[0] == 0xDF && s.cdb[11] == 0xFD) {
            if (!d.register_ok) return failed;
            data[0] = 0x04;
            return {true, true, 2};
        }
        if (s.cdb[0] == 0xDF && s.cdb[11] == 0xEC) {
            // The sector count goes low byte first into bytes 120-123, the identification words
            // 60-61.
            for (int i = 0; i < 4; ++i) data[120 + i] = static_cast<std::uint8_t>(d.identify_sectors >> (8 * i));
            return {true, true, 512};
        }
        if (s.cdb[0] == 0x25) {
            for (int i = 0; i < 4; ++i) {
                // READ CAPACITY replies carry the last LBA and the block length, four bytes each,
                // high byte first.
                data[i] = static_cast<std::uint8_t>(d.last_lba >> (24 - 8 * i));
                data[4 + i] = static_cast<std::uint8_t>(d.block_length >> (24 - 8 * i));
            }
            return {true, true, 8};
        }
        return failed;
    }

    // A drive on port `port` of the first root hub.
    void plug(int port, const std::string& serial, const Drive& drive = {}) {
        // The instance id ties the hub entry to the disk; DiscoverDisks reports its lowercase form
        // as ParentInstanceId.
        const std::string id = "USB\\VID_1E3D&PID_0001\\" + serial;
        usb.hubs["root_hub20#1"].connections[port] = FakeUsbTopology::device(id);
        const std::string path = "/dev/sd" + serial;
        // The device instance is the port times 100, so port 5 gives the 500 the refresh test
        // expects.
        disks.usb_disk(serial, id, path, static_cast<std::uint32_t>(port) * 100);
        drives[path] = drive;
    }

    FakeUsbTopology usb;
    FakeDiskEnumerator disks;
    FakeNamedLocks locks;
    FakeClock clock;
    RecordingScsi scsi;
    Transport transport;
    NullTrace trace;
    Platform platform;
    std::map<std::string, Drive> drives;
    // Declared last, so the scanner is built after the platform, transport and trace it is given.
    DeviceScanner scanner{platform, transport, trace};
};

// An eight-port root hub with drives on ports 2 and 5; slots count from zero, so these land in
// slots 1 and 4.
std::unique_ptr<Station> EightPortStation(Flavor flavor) {
    auto s = std::make_unique<Station>(flavor);
    s->usb.root("root_hub20#1", 8);
    s->plug(2, "b");
    s->plug(5, "c");
    return s;
}

// Matching ignores case both ways. A pattern longer than the text fails, and an empty pattern
// matches every text, an empty one included.
TEST(Discovery, ContainsNoCase) {
    struct Case {
        const char* text;
        const char* pattern;
        bool result;
    } cases[] = {
        {"\\\\?\\USBSTOR#Disk", "usbstor", true}, {"\\\\?\\usbstor#disk", "USBSTOR", true},
        {"\\\\?\\scsi#disk", "usbstor", false},    {"usbsto", "usbstor", false},
        {"", "", true},                           {"abc", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ContainsNoCase(c.text, c.pattern), c.result) << c.text;
}

TEST(Discovery, ListsUsbDisksAndTiesThemToTheirUsbDevice) {
    // Both flavors see the same fake disks. Only SATA drops the disk whose bridge register read
    // fails, so /dev/sdc is listed only under USB. The IDE interface at /dev/sda is never listed.
    for (Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        SCOPED_TRACE(flavor == Flavor::Sata ? "sata" : "usb");
        Station s(flavor);
        s.plug(1, "b");
        s.plug(2, "c", Drive{"q4m2", false});  // the bridge does not answer the register read
        s.disks.interfaces->push_back({"\\\\?\\ide#diskst3000#5&1#{53f56307}", "/dev/sda"});
        s.disks.interfaces->push_back({"\\\\?\\USBSTOR#DISK&VEN_K8X&PROD_SSD#d&0#{53f56307}", "/dev/sdd"});
        s.drives["/dev/sdd"] = Drive{};
        // A path the slot's 260-byte field cannot hold is not listed (a cut one could
        // name another device).
        const std::string long_path = "/dev/disk/by-path/" + std::string(250, 'e');
        // "/dev/disk/by-path/" is 18 characters, so this path is 268 long, past the 260-byte
        // field.
        s.disks.interfaces->push_back({"\\\\?\\USBSTOR#DISK&VEN_K8X&PROD_SSD#e&0#{53f56307}", long_path});
        s.drives[long_path] = Drive{};
        s.disks.drives.push_back({"USBSTOR", "usb\\lonely", 9});  // no fragment: ties nothing
        // A non-USB disk-drive entry, which ties no record either.
        s.disks.drives.push_back({"SCSI\\DISK&VEN_X\\1", "pci\\x", 7});

        std::vector<DiskRecord> disks;
        ASSERT_TRUE(s.scanner.DiscoverDisks(disks));
        std::vector<std::string> paths;
        for (const auto& d : disks) paths.push_back(d.DevicePath);
        if (flavor == Flavor::Sata)
            EXPECT_EQ(paths, (std::vector<std::string>{"/dev/sdb", "/dev/sdd"}));
        else
            EXPECT_EQ(paths, (std::vector<std::string>{"/dev/sdb", "/dev/sdc", "/dev/sdd"}));
        EXPECT_EQ(disks[0].ParentInstanceId, "usb\\vid_1e3d&pid_0001\\b");
        EXPECT_EQ(disks[0].UsbDevInst, 100u);
        // The last listed disk is /dev/sdd, whose interface has no matching disk-drive entry.
        EXPECT_EQ(disks.back().ParentInstanceId, "");  // no disk-drive device for it
        for (const auto& sent : s.scsi.sent()) EXPECT_NE(sent.path, long_path);
        // Discovery takes the named lock once and has released it by the time it returns.
        const auto& lock = s.locks.named.at("RYDBLWxpkf");
        EXPECT_EQ(lock.locks, 1);
        EXPECT_FALSE(lock.held);
    }
}

TEST(Discovery, UnlistableDisksGiveAnEmptyScan) {
    auto s = EightPortStation(Flavor::Usb);
    // With no interface list, ScanDevices reports zero disks, but the USB walk still fills the
    // table and the lock is still released.
    s->disks.interfaces = std::nullopt;
    ScanTable scan;
    std::vector<DiskRecord> disks;
    EXPECT_EQ(s->scanner.ScanDevices(scan, disks), 0);
    EXPECT_EQ(scan[1].Present, 1);  // the walk still ran
    EXPECT_FALSE(s->locks.named.at("RYDBLWxpkf").held);
}

TEST(Refresh, EightPortHubWithDrivesOnPorts2And5) {
    for (Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        SCOPED_TRACE(flavor == Flavor::Sata ? "sata" : "usb");
        auto s = EightPortStation(flavor);
        PortRecords table;
        int notified = 0;
        RefreshOptions options;
        options.initial = true;
        options.on_refreshed = [&](const PortRecords&, const MatchCounts&) { ++notified; };
        // With drives on ports 2 and 5, slots 1 and 4 are present and identified and every other
        // slot is empty; the callback runs once for the single scan.
        const auto result = s->scanner.RefreshDeviceList(table, options);
        EXPECT_EQ(result.disks, 2);
        EXPECT_EQ(result.counts.PresentCount, 2);
        EXPECT_EQ(result.counts.IdentifiedCount, 2);
        EXPECT_TRUE(result.start_enabled);
        EXPECT_EQ(notified, 1);
        for (int slot = 0; slot < SlotCount; ++slot) {
            const auto& r = table[static_cast<std::size_t>(slot)];
            const bool used = slot == 1 || slot == 4;
            EXPECT_EQ(r.Present, used ? 1 : 0) << slot;
            EXPECT_EQ(r.Identified, used ? 1 : 0) << slot;
        }
        EXPECT_EQ(table[1].DevicePath, "/dev/sdb");
        EXPECT_EQ(table[4].DevicePath, "/dev/sdc");
        EXPECT_EQ(table[4].UsbDevInst, 500u);
        EXPECT_EQ(table[4].BridgeType, 1);
        // The default drive reports 2048 MiB in either flavor: from words 60-61 under SATA and
        // from READ CAPACITY under USB.
        EXPECT_EQ(table[4].CapacityMiB, 2048);
        EXPECT_EQ(table[4].UsbInstanceId, "usb\\vid_1e3d&pid_0001\\c");
    }
}

TEST(Refresh, DriveThatIsNotOursIsPresentButNotIdentified) {
    auto s = EightPortStation(Flavor::Usb);
    // A drive that rejects INQUIRY keeps its slot present but unidentified, and its capacity stays
    // 0.
    s->drives["/dev/sdc"].inquiry = "";  // rejects INQUIRY
    PortRecords table;
    const auto result = s->scanner.RefreshDeviceList(table, InitialRefresh());
    EXPECT_EQ(result.counts.PresentCount, 2);
    EXPECT_EQ(result.counts.IdentifiedCount, 1);
    EXPECT_EQ(table[4].Present, 1);
    EXPECT_EQ(table[4].Identified, 0);
    EXPECT_EQ(table[4].CapacityMiB, 0);
}

TEST(Refresh, NoDrivesClearsEverySlot) {
    auto s = EightPortStation(Flavor::Usb);
    PortRecords table;
    s->scanner.RefreshDeviceList(table, InitialRefresh());
    // Emptying both lists leaves the scan with no disks, and every slot is cleared. The requested
    // confirm pass does not run, since start stays disabled.
    s->disks.interfaces->clear();
    s->disks.drives.clear();
    int notified = 0;
    RefreshOptions options;
    options.confirm = true;
    options.on_refreshed = [&](const PortRecords&, const MatchCounts&) { ++notified; };
    const auto result = s->scanner.RefreshDeviceList(table, options);
    EXPECT_FALSE(result.start_enabled);
    EXPECT_EQ(result.scans, 1);
    EXPECT_EQ(notified, 1);
    for (const auto& r : table) {
        EXPECT_EQ(r.Present, 0);
        EXPECT_EQ(r.DevicePath, "");
    }
}

// A present slot whose disk is not found this time keeps what the last refresh gave it.
TEST(Refresh, MergeKeepsThePreviousDiskOfAPresentSlot) {
    auto s = EightPortStation(Flavor::Sata);
    PortRecords table;
    s->scanner.RefreshDeviceList(table, InitialRefresh());
    table[1].SerialNumber = "kept";
    table[1].Progress = 100;
    // Under SATA the failed register read drops /dev/sdb from the disk list, so slot 1 finds no
    // disk this time.
    s->drives["/dev/sdb"].register_ok = false;  // its disk is no longer listed
    const auto result = s->scanner.RefreshDeviceList(table, {});
    EXPECT_EQ(result.disks, 1);
    EXPECT_EQ(table[1].SerialNumber, "kept");
    EXPECT_EQ(table[1].DevicePath, "/dev/sdb");
    EXPECT_EQ(table[1].BridgeType, 1);
    EXPECT_EQ(table[1].Identified, 1);  // judged by the old bridge type
    // The merge keeps the serial, path and bridge type but resets Progress.
    EXPECT_EQ(table[1].Progress, 0);
    EXPECT_EQ(table[4].Identified, 1);  // and the drive after it is still matched
    EXPECT_EQ(result.counts.IdentifiedCount, 2);

    // The start-up refresh copies the scan whole instead.
    s->scanner.RefreshDeviceList(table, InitialRefresh());
    EXPECT_EQ(table[1].SerialNumber, "");
    EXPECT_EQ(table[1].DevicePath, "");
    EXPECT_EQ(table[1].Identified, 0);
}

// A device without a disk on an earlier port (a scanner, a keyboard) does not stop the
// matching before the drives behind it.
TEST(Refresh, DeviceWithoutDiskDoesNotHideLaterDrives) {
    auto s = EightPortStation(Flavor::Usb);
    // Port 1 now holds a device without a disk, so slot 0 is present but unidentified.
    s->usb.hubs["root_hub20#1"].connections[1] = FakeUsbTopology::device("USB\\VID_05E0&PID_1200\\SCANNER");
    PortRecords table;
    const auto result = s->scanner.RefreshDeviceList(table, InitialRefresh());
    EXPECT_EQ(result.counts.IdentifiedCount, 2);
    EXPECT_EQ(table[0].Present, 1);
    EXPECT_EQ(table[0].Identified, 0);
    EXPECT_EQ(table[4].Identified, 1);
}

// Two slots that name the same USB device: during a refresh each disk goes to one slot
// only; START does not use the claimed flag.
TEST(Refresh, ClaimedDiskIsNotOfferedTwice) {
    // Two disks share one USB instance id, and slots 0 and 3 name it in upper case; the match
    // ignores case.
    Station s(Flavor::Usb);
    s.disks.usb_disk("b", "usb\\same", "/dev/sdb");
    s.disks.usb_disk("c", "usb\\same", "/dev/sdc");
    s.drives["/dev/sdb"] = Drive{};
    s.drives["/dev/sdc"] = Drive{};
    std::vector<DiskRecord> disks;
    ASSERT_TRUE(s.scanner.DiscoverDisks(disks));

    for (MatchVariant variant : {MatchVariant::Refresh, MatchVariant::Start}) {
        SCOPED_TRACE(variant == MatchVariant::Refresh ? "refresh" : "start");
        // Matching sets Claimed, so it is cleared before each variant runs on the same disk list.
        for (auto& d : disks) d.Claimed = false;
        PortRecords table;
        table[0].Present = table[3].Present = table[5].Present = 1;
        table[0].UsbInstanceId = table[3].UsbInstanceId = "USB\\SAME";
        // Refresh gives slot 3 the unclaimed /dev/sdc and reads capacities. Start gives both slots
        // the first disk and leaves capacity at 0. Slot 5 has no id, so it gets no disk under
        // either variant.
        const auto counts = s.scanner.MatchPortsToDisks(table, disks, variant);
        EXPECT_EQ(table[0].DevicePath, "/dev/sdb");
        EXPECT_EQ(table[3].DevicePath, variant == MatchVariant::Refresh ? "/dev/sdc" : "/dev/sdb");
        EXPECT_EQ(table[5].DevicePath, "");  // no identifier, no disk
        EXPECT_EQ(counts.IdentifiedCount, 2);
        // Refresh ends once every disk found has its slot.
        EXPECT_EQ(counts.PresentCount, variant == MatchVariant::Refresh ? 2 : 3);
        EXPECT_EQ(table[0].CapacityMiB, variant == MatchVariant::Refresh ? 2048 : 0);
    }
}

TEST(Refresh, StartVariantExaminesEveryPresentValue) {
    auto s = EightPortStation(Flavor::Usb);
    ScanTable scan;
    std::vector<DiskRecord> disks;
    ASSERT_EQ(s->scanner.ScanDevices(scan, disks), 2);
    // Refresh matches only slots whose Present is exactly 1, so slot 4 counts only under Start.
    scan[4].Present = 2;  // not exactly 1: only START looks at it
    PortRecords table = scan;
    EXPECT_EQ(s->scanner.MatchPortsToDisks(table, disks, MatchVariant::Refresh).IdentifiedCount, 1);
    table = scan;
    EXPECT_EQ(s->scanner.MatchPortsToDisks(table, disks, MatchVariant::Start).IdentifiedCount, 2);
}

TEST(Refresh, ConnectCheckGateAndConfirmPass) {
    // Plugging port 7 gives three drives. ConnectDevNum 0 enables start whatever is identified;
    // any other value must equal the identified count, so 3 passes while 2 and 4 fail. Failed
    // start-up checks disable start. A confirm pass runs only after the gate passes: a second scan
    // after a 1500 ms sleep, with the callback called once per scan.
    struct Case {
        const char* name;
        int connect;
        bool startup_ok;
        bool confirm;
        bool unidentified;
        bool start;
        int scans;
    } cases[] = {
        {"don't care", 0, true, false, false, true, 1},
        {"required 3, three identified", 3, true, false, false, true, 1},
        {"required 2, three identified", 2, true, false, false, false, 1},
        {"required 4, three identified", 4, true, false, false, false, 1},
        {"start-up checks failed", 0, false, false, false, false, 1},
        {"don't care, none identified", 0, true, false, true, true, 1},
        {"confirm pass decides", 3, true, true, false, true, 2},
        {"confirm after a failed gate is not run", 2, true, true, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = EightPortStation(Flavor::Usb);
        s->plug(7, "d");
        if (c.unidentified)
            for (auto& [path, drive] : s->drives) drive.inquiry = "";
        PortRecords table;
        int notified = 0;
        RefreshOptions options;
        options.confirm = c.confirm;
        options.startup_checks_ok = c.startup_ok;
        options.ConnectDevNum = c.connect;
        options.on_refreshed = [&](const PortRecords&, const MatchCounts&) { ++notified; };
        const auto result = s->scanner.RefreshDeviceList(table, options);
        EXPECT_EQ(result.start_enabled, c.start);
        EXPECT_EQ(result.scans, c.scans);
        EXPECT_EQ(notified, c.scans);
        // One sleep separates each pair of scans, so a single scan never sleeps.
        EXPECT_EQ(s->clock.sleeps().size(), static_cast<std::size_t>(c.scans - 1));
        if (c.scans == 2) {
            EXPECT_EQ(s->clock.sleeps()[0], std::chrono::milliseconds(1500));
        }
    }
}

TEST(Refresh, ListCapacityPerFlavor) {
    // Under SATA, 0x00EE0000 sectors / 2048 = 0x1DC0 MiB, and 0x0FFFFFFF in words 60-61 yields 0.
    // Under USB the block count is the last LBA + 1: 0x01DD0000 blocks of 512 bytes give 15264
    // MiB, and 0x100000000 blocks give 2097152 MiB without wrapping at 32 bits. 0x100000 blocks of
    // 4096 bytes give 4096 MiB. A path with no drive yields 0.
    struct Case {
        const char* name;
        Flavor flavor;
        Drive drive;
        std::int32_t mib;
    } cases[] = {
        {"sata words 60-61", Flavor::Sata, Drive{.identify_sectors = 0x00EE0000}, 0x00EE0000 / 2048},
        {"sata unset capacity", Flavor::Sata, Drive{.identify_sectors = 0x0FFFFFFF}, 0},
        {"usb read capacity", Flavor::Usb, Drive{.last_lba = 0x01DCFFFF, .block_length = 512}, 15264},
        {"usb 2 TiB does not wrap", Flavor::Usb, Drive{.last_lba = 0xFFFFFFFF, .block_length = 512}, 2097152},
        {"usb 4 KiB blocks", Flavor::Usb, Drive{.last_lba = 0x000FFFFF, .block_length = 4096}, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(c.flavor);
        s.drives["/dev/sdb"] = c.drive;
        EXPECT_EQ(s.scanner.ReadListCapacity("/dev/sdb"), c.mib);
        EXPECT_EQ(s.scanner.ReadListCapacity("/dev/gone"), 0);
    }
}

TEST(Discovery, FindDriveLetterNeverOffersTheSystemVolume) {
    // /dev/sdb1 and /dev/sdb2 carry the same first two numbers as /dev/sdb, and /dev/sda1 does
    // not. Of the two, sdb1 is flagged as the system's, so sdb2 with letter E is returned.
    Station s(Flavor::Usb);
    s.scsi.numbers["/dev/sdb"] = {7, 1, 0};
    s.scsi.numbers["/dev/sda1"] = {7, 0, 1};
    s.scsi.numbers["/dev/sdb1"] = {7, 1, 1};
    s.scsi.numbers["/dev/sdb2"] = {7, 1, 2};
    s.disks.volume_list = {{"/dev/sda1", 'C', "/", false},
                           {"/dev/sdb1", 'D', "", true},  // the system's own, although on this disk
                           {"/dev/sdb2", 'E', "", false}};
    std::string volume;
    char letter = 0;
    ASSERT_TRUE(s.scanner.FindDriveLetter("/dev/sdb", volume, letter));
    EXPECT_EQ(volume, "/dev/sdb2");
    EXPECT_EQ(letter, 'E');

    // Without /dev/sdb2, only the system volume remains on the disk, so no volume is found.
    s.disks.volume_list.pop_back();
    EXPECT_FALSE(s.scanner.FindDriveLetter("/dev/sdb", volume, letter));
    // The disk's own number cannot be read: no volume is offered, even one with zeros.
    s.scsi.numbers["/dev/zero1"] = {0, 0, 0};
    s.disks.volume_list.push_back({"/dev/zero1", 'F', "", false});
    EXPECT_FALSE(s.scanner.FindDriveLetter("/dev/unknown", volume, letter));
}

}  // namespace
}  // namespace stampline::device
