// The Linux implementations: pass-through on a device that is not a SCSI device, the USB
// tree and the disks read from a fixture sysfs tree laid out like a station PC's, and the
// flock-based named lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <map>

#include "device/bridge.h"
#include "device/commands.h"
#include "device/discovery.h"
#include "device/usb_topology.h"
#include "fakes.h"
#include "platform/linux/disk_use.h"
#include "platform/linux/flock_named_lock.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/sg_pass_through.h"
#include "platform/linux/sysfs_disks.h"
#include "platform/linux/sysfs_usb.h"
#include "support/temp_dir.h"
#include "tree_fakes.h"

namespace stampline::linux_platform {
namespace {

// The manifest describes the fixture tree one entry per line, as a kind, a path under the tree's
// root and, for files and links, the rest of the line.
const std::filesystem::path Manifest =
    std::filesystem::path(STAMPLINE_SOURCE_DIR) / "tests/device/fixtures/station_sysfs.manifest";

// The station PC's sysfs tree (and its /dev nodes as plain files), built from the
// manifest once for the suite; each test gets its own scratch folder besides.
class StationTree : public ::testing::Test {
protected:
    // Each kept line is split into kind, path and rest. A "dir" entry creates the path itself. A
    // "file" entry creates its parent folders and writes the rest plus a newline, or nothing when
    // the rest is empty. A "link" entry becomes a symlink whose target is relative to the link's
    // own folder. For example, "link a/b c/d" gives Root/a/b pointing to "../c/d", so the tree
    // resolves inside Root wherever Root lies.
    static void SetUpTestSuite() {
        // One tree per process: the suite may run as parallel processes.
        Root = std::filesystem::path(STAMPLINE_TEST_TMP) / ("station_tree_" + std::to_string(::getpid()));
        // This clears a tree left by an earlier run that had the same process id.
        std::filesystem::remove_all(Root);
        std::ifstream in(Manifest);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string kind, path;
            fields >> kind >> path;
            std::string rest;
            // The rest is taken after skipping leading blanks, so a file's contents may themselves
            // hold spaces.
            std::getline(fields >> std::ws, rest);
            const auto at = Root / path;
            std::filesystem::create_directories(kind == "dir" ? at : at.parent_path());
            if (kind == "file")
                test::write_file(at, rest.empty() ? "" : rest + "\n");
            else if (kind == "link")
                std::filesystem::create_symlink(std::filesystem::relative(Root / rest, at.parent_path()), at);
        }
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(Root); }

    // If the manifest cannot be opened, the loop reads nothing and no sysfs folder is made; every
    // test then stops here and names the manifest path.
    void SetUp() override { ASSERT_TRUE(std::filesystem::is_directory(Sysfs)) << Manifest; }

    // This is shared by all tests of the suite. Sysfs and Dev are computed from it when each test
    // object is built, which happens after SetUpTestSuite has set it.
    static inline std::filesystem::path Root;
    test::TempDir dir;
    const std::filesystem::path Sysfs = Root / "sysfs";
    const std::filesystem::path Dev = Root / "dev";
};

// /dev/null opens but is no SCSI device, so every command must fail with ok false. A path that
// does not exist must fail with opened false.
TEST(LinuxPassThrough, DevNullFailsCleanly) {
    LinuxScsiPassThrough scsi;
    for (auto direction : {DataDirection::In, DataDirection::Out}) {
        std::array<std::uint8_t, 40> data{};
        // This is an INQUIRY asking for 40 bytes, padded with zeros to the 12-byte command block.
        const std::array<std::uint8_t, 12> cdb{0x12, 0, 0, 0, 40};
        const auto reply = scsi.execute({"/dev/null", cdb, direction, data, 5});
        EXPECT_FALSE(reply.ok);
    }
    const std::array<std::uint8_t, 12> cdb{0x00};
    EXPECT_FALSE(scsi.execute({"/nonexistent/sdz", cdb, DataDirection::Out, {}, 10}).opened);

    // Through the transport and the command set, in both flavors.
    for (Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        // The same failures must reach each layer above the pass-through as that layer's own
        // failure value, for both transport flavors.
        device::Transport transport(scsi, flavor);
        test::FakeClock clock;
        CapturingTrace trace;
        device::Controller controller(transport, clock, trace);
        EXPECT_EQ(controller.ReadEventCode("/dev/null"), 0xFF);
        std::array<std::uint8_t, 1> reg{};
        EXPECT_FALSE(device::ReadBridgeRegister(transport, "/dev/null", device::BridgePortRegister, reg));
        EXPECT_EQ(device::IdentifyBridge(transport, "/dev/null", trace), 0);
        // With an empty command block and no data, a path that cannot be opened gives CMD_FAILED.
        EXPECT_EQ(transport.SendCommand("/nonexistent/sdz", DataDirection::Out, {}, {}), device::CMD_FAILED);
    }
}

// Workers on different drives share the pass-through and nothing else.
TEST(LinuxPassThrough, ThreadsOnDifferentDevices) {
    // One pass-through and one transport serve four threads. Each thread builds its own clock,
    // trace and controller, and the jthreads join when the vector goes out of scope at the end of
    // the test.
    LinuxScsiPassThrough scsi;
    device::Transport transport(scsi, Flavor::Usb);
    std::vector<std::jthread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&transport, t] {
            test::FakeClock clock;
            NullTrace trace;
            device::Controller controller(transport, clock, trace);
            // Even-numbered threads use /dev/null and odd-numbered threads use /dev/zero. Each
            // thread makes 50 rounds of an event read and a one-sector read, and all of them must
            // fail.
            const std::string path = t % 2 == 0 ? "/dev/null" : "/dev/zero";
            std::array<std::uint8_t, 512> buffer{};
            for (int i = 0; i < 50; ++i) {
                EXPECT_EQ(controller.ReadEventCode(path), 0xFF);
                EXPECT_FALSE(controller.ReadSectors(path, static_cast<std::uint32_t>(i), 1, buffer));
            }
        });
    }
}

TEST_F(StationTree, DeviceNumbersOnlyForBlockDevices) {
    // This instance is given the fixture sysfs: /dev/null is a character device, the second path
    // does not exist, and the fixture's sdb1 is a plain file, so none of them yields a number.
    LinuxScsiPassThrough scsi(Sysfs);
    EXPECT_FALSE(scsi.device_number("/dev/null"));
    EXPECT_FALSE(scsi.device_number("/nonexistent/sdz"));
    EXPECT_FALSE(scsi.device_number((Dev / "sdb1").string()));  // a plain file in the fixture
}

TEST_F(StationTree, UsbHubsInEnumerationOrder) {
    SysfsUsbTopology usb(Sysfs);
    const auto hubs = usb.hub_interfaces();
    ASSERT_TRUE(hubs);
    std::vector<std::string> names;
    // Each name is the hub path, plus " root" for a root hub and " 2.0" for a USB 2.0 one. For
    // example, the fixture's external hub 1-3 gives "1-3 2.0".
    for (const auto& h : *hubs) names.push_back(h.path + (h.root ? " root" : "") + (h.usb20 ? " 2.0" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"usb1 root 2.0", "usb2 root", "usb3 root", "1-3 2.0"}));
    EXPECT_EQ(usb.port_count("usb1"), 8);
    EXPECT_EQ(usb.port_count("1-3"), 4);
    // A name that climbs out of the USB folder with ".." gets no port count.
    EXPECT_FALSE(usb.port_count("../../block/sdb"));
    // An unknown hub gives no port at all. An existing port with nothing plugged in gives a port
    // whose status is NoDevice.
    EXPECT_FALSE(usb.port("usb9", 1));
    const auto nothing = usb.port("usb1", 1);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->status, UsbConnectionStatus::NoDevice);
    const auto hub = usb.port("usb1", 3);
    ASSERT_TRUE(hub);
    EXPECT_TRUE(hub->hub);
    EXPECT_EQ(hub->hub_name, "1-3");
}

TEST_F(StationTree, WalkNumbersTheSlots) {
    SysfsUsbTopology usb(Sysfs);
    ScanTable scan;
    CapturingTrace trace;
    // The walk counts the four hub interfaces listed above. The drive on usb1 port 2 lands in slot
    // 1. The hub 1-3 on port 3 maps its ports 1 and 4 onto slots 0 and 3, numbered like the root
    // ports.
    EXPECT_EQ(device::WalkUsbTopology(usb, scan, trace), 4);
    std::map<int, std::string> present;
    for (int slot = 0; slot < SlotCount; ++slot)
        if (scan[static_cast<std::size_t>(slot)].Present) present[slot] = scan[static_cast<std::size_t>(slot)].UsbInstanceId;
    EXPECT_EQ(present, (std::map<int, std::string>{{0, "USB\\VID_F00D&PID_0002\\1-3.1"},
                                                   {1, "USB\\VID_F00D&PID_0001\\1-2"},
                                                   {3, "USB\\VID_0B22&PID_0101\\1-3.4"}}));
    EXPECT_NE(trace.text().find("product: K8x SSD"), std::string::npos);
}

// This writes a mount list, a mount table and a swap list into the test's scratch folder and
// builds the enumerator on them. The mount files use the kernel's octal escape, so "\040" stands
// for a space.
SysfsDiskEnumerator FixtureDisks(const test::TempDir& dir, const std::filesystem::path& sysfs,
                                 const std::filesystem::path& dev) {
    const auto mounts = dir / "mounts";
    test::write_file(mounts, (dev / "sda2").string() + " / ext4 rw 0 0\n" + "proc /proc proc rw 0 0\n" +
                                 (dev / "sdb1").string() + " /media/k8x\\040disk vfat rw 0 0\n");
    // The same mounts as the kernel's mount table gives them, and no swap.
    const auto mountinfo = dir / "mountinfo";
    // The major:minor numbers 8:2 and 8:17 match the numbers the fixture gives sda2 and sdb1.
    test::write_file(mountinfo, "21 1 8:2 / / rw,relatime shared:1 - ext4 " + (dev / "sda2").string() + " rw\n" +
                                    "22 21 0:5 / /proc rw - proc proc rw\n" +
                                    "40 21 8:17 / /media/k8x\\040disk rw,nosuid - vfat " + (dev / "sdb1").string() +
                                    " rw\n");
    const auto swaps = dir / "swaps";
    // With only the header line, no swap area is active.
    test::write_file(swaps, "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
    return SysfsDiskEnumerator({sysfs, dev, mounts, "", mountinfo, swaps});
}

TEST_F(StationTree, UsbDisksAndVolumes) {
    auto disks = FixtureDisks(dir, Sysfs, Dev);
    const auto interfaces = disks.disk_interfaces();
    ASSERT_TRUE(interfaces);
    std::vector<std::string> paths;
    for (const auto& i : *interfaces) paths.push_back(i.path);
    // sda, which holds the root volume, is not among the listed disk interfaces.
    EXPECT_EQ(paths, (std::vector<std::string>{(Dev / "sdb").string(), (Dev / "sdc").string(),
                                               (Dev / "sdd").string()}));
    const auto drives = disks.disk_drives();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].parent_instance_id, "USB\\VID_F00D&PID_0001\\1-2");
    // The expected handle packs 1 into the upper 16 bits and 5 into the lower bits, which makes
    // 65541.
    EXPECT_EQ(drives[0].parent_handle, (1u << 16) | 5u);
    EXPECT_EQ(drives[1].parent_instance_id, "USB\\VID_F00D&PID_0002\\1-3.1");

    const auto volumes = disks.volumes();
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].path, (Dev / "sda1").string());
    EXPECT_FALSE(volumes[0].system);
    EXPECT_EQ(volumes[1].path, (Dev / "sda2").string());
    EXPECT_TRUE(volumes[1].system);
    EXPECT_EQ(volumes[2].path, (Dev / "sdb1").string());
    // The escaped mount point comes back with a real space, and the volume type is Fixed.
    EXPECT_EQ(volumes[2].root, "/media/k8x disk");
    EXPECT_EQ(volumes[2].type, VolumeDriveType::Fixed);
}

// The whole scan on the fixture: the drives on usb1 get their slots, the keyboard's slot
// is present but not ours, the drive on the full-speed hub gets no slot.
TEST_F(StationTree, RefreshOnTheStation) {
    auto disks = FixtureDisks(dir, Sysfs, Dev);
    SysfsUsbTopology usb(Sysfs);
    test::RecordingScsi scsi;  // every drive answers as bridge code 1
    // The INQUIRY reply gets four bytes written at offset 36. Every command, INQUIRY or not, then
    // answers success with its full length.
    scsi.respond([](const test::Sent& s, std::span<std::uint8_t> data) {
        if (s.cdb[0] == 0x12) std::memcpy(data.data() + 36, "q4m2", 4);
        return PassThroughReply{true, true, s.length};
    });
    test::FakeNamedLocks locks;
    test::FakeClock clock;
    // This platform has no entries in its two empty slots. Locks and the clock are fakes, so
    // nothing touches the host.
    Platform platform{&scsi, &usb, &disks, nullptr, nullptr, &locks, &clock};
    device::Transport transport(scsi, Flavor::Sata);
    NullTrace trace;
    device::DeviceScanner scanner(platform, transport, trace);
    PortRecords table;
    // Three disks are found, but only the drive in slot 0 is counted as identified.
    const auto result = scanner.RefreshDeviceList(table, test::InitialRefresh());
    EXPECT_EQ(result.disks, 3);
    // sdb's partition is mounted: its slot is in use, not identified, and gets no
    // capacity read.
    EXPECT_EQ(result.counts.IdentifiedCount, 1);
    // Slot 0 holds sdc, the drive behind hub port 1-3.1, and slot 1 holds sdb on 1-2. The in-use
    // text for sdb comes from the mount table with its escape undone.
    EXPECT_EQ(table[0].DevicePath, (Dev / "sdc").string());
    EXPECT_EQ(table[0].InUse, "");
    EXPECT_EQ(table[1].DevicePath, (Dev / "sdb").string());
    EXPECT_EQ(table[1].InUse, "mounted at /media/k8x disk");
    EXPECT_EQ(table[1].Identified, 0);
    // Every command recorded for sdb is checked. Byte 11 of the block must never carry 0xEC.
    for (const auto& sent : scsi.sent())
        if (sent.path == (Dev / "sdb").string()) EXPECT_NE(sent.cdb[11], 0xEC);  // no IDENTIFY behind the bridge
    // Slot 3 is marked present but is left unidentified.
    EXPECT_EQ(table[3].Present, 1);
    EXPECT_EQ(table[3].Identified, 0);
    EXPECT_TRUE(result.start_enabled);
}

TEST(FlockLock, ExcludesOtherOpensOfTheSameName) {
    test::TempDir dir;
    FlockNamedLocks locks(dir.path());
    NamedLock& lock = locks.get("RYDBLWxpkf");
    // Asking again for the same name returns the same object.
    EXPECT_EQ(&lock, &locks.get("RYDBLWxpkf"));
    const auto file = dir / "RYDBLWxpkf";
    ASSERT_TRUE(lock.lock());
    // A second open makes a separate open file description. flock locks belong to the description,
    // so this descriptor conflicts with the held lock even inside one process.
    const int other = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    // LOCK_NB makes the conflicting request fail at once instead of blocking.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);  // another process would wait here
    lock.unlock();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::flock(other, LOCK_UN);
    ::close(other);

    // A name cannot reach outside the lock folder.
    locks.get("../escape/x").lock();
    locks.get("../escape/x").unlock();
    // The lock file for "../escape/x" is expected under the lock folder as "_.._escape_x", and
    // nothing is created beside the folder.
    EXPECT_TRUE(std::filesystem::exists(dir / "_.._escape_x"));
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape"));
}

TEST(FlockLock, UnusableFolderGivesNoLockRatherThanAHang) {
    FlockNamedLocks locks("/nonexistent/folder");
    // When the folder does not exist, lock() reports false instead of waiting.
    EXPECT_FALSE(locks.get("RYDBLWxpkf").lock());
}

// Each way the system can use a disk, on a small tree: disk sdb (8:16) with partitions
// sdb1 (8:17) and sdb2 (8:18), and sdbz (8:32), a disk whose name merely begins the same.
TEST(DiskUse, MountedSwapHeldOrSystemDiskAndNothingElse) {
    // holder names a folder to create under sdb1's holders. expected is the in-use text, or
    // nullopt when the disk counts as free.
    struct Case {
        const char* name;
        std::string mountinfo;
        std::string swaps;
        const char* holder;  // a holder of sdb1
        std::optional<std::string> expected;
    };
    // The root file system sits on 8:2, which matches none of the sdb numbers, so this line alone
    // leaves sdb free.
    const std::string root_line = "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
    const std::string swaps_header = "Filename Type Size Used Priority\n";
    test::TempDir dir;
    const auto dev = dir / "dev";
    // Some cases guard against false matches. "another disk mounted" checks that sdbz, whose name
    // starts like sdb, does not count. The btrfs case uses 0:45, which matches no partition, so
    // only its source path under the fixture dev folder can tie it to sdb2.
    const Case cases[] = {
        {"free", root_line, swaps_header, nullptr, std::nullopt},
        {"a partition mounted", root_line + "40 21 8:17 / /media/usb rw shared:5 - vfat /dev/sdb1 rw\n", swaps_header,
         nullptr, "mounted at /media/usb"},
        {"the whole disk mounted, blank in the mount point",
         root_line + "40 21 8:16 / /media/my\\040disk rw - vfat /dev/sdb rw\n", swaps_header, nullptr,
         "mounted at /media/my disk"},
        {"mounted under a file system's own numbers, found by its source",
         root_line + "40 21 0:45 / /mnt/data rw - btrfs " + (dev / "sdb2").string() + " rw\n", swaps_header, nullptr,
         "mounted at /mnt/data"},
        {"another disk mounted", root_line + "40 21 8:32 / /media/other rw - vfat /dev/sdbz rw\n", swaps_header,
         nullptr, std::nullopt},
        {"swap on a partition", root_line, swaps_header + (dev / "sdb2").string() + " partition 1048572 0 -2\n",
         nullptr, "active swap"},
        {"held by a mapped device", root_line, swaps_header, "dm-0", "held by dm-0"},
        {"the system runs from it", "21 1 8:17 / / rw - ext4 /dev/sdb1 rw\n", swaps_header, nullptr,
         "the system disk"},
        {"tables that cannot be read", "", "", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tree is rebuilt for every case, so a holder or table from one case cannot leak into
        // the next.
        std::filesystem::remove_all(dir / "sys");
        std::filesystem::remove_all(dev);
        const auto block = dir / "sys/class/block";
        for (const auto& [name, numbers] : std::map<std::string, std::string>{{"sdb", "8:16"}, {"sdbz", "8:32"}}) {
            std::filesystem::create_directories(block / name / "holders");
            test::write_file(block / name / "dev", numbers + "\n");
        }
        for (const auto& [name, numbers] : std::map<std::string, std::string>{{"sdb1", "8:17"}, {"sdb2", "8:18"}}) {
            std::filesystem::create_directories(block / "sdb" / name / "holders");
            test::write_file(block / "sdb" / name / "dev", numbers + "\n");
            test::write_file(block / "sdb" / name / "partition", "1\n");
        }
        std::filesystem::create_directories(dev);
        for (const char* node : {"sdb", "sdb1", "sdb2", "sdbz"}) test::write_file(dev / node, "");
        if (c.holder) std::filesystem::create_directories(block / "sdb/sdb1/holders" / c.holder);
        // An empty string in a case means the file is left absent. The last case therefore checks
        // that tables which cannot be read give nullopt rather than a use.
        std::filesystem::remove(dir / "mountinfo");
        std::filesystem::remove(dir / "swaps");
        if (!c.mountinfo.empty()) test::write_file(dir / "mountinfo", c.mountinfo);
        if (!c.swaps.empty()) test::write_file(dir / "swaps", c.swaps);
        const DiskUsePaths paths{dir / "sys", dev, dir / "mountinfo", dir / "swaps"};
        EXPECT_EQ(DiskInUse(paths, "sdb"), c.expected);
        // The enumerator asks the same for the disk's device path, and for nothing else.
        SysfsDiskEnumerator disks({dir / "sys", dev, dir / "none", "", dir / "mountinfo", dir / "swaps"});
        EXPECT_EQ(disks.disk_in_use((dev / "sdb").string()), c.expected);
        // A path outside the configured dev folder is never treated as sdb, even when sdb is in
        // use.
        EXPECT_EQ(disks.disk_in_use("/elsewhere/sdb"), std::nullopt);
    }
}

TEST(DiskUse, MountTableFields) {
    // Of five lines, the garbage line and the line with a non-numeric major are dropped. The line
    // with no " - " separator is kept with an empty source. The mount point is the fifth field, so
    // "/mnt2" is expected rather than "/mnt1".
    const auto entries = ParseMountInfo(
        "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
        "garbage\n"
        "37 35 8:1 / /a\\040b\\011c rw - vfat /dev/sd\\134x rw\n"
        "38 35 x:1 / /bad rw - vfat /dev/sdx rw\n"
        "39 35 8:2 / /no-separator rw\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].major, 98u);
    EXPECT_EQ(entries[0].mount_point, "/mnt2");
    EXPECT_EQ(entries[0].source, "/dev/root");
    // The escapes \040, \011 and \134 decode to a space, a tab and a backslash.
    EXPECT_EQ(entries[1].mount_point, "/a b\tc");
    EXPECT_EQ(entries[1].source, "/dev/sd\\x");
    EXPECT_EQ(entries[2].source, "");
    // The header line and the trailing blank line give no entries, and escapes in file names are
    // decoded.
    EXPECT_EQ(ParseSwaps("Filename Type\n/dev/sdb2 partition 1 0 -2\n/swap\\040file file 1 0 -3\n\n"),
              (std::vector<std::string>{"/dev/sdb2", "/swap file"}));
    // An escape with fewer than three digits is copied through unchanged.
    EXPECT_EQ(UnescapeMountField("\\04"), "\\04");  // cut short: kept as it is
}

TEST_F(StationTree, LinuxPlatformFillsItsPieces) {
    // This builds the real platform on the fixture folders and checks only that its five parts are
    // set.
    LinuxPlatform station({Sysfs, Dev, "/tmp"});
    const Platform& p = station.platform();
    EXPECT_NE(p.scsi, nullptr);
    EXPECT_NE(p.usb, nullptr);
    EXPECT_NE(p.disks, nullptr);
    EXPECT_NE(p.locks, nullptr);
    EXPECT_NE(p.clock, nullptr);
}

}  // namespace
}  // namespace stampline::linux_platform
