// Every command block of the controller command set, byte for byte, with direction and
// length, in both flavors; then the answers each command decodes.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "device/commands.h"
#include "fakes.h"

namespace stampline::device {
namespace {

using test::Cdb;
using test::FakeClock;
using test::RecordingScsi;
using test::Sent;

// Short aliases so each expected block in the tables reads as direction, length, bytes.
constexpr auto In = DataDirection::In;
constexpr auto Out = DataDirection::Out;
// Every call and every expected block uses this one path, and ExpectBlocks checks that each
// recorded block was sent to it.
const std::string Path = "/dev/sdx";

// One expected pass-through: the direction and byte length of its data phase plus the command
// bytes, compared field by field with what RecordingScsi recorded.
struct Block {
    DataDirection direction;
    std::uint32_t length;
    CommandBlock cdb;
};

// A named call on a fresh Controller and the blocks it must send, in order; an empty list means
// the command must send nothing in that flavor.
struct CommandCase {
    const char* name;
    std::function<void(Controller&)> call;
    std::vector<Block> blocks;
};

// One 64 KiB buffer shared by all cases and created on first use. Its contents are never checked;
// only its size reaches the calls. Buf hands out its first n bytes, so no case may ask for more
// than 65536.
std::vector<std::uint8_t>& Buffer() {
    static std::vector<std::uint8_t> buffer(65536);
    return buffer;
}
std::span<std::uint8_t> Buf(std::size_t n) { return std::span(Buffer()).first(n); }

// Eight distinct entries, so a misplaced one shows up in the SATA split (entries 1-4, then 5-8, in
// two blocks) and in the single USB block.
const ChipEnableMap Map{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// The 14-byte read-back that follows each SATA command whose answer comes from the device
// registers; Status fills byte 3 and byte 13 of such a reply.
const Block SataStatusRead{In, 14, Cdb({0xA1, 0x1E})};

// Expected SATA blocks. DownloadBlock puts the count in byte 4 and the index in byte 5, so 64 and
// 5 give 0x40 and 0x05. Byte 6 follows the data length in 2048-byte units: 32768 gives 0x10 and
// 4096 gives 0x02. WriteSectors at 0x0ABCDEF1 stores 0xF1, 0xDE, 0xBC in bytes 5-7 and ORs the top
// nibble into byte 8 (0xE0 | 0x0A = 0xEA).
std::vector<CommandCase> SataCases() {
    // These locals receive out-parameters. The lambdas capture them by value and are mutable, so
    // each binds to its own copy and nothing refers to these locals after SataCases returns.
    std::uint8_t byte = 0;
    std::uint32_t count = 0;
    // RunFlashTestStep(3, 4, 2, 0x0456) packs its second and third arguments into one byte, (4 <<
    // 4) | 2 = 0x42, and sends the 16-bit value low byte first (0x56, 0x04). SetFeatures and
    // ReadSectorsPio also store their 32-bit values low byte first. ReadProgramData for the second
    // report still transfers 512 bytes although it is handed a 65536-byte buffer.
    return {
        {"ResetController", [](Controller& c) { c.ResetController(Path, 2); },
         {{Out, 0, Cdb({0xA1, 0x06, 0x00, 0x02, 0, 0, 0, 0, 0xE0, 0xC1})}}},
        {"StartLoadedProgram", [](Controller& c) { c.StartLoadedProgram(Path); },
         {{Out, 0, Cdb({0xA1, 0x06, 0x00, 0x00, 0, 0, 0, 0, 0xE0, 0xC2})}}},
        {"DownloadBlock program PIO",
         [](Controller& c) { c.DownloadBlock(Path, DownloadKind::ProgramImage, 64, 0, Buf(32768)); },
         {{Out, 32768, Cdb({0xA1, 0x0A, 0x03, 0x07, 0x40, 0x00, 0x10, 0x00, 0xE0, 0x92})}, SataStatusRead}},
        {"DownloadBlock firmware PIO",
         [](Controller& c) { c.DownloadBlock(Path, DownloadKind::Firmware, 64, 5, Buf(32768)); },
         {{Out, 32768, Cdb({0xA1, 0x0A, 0x03, 0x08, 0x40, 0x05, 0x10, 0x00, 0xE0, 0x92})}, SataStatusRead}},
        {"DownloadBlock program UDMA",
         [](Controller& c) {
             // UDMA turns byte 1 from 0x0A into 0x16, while the kind byte and the count still
             // follow the arguments (8 sectors in 4096 bytes give 0x08 and 0x02).
             c.DownloadBlock(Path, DownloadKind::ProgramImage, 8, 1, Buf(4096), TransferMode::Udma);
         },
         {{Out, 4096, Cdb({0xA1, 0x16, 0x03, 0x01, 0x08, 0x01, 0x02, 0x00, 0xE0, 0x92})}, SataStatusRead}},
        {"DownloadBlock firmware UDMA",
         [](Controller& c) { c.DownloadBlock(Path, DownloadKind::Firmware, 64, 2, Buf(32768), TransferMode::Udma); },
         {{Out, 32768, Cdb({0xA1, 0x16, 0x03, 0x02, 0x40, 0x02, 0x10, 0x00, 0xE0, 0x92})}, SataStatusRead}},
        {"FinishDownload", [](Controller& c) { c.FinishDownload(Path); },
         {{Out, 0, Cdb({0xA1, 0x06, 0x00, 0xFF, 0, 0, 0, 0, 0x00, 0x92})}}},
        {"ReadDownloadCounter", [byte](Controller& c) mutable { c.ReadDownloadCounter(Path, byte); },
         {{Out, 0, Cdb({0xA1, 0x06, 0x00, 0x11, 0, 0, 0, 0, 0x00, 0x92})}, SataStatusRead}},
        {"SetDriveCurrent", [](Controller& c) { c.SetDriveCurrent(Path, 0x05); },
         {{Out, 0, Cdb({0xA1, 0x06, 0x00, 0x21, 0x05, 0, 0, 0, 0xE0, 0x92})}}},
        {"SetChipEnableMap in two blocks", [](Controller& c) { c.SetChipEnableMap(Path, Map); },
         {{Out, 0, Cdb({0xA1, 0x06, 0x00, 0x11, 0x01, 0x02, 0x03, 0x04, 0xE0, 0x8F})},
          {Out, 0, Cdb({0xA1, 0x06, 0x00, 0x12, 0x05, 0x06, 0x07, 0x08, 0xE0, 0x8F})}}},
        {"StartProgramFunction", [](Controller& c) { c.StartProgramFunction(Path, FnPreFormat, 0x20); },
         {{Out, 0, Cdb({0xA1, 0x06, 0x00, 0x03, 0x20, 0, 0, 0, 0xE0, 0x8F})}}},
        {"ReadEventCode", [](Controller& c) { c.ReadEventCode(Path); },
         {{Out, 0, Cdb({0xA1, 0x06, 0x00, 0x30, 0, 0, 0, 0, 0xE0, 0x8F})}, SataStatusRead}},
        {"RunFlashTestStep", [byte](Controller& c) mutable { c.RunFlashTestStep(Path, 3, 4, 2, 0x0456, byte); },
         {{Out, 0, Cdb({0xA1, 0x06, 0x00, 0x10, 0x03, 0x56, 0x04, 0x42, 0xE0, 0x8F})}, SataStatusRead}},
        {"ReadProgramData flash id",
         [](Controller& c) { c.ReadProgramData(Path, ProgramData::FlashIdentification, 0, 0, Buf(512)); },
         {{In, 512, Cdb({0xA1, 0x08, 0x0B, 0x05, 0x01, 0, 0, 0, 0xE0, 0x8F})}}},
        {"ReadProgramData chip id",
         [](Controller& c) { c.ReadProgramData(Path, ProgramData::ChipIdentification, 3, 1, Buf(512)); },
         {{In, 512, Cdb({0xA1, 0x08, 0x0B, 0x06, 0x01, 0x03, 0x01, 0, 0xE0, 0x8F})}}},
        {"ReadProgramData first report",
         [](Controller& c) { c.ReadProgramData(Path, ProgramData::FirstErrorReport, 0, 0, Buf(512)); },
         {{In, 512, Cdb({0xA1, 0x08, 0x0B, 0x31, 0x01, 0, 0, 0, 0xE0, 0x8F})}}},
        {"ReadProgramData second report",
         [](Controller& c) { c.ReadProgramData(Path, ProgramData::SecondErrorReport, 0, 0, Buf(65536)); },
         {{In, 512, Cdb({0xA1, 0x08, 0x0B, 0x32, 0x01, 0, 0, 0, 0xE0, 0x8F})}}},
        {"WriteVendorArea at 0x220",
         [](Controller& c) { c.WriteVendorArea(Path, 0x220, 64, 0x85, Buf(32768), 0x08); },
         {{Out, 32768, Cdb({0xA1, 0x16, 0x03, 0x85, 0x40, 0x20, 0x02, 0x00, 0xE8, 0xCA})}}},
        {"ReadVendorArea at 0x220", [](Controller& c) { c.ReadVendorArea(Path, 0x220, 64, 0x05, Buf(32768)); },
         {{In, 32768, Cdb({0xA1, 0x14, 0x0B, 0x05, 0x40, 0x20, 0x02, 0x00, 0xE8, 0xC8})}}},
        {"ReadFirmwareInfo", [](Controller& c) { c.ReadFirmwareInfo(Path, Buf(512)); },
         {{In, 512, Cdb({0xA1, 0x08, 0x0B, 0x00, 0x01, 0, 0, 0, 0xE0, 0xC0})}}},
        {"IdentifyDevice", [](Controller& c) { c.IdentifyDevice(Path, Buf(512)); },
         {{In, 512, Cdb({0xA1, 0x08, 0x0B, 0x00, 0x01, 0, 0, 0, 0xE0, 0xEC})}}},
        {"WriteSectors", [](Controller& c) { c.WriteSectors(Path, 0x0ABCDEF1, 8, Buf(4096)); },
         {{Out, 4096, Cdb({0xA1, 0x16, 0x03, 0x00, 0x08, 0xF1, 0xDE, 0xBC, 0xEA, 0xCA})}}},
        {"ReadSectors", [](Controller& c) { c.ReadSectors(Path, 0x0ABCDEF1, 126, Buf(126 * 512)); },
         {{In, 126 * 512, Cdb({0xA1, 0x14, 0x0B, 0x00, 0x7E, 0xF1, 0xDE, 0xBC, 0xEA, 0xC8})}}},
        {"ReadSectorsPio", [](Controller& c) { c.ReadSectorsPio(Path, 1, 0x01020304, Buf(512)); },
         {{In, 512, Cdb({0xA1, 0x08, 0x0B, 0x00, 0x01, 0x04, 0x03, 0x02, 0xE1, 0x20})}}},
        {"SetFeatures", [](Controller& c) { c.SetFeatures(Path, 0x03, 0x11223344); },
         {{Out, 0, Cdb({0xA1, 0x06, 0x00, 0x03, 0x44, 0x33, 0x22, 0x11, 0xE0, 0xEF})}}},
        {"ReadCapacity is not sent", [](Controller& c) { c.ReadCapacity(Path, Buf(8)); }, {}},
        {"ReadCapacityDirect", [](Controller& c) { c.ReadCapacityDirect(Path, Buf(8)); },
         {{In, 8, Cdb({0x25})}}},
        {"Inquiry", [count](Controller& c) mutable { c.Inquiry(Path, 36, Buf(36), count); },
         {{In, 36, Cdb({0x12, 0, 0, 0, 36})}}},
        {"PrepareBridge", [](Controller& c) { c.PrepareBridge(Path, 1); }, {{Out, 0, Cdb({0xFF, 0x04, 0x32, 0x01})}}},
        {"FlushCache", [](Controller& c) { c.FlushCache(Path); },
         {{Out, 0, Cdb({0xDF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xE7})}}},
    };
}

// Expected USB blocks, where the same arguments land elsewhere. WriteSectors and ReadSectors carry
// the LBA high byte first (0xAABBCCDD as 0xAA, 0xBB, 0xCC, 0xDD) with the count in byte 8.
// RunFlashTestStep sends its first argument, the packed byte 0x42, then 0x56, 0x04. Several
// commands have no USB form and must send nothing, while ReadCapacity, which SATA does not send,
// is sent here.
std::vector<CommandCase> UsbCases() {
    std::uint8_t byte = 0;
    std::uint32_t count = 0;
    // The selector block that must come before the ResetController and StartLoadedProgram blocks.
    const Block select{Out, 0, Cdb({0xFF, 0x04, 0x88, 0x00})};
    // WriteVendorArea's byte 4 here depends only on the flash-type argument: 0x08 gives 0x80 and
    // 0xC7 gives 0x40. Both error reports send the same three-byte block, and ReadDownloadCounter
    // reads a 28-byte reply instead of a status read-back.
    return {
        {"ResetController", [](Controller& c) { c.ResetController(Path, 4); },
         {select, {Out, 0, Cdb({0xFF, 0x04, 0x85, 0x04})}}},
        {"StartLoadedProgram", [](Controller& c) { c.StartLoadedProgram(Path); },
         {select, {Out, 0, Cdb({0xFF, 0x04, 0x84})}}},
        {"DownloadBlock program carries no count",
         [](Controller& c) { c.DownloadBlock(Path, DownloadKind::ProgramImage, 64, 0, Buf(32768)); },
         {{Out, 32768, Cdb({0xFF, 0x04, 0x82, 0x02, 0x03, 0x00, 0x00})}}},
        {"DownloadBlock firmware",
         [](Controller& c) { c.DownloadBlock(Path, DownloadKind::Firmware, 64, 5, Buf(32768), TransferMode::Udma); },
         {{Out, 32768, Cdb({0xFF, 0x04, 0x82, 0x01, 0x05, 0x10})}}},
        {"FinishDownload", [](Controller& c) { c.FinishDownload(Path); }, {{Out, 0, Cdb({0xFF, 0x04, 0x83})}}},
        {"ReadDownloadCounter", [byte](Controller& c) mutable { c.ReadDownloadCounter(Path, byte); },
         {{In, 28, Cdb({0xFF, 0x04, 0x80})}}},
        {"SetDriveCurrent", [](Controller& c) { c.SetDriveCurrent(Path, 0x05); },
         {{Out, 0, Cdb({0xFF, 0x04, 0x8A, 0x1F, 0x73, 0x05})}}},
        {"SetChipEnableMap in one block", [](Controller& c) { c.SetChipEnableMap(Path, Map); },
         {{Out, 0, Cdb({0xFF, 0x04, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})}}},
        {"StartProgramFunction", [](Controller& c) { c.StartProgramFunction(Path, FnRebuildBadBlockMark, 0x20); },
         {{Out, 0, Cdb({0xFF, 0x04, 0x04, 0x20})}}},
        {"ReadEventCode", [](Controller& c) { c.ReadEventCode(Path); }, {{In, 8, Cdb({0xFF, 0x04, 0x00})}}},
        {"RunFlashTestStep", [byte](Controller& c) mutable { c.RunFlashTestStep(Path, 3, 4, 2, 0x0456, byte); },
         {{In, 2, Cdb({0xFF, 0x04, 0x04, 0x03, 0x42, 0x56, 0x04})}}},
        {"ReadProgramData flash id",
         [](Controller& c) { c.ReadProgramData(Path, ProgramData::FlashIdentification, 0, 0, Buf(512)); },
         {{In, 512, Cdb({0xFF, 0x04, 0x05, 0x00, 0x00})}}},
        {"ReadProgramData chip id",
         [](Controller& c) { c.ReadProgramData(Path, ProgramData::ChipIdentification, 3, 1, Buf(512)); },
         {{In, 512, Cdb({0xFF, 0x04, 0x07, 0x03, 0x01})}}},
        {"ReadProgramData first report",
         [](Controller& c) { c.ReadProgramData(Path, ProgramData::FirstErrorReport, 0, 0, Buf(512)); },
         {{In, 512, Cdb({0xFF, 0x04, 0x06})}}},
        {"ReadProgramData second report",
         [](Controller& c) { c.ReadProgramData(Path, ProgramData::SecondErrorReport, 0, 0, Buf(512)); },
         {{In, 512, Cdb({0xFF, 0x04, 0x06})}}},
        {"WriteVendorArea wide flash type",
         [](Controller& c) { c.WriteVendorArea(Path, 0x220, 64, 0x05, Buf(32768), 0x08); },
         {{Out, 32768, Cdb({0xFF, 0x04, 0x02, 0x05, 0x80})}}},
        {"WriteVendorArea other flash type",
         [](Controller& c) { c.WriteVendorArea(Path, 0x220, 64, 0x05, Buf(32768), 0xC7); },
         {{Out, 32768, Cdb({0xFF, 0x04, 0x02, 0x05, 0x40})}}},
        {"ReadVendorArea", [](Controller& c) { c.ReadVendorArea(Path, 0x220, 64, 0x05, Buf(32768)); },
         {{In, 32768, Cdb({0xFF, 0x04, 0x03, 0x05})}}},
        {"ReadFirmwareInfo", [](Controller& c) { c.ReadFirmwareInfo(Path, Buf(512)); },
         {{In, 512, Cdb({0xFF, 0x04, 0xC0})}}},
        {"IdentifyDevice is not sent", [](Controller& c) { c.IdentifyDevice(Path, Buf(512)); }, {}},
        {"WriteSectors", [](Controller& c) { c.WriteSectors(Path, 0xAABBCCDD, 8, Buf(4096)); },
         {{Out, 4096, Cdb({0x2A, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x00, 0x08})}}},
        {"ReadSectors", [](Controller& c) { c.ReadSectors(Path, 0xAABBCCDD, 126, Buf(126 * 512)); },
         {{In, 126 * 512, Cdb({0x28, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x00, 0x7E})}}},
        {"ReadSectorsPio is not sent", [](Controller& c) { c.ReadSectorsPio(Path, 1, 0, Buf(512)); }, {}},
        {"SetFeatures is not sent", [](Controller& c) { c.SetFeatures(Path, 3, 0); }, {}},
        {"ReadCapacity", [](Controller& c) { c.ReadCapacity(Path, Buf(8)); }, {{In, 8, Cdb({0x25})}}},
        {"ReadCapacityDirect", [](Controller& c) { c.ReadCapacityDirect(Path, Buf(8)); }, {{In, 8, Cdb({0x25})}}},
        {"Inquiry", [count](Controller& c) mutable { c.Inquiry(Path, 40, Buf(40), count); },
         {{In, 40, Cdb({0x12, 0, 0, 0, 40})}}},
        {"PrepareBridge", [](Controller& c) { c.PrepareBridge(Path, 1); }, {{Out, 0, Cdb({0xFF, 0x04, 0x32, 0x01})}}},
        {"FlushCache is not sent", [](Controller& c) { c.FlushCache(Path); }, {}},
    };
}

// Each case gets its own RecordingScsi, Transport and Controller, so recorded blocks never carry
// over between cases. The count is asserted first so the loop never indexes past the shorter list.
// The timeout expected for each block is the transport's own figure for that block's direction.
void ExpectBlocks(Flavor flavor, const std::vector<CommandCase>& cases) {
    for (const auto& command : cases) {
        SCOPED_TRACE(command.name);
        RecordingScsi scsi;
        Transport transport(scsi, flavor);
        FakeClock clock;
        NullTrace trace;
        Controller controller(transport, clock, trace);
        command.call(controller);
        const auto sent = scsi.sent();
        ASSERT_EQ(sent.size(), command.blocks.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sent[i].path, Path);
            EXPECT_EQ(sent[i].direction, command.blocks[i].direction);
            EXPECT_EQ(sent[i].length, command.blocks[i].length);
            EXPECT_EQ(sent[i].cdb, command.blocks[i].cdb);
            EXPECT_EQ(sent[i].timeout_s, transport.timeout_s(command.blocks[i].direction));
        }
    }
}

TEST(CommandBlocks, SataFlavor) { ExpectBlocks(Flavor::Sata, SataCases()); }
TEST(CommandBlocks, UsbFlavor) { ExpectBlocks(Flavor::Usb, UsbCases()); }

// Only reads differ by flavor, 5 s for SATA against 300 s for USB; writes take 10 s in both.
TEST(CommandBlocks, TimeOutsPerFlavorAndDirection) {
    RecordingScsi scsi;
    EXPECT_EQ(Transport(scsi, Flavor::Sata).timeout_s(In), 5u);
    EXPECT_EQ(Transport(scsi, Flavor::Usb).timeout_s(In), 300u);
    EXPECT_EQ(Transport(scsi, Flavor::Sata).timeout_s(Out), 10u);
    EXPECT_EQ(Transport(scsi, Flavor::Usb).timeout_s(Out), 10u);
}

// --- answers -------------------------------------------------------------------------

struct Station {
    // Members are built in declaration order, so scsi, clock and trace already exist when the
    // initializer hands them to transport and controller; reordering the fields would pass objects
    // not yet built.
    explicit Station(Flavor flavor) : transport(scsi, flavor), controller(transport, clock, trace) {}
    RecordingScsi scsi;
    Transport transport;
    FakeClock clock;
    CapturingTrace trace;
    Controller controller;
};

// A responder that fails the blocks whose first bytes match `failing`, answers SATA
// status reads with `status` and USB data-in requests with `reply`.
RecordingScsi::Responder Answer(std::vector<std::uint8_t> reply, AtaStatusReturn status = {},
                                std::vector<CommandBlock> failing = {}, bool fail_status_read = false) {
    // Everything is captured by value, so the responder stays valid after Answer returns. Failing
    // blocks are checked before the status-read test, so a listed status block fails even when
    // fail_status_read is false. A reply whose first field is false stands for a path that cannot
    // be opened; true with a false second field is a failed command. Data-in replies are cut to
    // the buffer, and each success reports the full requested length.
    return [=](const Sent& s, std::span<std::uint8_t> data) {
        for (const auto& f : failing)
            if (s.cdb == f) return PassThroughReply{true, false, 0};
        // SATA status reads are recognised by their first two bytes alone, whatever follows.
        if (s.cdb[0] == 0xA1 && s.cdb[1] == 0x1E) {
            if (fail_status_read) return PassThroughReply{true, false, 0};
            std::copy(status.begin(), status.end(), data.begin());
        } else if (s.direction == In) {
            std::copy_n(reply.begin(), std::min(reply.size(), data.size()), data.begin());
        }
        return PassThroughReply{true, true, s.length};
    };
}

// Builds a 14-byte read-back with the error byte at index 3 and the status at index 13; the tests
// use status 0x51 for ERR set and 0x50 for ERR clear.
AtaStatusReturn Status(std::uint8_t error, std::uint8_t status) {
    AtaStatusReturn r{};
    r[3] = error;
    r[13] = status;
    return r;
}

// Reply byte 8 picks where the USB counter is read. 0 takes byte 15 and 1 takes byte 24; any other
// value fails and leaves the counter at its 0xEE start. The 0x99 filler makes a read from any
// other byte show up as a wrong value.
TEST(CommandAnswers, UsbDownloadCounterIndexedByReplyByte8) {
    struct Case {
        std::uint8_t byte8;
        bool ok;
        std::uint8_t counter;
    } cases[] = {{0, true, 0x15}, {1, true, 0x24}, {2, false, 0xEE}, {0xFF, false, 0xEE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.byte8});
        Station s(Flavor::Usb);
        std::vector<std::uint8_t> reply(28, 0x99);
        reply[8] = c.byte8;
        reply[15] = 0x15;
        reply[24] = 0x24;
        s.scsi.respond(Answer(reply));
        std::uint8_t counter = 0xEE;
        EXPECT_EQ(s.controller.ReadDownloadCounter(Path, counter), c.ok);
        EXPECT_EQ(counter, c.counter);
    }
}

// Under SATA the counter, the event code and a rejected download block all report the error byte
// of the status read-back, here 0x42.
TEST(CommandAnswers, SataRegisterAnswers) {
    Station s(Flavor::Sata);
    s.scsi.respond(Answer({}, Status(0x42, 0x51)));
    std::uint8_t counter = 0;
    EXPECT_TRUE(s.controller.ReadDownloadCounter(Path, counter));
    EXPECT_EQ(counter, 0x42);
    EXPECT_EQ(s.controller.ReadEventCode(Path), 0x42);
    std::vector<std::uint8_t> image(512);
    EXPECT_EQ(s.controller.DownloadBlock(Path, DownloadKind::Firmware, 1, 0, image), 0x42);  // ERR set

    s.scsi.respond(Answer({}, Status(0x42, 0x50)));  // ERR clear: accepted
    EXPECT_EQ(s.controller.DownloadBlock(Path, DownloadKind::Firmware, 1, 0, image), 0);

    // A failed status read: the counter and the event code fail, a download block counts
    // as accepted.
    s.scsi.respond(Answer({}, {}, {}, true));
    EXPECT_FALSE(s.controller.ReadDownloadCounter(Path, counter));
    EXPECT_EQ(s.controller.ReadEventCode(Path), 0xFF);
    EXPECT_EQ(s.controller.DownloadBlock(Path, DownloadKind::Firmware, 1, 0, image), 0);
    // None of these failed status reads adds a "time out" line, unlike the failed command blocks
    // in the tests that follow.
    EXPECT_EQ(s.trace.text(), "");
}

// Each case sets a reply, a status, and whether the command block or the status read fails. USB
// judges the two-byte reply: a first byte of 1 fails with the error taken from byte 1, and any
// other first byte passes. SATA judges the ERR bit of the read-back. A failed command block gives
// FlashStepNoAnswer and one "time out" line. The 0xEE start value shows when the error byte is
// left untouched.
TEST(CommandAnswers, FlashTestStepInBothFlavors) {
    struct Case {
        const char* name;
        Flavor flavor;
        std::vector<std::uint8_t> reply;
        AtaStatusReturn status;
        bool command_fails;
        bool status_read_fails;
        int result;
        std::uint8_t error;
        const char* trace;
    } cases[] = {
        {"usb all-zero reply passes", Flavor::Usb, {0, 0}, {}, false, false, FlashStepPassed, 0xEE, ""},
        {"usb first byte 2 passes", Flavor::Usb, {2, 9}, {}, false, false, FlashStepPassed, 0xEE, ""},
        {"usb first byte 1 fails", Flavor::Usb, {1, 0x33}, {}, false, false, FlashStepFailed, 0x33, ""},
        {"usb no answer", Flavor::Usb, {}, {}, true, false, FlashStepNoAnswer, 0xEE, "time out\n"},
        {"sata clean status", Flavor::Sata, {}, Status(0x77, 0x50), false, false, FlashStepPassed, 0xEE, ""},
        {"sata ERR", Flavor::Sata, {}, Status(0x77, 0x51), false, false, FlashStepFailed, 0x77, ""},
        {"sata failed status read", Flavor::Sata, {}, {}, false, true, FlashStepPassed, 0xEE, ""},
        {"sata no answer", Flavor::Sata, {}, {}, true, false, FlashStepNoAnswer, 0xEE, "time out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(c.flavor);
        // The blocks the call below produces: arguments 2, 1, 2, 0x0100 give the packed byte (1 <<
        // 4) | 2 = 0x12 and send 0x0100 as 0x00, 0x01.
        const CommandBlock usb_block = Cdb({0xFF, 0x04, 0x04, 0x02, 0x12, 0x00, 0x01});
        const CommandBlock sata_block = Cdb({0xA1, 0x06, 0x00, 0x10, 0x02, 0x00, 0x01, 0x12, 0xE0, 0x8F});
        std::vector<CommandBlock> failing;
        if (c.command_fails) failing.push_back(c.flavor == Flavor::Usb ? usb_block : sata_block);
        s.scsi.respond(Answer(c.reply, c.status, failing, c.status_read_fails));
        std::uint8_t error = 0xEE;
        EXPECT_EQ(s.controller.RunFlashTestStep(Path, 2, 1, 2, 0x0100, error), c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s.trace.text(), c.trace);
        // Sleeps are checked only for SATA steps whose command went through, and there exactly one
        // pause is expected.
        if (c.flavor == Flavor::Sata && !c.command_fails) {
            ASSERT_EQ(s.clock.sleeps().size(), 1u);  // the pause between command and read-back
            EXPECT_EQ(s.clock.sleeps()[0], std::chrono::milliseconds(500));
        }
    }
}

// USB reset sends the selector, then the reset block carrying its argument (2 gives 0x85, 0x02).
// The result follows the reset block alone. A failed selector does not keep the reset block from
// being sent, and the 1200 ms settling wait happens in every case.
TEST(CommandAnswers, UsbResetReportsTheSecondBlockAndAlwaysSettles) {
    struct Case {
        const char* name;
        std::vector<CommandBlock> failing;
        bool result;
    } cases[] = {
        {"select prefix fails", {Cdb({0xFF, 0x04, 0x88, 0x00})}, true},
        {"reset block fails", {Cdb({0xFF, 0x04, 0x85, 0x02})}, false},
        {"both complete", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(Flavor::Usb);
        s.scsi.respond(Answer({}, {}, c.failing));
        EXPECT_EQ(s.controller.ResetController(Path, 2), c.result);
        EXPECT_EQ(s.scsi.sent().size(), 2u);
        EXPECT_EQ(s.clock.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1200)});
    }
}

// The fixed waits inside the commands: the settling time after a reset and a program
// start (whatever the outcome), and the pause of a SATA flash-test step; no other
// command waits.
TEST(CommandAnswers, WaitsInsideCommands) {
    using std::chrono::milliseconds;
    // One case per command and outcome. fail_all makes every block fail, and waits is the exact
    // list of sleeps expected, so an extra or a missing wait fails the case.
    struct Case {
        const char* name;
        Flavor flavor;
        bool fail_all;
        std::function<void(Controller&)> call;
        std::vector<milliseconds> waits;
    } cases[] = {
        {"sata reset", Flavor::Sata, false, [](Controller& c) { c.ResetController(Path, 0); }, {milliseconds(1200)}},
        {"sata reset that fails", Flavor::Sata, true, [](Controller& c) { c.ResetController(Path, 0); },
         {milliseconds(1200)}},
        {"sata program start", Flavor::Sata, false, [](Controller& c) { c.StartLoadedProgram(Path); },
         {milliseconds(1200)}},
        {"usb program start", Flavor::Usb, false, [](Controller& c) { c.StartLoadedProgram(Path); },
         {milliseconds(1200)}},
        {"usb program start that fails", Flavor::Usb, true, [](Controller& c) { c.StartLoadedProgram(Path); },
         {milliseconds(1200)}},
        {"usb flash-test step", Flavor::Usb, false,
         [](Controller& c) {
             std::uint8_t e = 0;
             c.RunFlashTestStep(Path, 1, 0, 0, 0, e);
         },
         {}},
        {"sata event code", Flavor::Sata, false, [](Controller& c) { c.ReadEventCode(Path); }, {}},
        {"sata download block", Flavor::Sata, false,
         [](Controller& c) { c.DownloadBlock(Path, DownloadKind::Firmware, 64, 0, Buf(32768)); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(c.flavor);
        // The device opens but fails on every block, so the waits are also checked on the failure
        // path.
        if (c.fail_all)
            s.scsi.respond([](const Sent&, std::span<std::uint8_t>) { return PassThroughReply{true, false, 0}; });
        c.call(s.controller);
        EXPECT_EQ(s.clock.sleeps(), c.waits);
    }
}

// A SATA download block whose data transfer fails answers 0xFF after the "time out" line
// and reads no status.
TEST(CommandAnswers, SataDownloadBlockTransferFails) {
    // Only the download block itself is made to fail; the status answer is set but, by the sent
    // count, never requested.
    Station s(Flavor::Sata);
    s.scsi.respond(Answer({}, Status(0x00, 0x50), {Cdb({0xA1, 0x0A, 0x03, 0x08, 0x40, 0x00, 0x10, 0x00, 0xE0, 0x92})}));
    EXPECT_EQ(s.controller.DownloadBlock(Path, DownloadKind::Firmware, 64, 0, Buf(32768)), 0xFF);
    EXPECT_EQ(s.trace.text(), "time out\n");
    EXPECT_EQ(s.scsi.sent().size(), 1u);
}

TEST(CommandAnswers, UsbRepliesAndFailures) {
    Station s(Flavor::Usb);
    // The USB event code is the first byte of the 8-byte reply.
    s.scsi.respond(Answer({0x2C, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(s.controller.ReadEventCode(Path), 0x2C);

    // Every block now reports a device that cannot be opened. Both calls answer 0xFF, and the
    // trace holds exactly one "time out" line across the two of them.
    s.scsi.respond([](const Sent&, std::span<std::uint8_t>) { return PassThroughReply{false, false, 0}; });
    EXPECT_EQ(s.controller.ReadEventCode(Path), 0xFF);  // cannot be opened
    std::vector<std::uint8_t> image(32768);
    EXPECT_EQ(s.controller.DownloadBlock(Path, DownloadKind::ProgramImage, 64, 0, image), 0xFF);
    EXPECT_EQ(s.trace.text(), "time out\n");
}

// Both an unopenable device and an empty path give 0xFF.
TEST(CommandAnswers, SataReadEventCodeFailsWhenTheDeviceIsGone) {
    Station s(Flavor::Sata);
    s.scsi.respond([](const Sent&, std::span<std::uint8_t>) { return PassThroughReply{false, false, 0}; });
    EXPECT_EQ(s.controller.ReadEventCode(Path), 0xFF);
    EXPECT_EQ(s.controller.ReadEventCode(""), 0xFF);
}

// Requests the device cannot carry safely are refused before anything is sent.
TEST(CommandAnswers, UnsafeRequestsAreNotSent) {
    // Each call must return false for a refused request and leave the sent list empty. Two sectors
    // need 1024 bytes, so 1000 or 512 is too short. USB vendor data needs 32768 bytes, program
    // data needs 512, and an Inquiry of 40 bytes needs a 40-byte buffer. The first SATA LBA,
    // 0x10000000, needs bit 28, one past 28 bits.
    struct Case {
        const char* name;
        Flavor flavor;
        std::function<bool(Controller&)> call;
    } cases[] = {
        {"sata LBA beyond 28 bits would wrap", Flavor::Sata,
         [](Controller& c) { return c.WriteSectors(Path, 0x10000000, 1, Buf(512)); }},
        {"sata sector count 0 means 256 sectors", Flavor::Sata,
         [](Controller& c) { return c.ReadSectors(Path, 0, 0, Buf(512)); }},
        {"sata vendor area beyond 28 bits", Flavor::Sata,
         [](Controller& c) { return c.ReadVendorArea(Path, 0x08000000, 1, 0, Buf(512)); }},
        {"sata buffer shorter than the sectors", Flavor::Sata,
         [](Controller& c) { return c.ReadSectors(Path, 0, 2, Buf(1000)); }},
        {"usb buffer shorter than the sectors", Flavor::Usb,
         [](Controller& c) { return c.WriteSectors(Path, 0, 2, Buf(512)); }},
        {"usb vendor area needs 32 KiB", Flavor::Usb,
         [](Controller& c) { return c.ReadVendorArea(Path, 0, 64, 0, Buf(32767)); }},
        {"short program data buffer", Flavor::Usb,
         [](Controller& c) { return c.ReadProgramData(Path, ProgramData::FlashIdentification, 0, 0, Buf(511)); }},
        {"short download data", Flavor::Sata,
         [](Controller& c) {
             // DownloadBlock answers a byte, so its 0xFF refusal is turned into false to fit the
             // table.
             return c.DownloadBlock(Path, DownloadKind::Firmware, 64, 0, Buf(32767)) != 0xFF;
         }},
        {"short inquiry buffer", Flavor::Usb,
         [](Controller& c) {
             std::uint32_t n = 0;
             return c.Inquiry(Path, 40, Buf(36), n);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(c.flavor);
        EXPECT_FALSE(c.call(s.controller));
        EXPECT_TRUE(s.scsi.sent().empty());
    }
}

// The stop is requested before any call. In both flavors nothing is sent, and even the reset's
// settling wait is skipped.
TEST(CommandAnswers, StoppedControllerSendsNothing) {
    for (Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        RecordingScsi scsi;
        Transport transport(scsi, flavor);
        FakeClock clock;
        NullTrace trace;
        StopSource stop;
        // The stop token is passed as a fourth constructor argument, which the other tests leave
        // out.
        Controller controller(transport, clock, trace, stop.get_token());
        stop.request_stop();
        std::uint8_t error = 0;
        EXPECT_FALSE(controller.ResetController(Path, 0));
        EXPECT_EQ(controller.ReadEventCode(Path), 0xFF);
        EXPECT_EQ(controller.RunFlashTestStep(Path, 1, 0, 0, 0, error), FlashStepNoAnswer);
        EXPECT_TRUE(scsi.sent().empty());
        EXPECT_TRUE(clock.sleeps().empty());
    }
}

}  // namespace
}  // namespace stampline::device
