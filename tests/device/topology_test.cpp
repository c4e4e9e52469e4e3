// The USB topology walk over fake hub trees: slot numbering across root hubs and behind
// external hubs, and what the walk does at the limits of the slot table.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "device/usb_topology.h"
#include "tree_fakes.h"

namespace stampline::device {
namespace {

using test::FakeUsbTopology;

// build fills a fresh fake. present maps each slot that should be marked to its expected instance
// id. interfaces is the count the walk should return.
struct WalkCase {
    const char* name;
    std::function<void(FakeUsbTopology&)> build;
    std::map<int, std::string> present;  // slot -> instance id
    int interfaces;
};

std::string Long(std::size_t n) { return std::string(n, 'x'); }

// The table is built once on first call and reused by the test.
const std::vector<WalkCase>& WalkCases() {
    static const std::vector<WalkCase> cases{
        {"8-port root hub with drives on ports 2 and 5",
         [](FakeUsbTopology& t) {
             // On a root hub, port k maps to slot k-1, so ports 2 and 5 land in slots 1 and 4.
             auto& hub = t.root("root_hub20#1", 8);
             hub.connections[2] = FakeUsbTopology::device("usb\\vid_1&pid_2\\a");
             hub.connections[5] = FakeUsbTopology::device("usb\\vid_1&pid_2\\b");
         },
         {{1, "usb\\vid_1&pid_2\\a"}, {4, "usb\\vid_1&pid_2\\b"}},
         1},
        {"external hub on root port 3 numbers like the root ports",
         [](FakeUsbTopology& t) {
             t.root("root_hub20#1", 8);
             // The hub on root port 3 marks no slot itself. Its ports 1 and 4 map to slots 0 and
             // 3, and the returned count includes the external hub.
             t.hub_on("root_hub20#1", 3, "ext#1", 4).connections[1] = FakeUsbTopology::device("behind");
             t.hubs["ext#1"].connections[4] = FakeUsbTopology::device("behind4");
         },
         {{0, "behind"}, {3, "behind4"}},
         2},
        {"a device on root port 1 writes the same slot as external port 1",
         [](FakeUsbTopology& t) {
             t.root("root_hub20#1", 4).connections[1] = FakeUsbTopology::device("root1");
             // Both devices map to slot 0, and the external hub's device is what slot 0 ends up
             // holding.
             t.hub_on("root_hub20#1", 3, "ext#1", 4).connections[1] = FakeUsbTopology::device("ext1");
         },
         {{0, "ext1"}},
         2},
        {"failed root hub does not advance the offset",
         [](FakeUsbTopology& t) {
             // A root hub with no port count adds nothing to the offset, so the second hub's port
             // 2 is slot 1. It is still counted among the interfaces.
             t.root("root_hub20#1", std::nullopt);
             t.root("root_hub20#2", 4).connections[2] = FakeUsbTopology::device("second");
         },
         {{1, "second"}},
         2},
        {"second root hub continues the numbering",
         [](FakeUsbTopology& t) {
             t.root("root_hub20#1", 8).connections[8] = FakeUsbTopology::device("last-of-first");
             // The first hub's eight ports take slots 0 to 7, so port 4 of the second hub is 8 + 4
             // - 1 = 11.
             t.root("root_hub20#2", 4).connections[4] = FakeUsbTopology::device("slot11");
         },
         {{7, "last-of-first"}, {11, "slot11"}},
         2},
        {"USB 1.1 root hubs are not walked",
         [](FakeUsbTopology& t) {
             // The USB 1.1 hub adds no offset, yet it still counts toward the returned 2.
             t.root("root_hub#1", 2, false).connections[1] = FakeUsbTopology::device("slow");
             t.root("root_hub20#2", 2).connections[2] = FakeUsbTopology::device("fast");
         },
         {{1, "fast"}},
         2},
        {"ports beyond slot 12 are not marked",
         [](FakeUsbTopology& t) {
             // With 10 ports before it, the second hub's port 2 gives slot 11. Port 3 would give
             // slot 12, which must stay unmarked.
             t.root("root_hub20#1", 10);
             auto& hub = t.root("root_hub20#2", 4);
             hub.connections[2] = FakeUsbTopology::device("slot11");
             hub.connections[3] = FakeUsbTopology::device("slot12");
         },
         {{11, "slot11"}},
         2},
        {"device without instance id is still present",
         [](FakeUsbTopology& t) { t.root("root_hub20#1", 4).connections[1] = FakeUsbTopology::device(""); },
         {{0, ""}},
         1},
        {"over-long instance id is not kept",
         [](FakeUsbTopology& t) {
             // An 80-character id makes the slot present with an empty id. A 79-character id is
             // kept.
             auto& hub = t.root("root_hub20#1", 4);
             hub.connections[1] = FakeUsbTopology::device(Long(80));
             hub.connections[2] = FakeUsbTopology::device(Long(79));
         },
         {{0, ""}, {1, Long(79)}},
         1},
        {"failed port query and failed external hub are skipped",
         [](FakeUsbTopology& t) {
             auto& hub = t.root("root_hub20#1", 4);
             hub.connections[1] = std::nullopt;
             // Port 1's query fails, and the external hub on port 2 cannot report its ports. The
             // walk skips both and still marks port 4 as slot 3.
             t.hub_on("root_hub20#1", 2, "ext#dead", std::nullopt);
             t.hubs["root_hub20#1"].connections[4] = FakeUsbTopology::device("four");
         },
         {{3, "four"}},
         2},
        {"devices not connected are not marked",
         [](FakeUsbTopology& t) {
             // Only a connected device marks a slot, so an overcurrent port is left empty.
             auto c = FakeUsbTopology::device("overcurrent");
             c.status = UsbConnectionStatus::Overcurrent;
             t.root("root_hub20#1", 4).connections[1] = c;
         },
         {},
         1},
    };
    return cases;
}

TEST(UsbTopologyWalk, SlotNumbering) {
    for (const auto& c : WalkCases()) {
        SCOPED_TRACE(c.name);
        FakeUsbTopology usb;
        c.build(usb);
        ScanTable scan;
        NullTrace trace;
        EXPECT_EQ(WalkUsbTopology(usb, scan, trace), c.interfaces);
        // Every slot is checked, so a stray mark or id in any slot that is not listed fails the
        // case.
        for (int slot = 0; slot < SlotCount; ++slot) {
            const auto& record = scan[static_cast<std::size_t>(slot)];
            const auto it = c.present.find(slot);
            EXPECT_EQ(record.Present, it != c.present.end() ? 1 : 0) << "slot " << slot;
            EXPECT_EQ(record.UsbInstanceId, it != c.present.end() ? it->second : "") << "slot " << slot;
        }
    }
}

// The port path names the root hub (in walk order, a USB 1.1 one not counted, one that
// cannot be opened counted) and the port on each hub down to the drive.
TEST(UsbTopologyWalk, PortPathIsTheHubChain) {
    // The unopenable first root hub still takes number 1, and the USB 1.1 hub takes none, so the
    // third hub is named 2.
    FakeUsbTopology usb;
    usb.root("root_hub20#1", std::nullopt);
    usb.root("root_hub#2", 2, false);
    usb.root("root_hub20#3", 4).connections[1] = FakeUsbTopology::device("direct");
    usb.hub_on("root_hub20#3", 3, "ext#1", 4);
    usb.hub_on("ext#1", 2, "ext#2", 4).connections[4] = FakeUsbTopology::device("two hubs down");
    ScanTable scan;
    NullTrace trace;
    WalkUsbTopology(usb, scan, trace);
    EXPECT_EQ(scan[0].PortPath, "2-1");
    // The chain is root port 3, then ext#1 port 2, then ext#2 port 4. Its last port numbers like a
    // root port, which gives slot 3.
    EXPECT_EQ(scan[3].PortPath, "2-3.2.4");
}

TEST(UsbTopologyWalk, NoHubListMarksNothing) {
    FakeUsbTopology usb;
    // When the hub list cannot be read, the walk returns 0 and marks nothing.
    usb.interfaces = std::nullopt;
    ScanTable scan;
    NullTrace trace;
    EXPECT_EQ(WalkUsbTopology(usb, scan, trace), 0);
    for (const auto& record : scan) EXPECT_EQ(record.Present, 0);
}

TEST(UsbTopologyWalk, DiagnosticReportGoesToTheTrace) {
    FakeUsbTopology usb;
    auto& hub = usb.root("root_hub20#1", 3);
    hub.connections[1] = std::nullopt;
    hub.connections[2] = FakeUsbTopology::device("usb\\drive");
    usb.hub_on("root_hub20#1", 3, "ext#1", 1).connections[1] = FakeUsbTopology::device("usb\\behind");
    ScanTable scan;
    CapturingTrace trace;
    WalkUsbTopology(usb, scan, trace);
    const std::string text = trace.text();
    // The failed query on port 1 writes an error marker. Connected devices and hubs get
    // fixed-format port lines, and lines from inside the external hub carry a leading ">".
    EXPECT_NE(text.find(" *** ERROR *** "), std::string::npos);
    EXPECT_NE(text.find("        Port[2] = Device connected, I/O device connected\n"), std::string::npos);
    EXPECT_NE(text.find("Instance: usb\\drive\n"), std::string::npos);
    EXPECT_NE(text.find("        Port[3] = Device connected, Hub connected: ext#1\n"), std::string::npos);
    EXPECT_NE(text.find(">        Port[1] = Device connected"), std::string::npos);  // one level deep
}

}  // namespace
}  // namespace stampline::device
