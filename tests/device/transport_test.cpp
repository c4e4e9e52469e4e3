// The transport's own rules: the empty path, the one-byte widening, no-data commands,
// the transferred count, the status read-back, the reason of a failed transfer, and the
// command-block trace file.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "device/cdb_trace.h"
#include "device/commands.h"
#include "fakes.h"
#include "support/temp_dir.h"

namespace stampline::device {
namespace {

using test::Cdb;
using test::RecordingScsi;
using test::Sent;

// Both paths count as empty: "" and a nine-byte view whose first character is NUL. SendCommand
// answers CMD_NO_DEVICE before anything reaches the platform, so the responder, which would set
// `called`, never runs.
TEST(Transport, EmptyPathSendsNothing) {
    RecordingScsi scsi;
    bool called = false;
    scsi.respond([&](const Sent&, std::span<std::uint8_t>) {
        called = true;
        return PassThroughReply{true, true, 0};
    });
    Transport transport(scsi, Flavor::Sata);
    EXPECT_EQ(transport.SendCommand("", DataDirection::Out, Cdb({0xFF, 0x04}), {}), CMD_NO_DEVICE);
    EXPECT_EQ(transport.SendCommand(std::string_view("\0/dev/sdb", 9), DataDirection::Out, Cdb({0xFF}), {}),
              CMD_NO_DEVICE);
    EXPECT_FALSE(called);
}

TEST(Transport, OneByteTransfersAreWidenedToTwo) {
    RecordingScsi scsi;
    // The responder writes two bytes into the In buffer it is handed, so the transport must hand
    // it at least two even when the caller's buffer holds one.
    scsi.respond([](const Sent& s, std::span<std::uint8_t> data) {
        if (s.direction == DataDirection::In) {
            data[0] = 0x5A;
            data[1] = 0x77;
        }
        // Every command succeeds with a transferred count of 2, except one whose first command
        // byte is 0xEE.
        return PassThroughReply{true, s.cdb[0] != 0xEE, 2};
    });
    Transport transport(scsi, Flavor::Sata);

    std::array<std::uint8_t, 1> in{0};
    std::uint32_t transferred = 0;
    // Only the first of the two returned bytes fits the caller's one-byte array. The reported
    // count is still 2, the platform's count, not clamped to the caller's length.
    EXPECT_TRUE(transport.PassThroughIn("/dev/sdb", Cdb({0xDF}), in, transferred));
    EXPECT_EQ(in[0], 0x5A);
    EXPECT_EQ(transferred, 2u);

    in[0] = 0;  // a failed call still hands back the first byte
    // The second call is the 0xEE command, which fails. The responder has still filled the buffer,
    // and that first byte reaches the caller.
    EXPECT_FALSE(transport.PassThroughIn("/dev/sdb", Cdb({0xEE}), in, transferred));
    EXPECT_EQ(in[0], 0x5A);

    std::array<std::uint8_t, 1> out{0xC3};
    EXPECT_EQ(transport.SendCommand("/dev/sdb", DataDirection::Out, Cdb({0x01}), out), CMD_OK);
    // There are three sends: the successful In, the failed In, then the Out. All three carry
    // length 2.
    const auto sent = scsi.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].length, 2u);
    EXPECT_EQ(sent[2].length, 2u);
    // A one-byte Out payload is widened by appending a zero byte, so the device sees C3 00.
    EXPECT_EQ(sent[2].data_out, (std::vector<std::uint8_t>{0xC3, 0x00}));
}

TEST(Transport, TransferredCountRules) {
    RecordingScsi scsi;
    Transport transport(scsi, Flavor::Usb);
    std::array<std::uint8_t, 40> buffer{};
    // The 12345 sentinel shows whether a call wrote the count or left it alone.
    std::uint32_t transferred = 12345;

    // Short reply: the platform's count is handed on.
    scsi.respond([](const Sent&, std::span<std::uint8_t>) { return PassThroughReply{true, true, 36}; });
    EXPECT_TRUE(transport.PassThroughIn("/dev/sdb", Cdb({0x12, 0, 0, 0, 40}), buffer, transferred));
    EXPECT_EQ(transferred, 36u);

    // In, failed call: the count is still written.
    scsi.respond([](const Sent&, std::span<std::uint8_t>) { return PassThroughReply{true, false, 7}; });
    // For In transfers the count is written back even when the call fails, here 7.
    EXPECT_FALSE(transport.PassThroughIn("/dev/sdb", Cdb({0x12}), buffer, transferred));
    EXPECT_EQ(transferred, 7u);
    // Out, failed call: untouched.
    transferred = 12345;
    // For Out transfers a failure leaves the count unchanged. The reply's count of 7 is not
    // copied.
    EXPECT_FALSE(transport.PassThroughOut("/dev/sdb", Cdb({0x2A}), buffer, transferred));
    EXPECT_EQ(transferred, 12345u);

    // Cannot open: untouched, and CMD_FAILED through SendCommand.
    scsi.respond([](const Sent&, std::span<std::uint8_t>) { return PassThroughReply{false, false, 99}; });
    EXPECT_FALSE(transport.PassThroughIn("/dev/sdb", Cdb({0x12}), buffer, transferred));
    EXPECT_EQ(transferred, 12345u);
    EXPECT_EQ(transport.SendCommand("/dev/sdb", DataDirection::In, Cdb({0x12}), buffer), CMD_FAILED);
}

// The status buffer starts as all 0xFF. After a failed read it must equal a value-initialised
// (all-zero) AtaStatusReturn, so no stale bytes survive a failure.
TEST(Transport, AtaStatusReadBackIsZeroedAndReadsClean) {
    RecordingScsi scsi;
    scsi.respond([](const Sent&, std::span<std::uint8_t>) { return PassThroughReply{false, false, 0}; });
    Transport transport(scsi, Flavor::Sata);
    AtaStatusReturn status;
    status.fill(0xFF);
    EXPECT_EQ(transport.ReadAtaStatus("/dev/sdb", status), CMD_FAILED);
    EXPECT_EQ(status, AtaStatusReturn{});
}

// Builds a failing reply whose first flag is true and whose status is check condition. The given
// bytes are copied to the front of the sense buffer and their count is stored as sense_length. An
// empty list gives sense_length 0.
PassThroughReply CheckCondition(std::initializer_list<std::uint8_t> sense) {
    PassThroughReply reply{true, false, 0};
    reply.scsi_status = ScsiStatusCheckCondition;
    std::copy(sense.begin(), sense.end(), reply.sense.begin());
    reply.sense_length = static_cast<std::uint8_t>(sense.size());
    return reply;
}

// Each way a transfer fails leaves its reason beside the command's own result; a later
// transfer that completes clears it.
TEST(Transport, FailedTransferCarriesItsReason) {
    PassThroughReply timed_out{true, false, 0};
    timed_out.timed_out = true;
    // Fixed-format sense (first byte 0x70): key 5 at byte 2, then bytes 12 and 13. The expected
    // text is "sense 5/24/00".
    std::array<std::uint8_t, 18> fixed{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};
    const PassThroughReply fixed_sense = [&] {
        PassThroughReply r = CheckCondition({});
        std::copy(fixed.begin(), fixed.end(), r.sense.begin());
        // The full 18 bytes are declared as sense, so bytes 12 and 13 are within the reported
        // length.
        r.sense_length = fixed.size();
        return r;
    }();
    struct Case {
        const char* name;
        PassThroughReply reply;
        int result;
        FailureKind kind;
        const char* text;  // what follows "failed: "
    };
    const Case cases[] = {
        {"gone", {false, false, 0}, CMD_FAILED, FailureKind::NoDevice, "no device"},
        {"time-out", timed_out, CMD_FAILED, FailureKind::TimeOut, "time-out"},
        {"broken", {true, false, 0}, CMD_FAILED, FailureKind::TransportError, "transport error"},
        {"fixed sense", fixed_sense, CMD_FAILED, FailureKind::CheckCondition, "check condition, sense 5/24/00"},
        {"descriptor sense", CheckCondition({0x72, 0x0B, 0x47, 0x03}), CMD_FAILED, FailureKind::CheckCondition,
         "check condition, sense B/47/03"},
        {"short sense", CheckCondition({0x70, 0, 0x05}), CMD_FAILED, FailureKind::CheckCondition, "check condition"},
    };
    const CommandBlock cdb = Cdb({0xFF, 0x04, 0x00});
    for (const Case& c : cases) {
        RecordingScsi scsi;
        scsi.respond([&](const Sent&, std::span<std::uint8_t>) { return c.reply; });
        Transport transport(scsi, Flavor::Usb);
        std::array<std::uint8_t, 8> reply{};
        // The 8-byte reply buffer gives "(in, 8 bytes)" in the description. The three-byte command
        // is printed padded with zeros to twelve bytes.
        EXPECT_EQ(transport.SendCommand("/dev/sdb", DataDirection::In, cdb, reply), c.result) << c.name;
        const auto failure = transport.last_failure();
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->kind, c.kind) << c.name;
        EXPECT_EQ(failure->cdb, cdb) << c.name;
        EXPECT_EQ(DescribeFailure(*failure),
                  std::string("command FF 04 00 00 00 00 00 00 00 00 00 00 (in, 8 bytes) failed: ") + c.text)
            << c.name;
        // Every failure kind except a check condition counts as the drive having stopped
        // answering. A check condition means the drive replied with sense data.
        EXPECT_EQ(DriveStoppedAnswering(*failure), c.kind != FailureKind::CheckCondition) << c.name;

        // With the responder reset, the next send succeeds. A completed transfer must clear
        // last_failure, so a stale reason never sits beside a later CMD_OK.
        scsi.respond({});
        EXPECT_EQ(transport.SendCommand("/dev/sdb", DataDirection::In, cdb, reply), CMD_OK);
        EXPECT_FALSE(transport.last_failure()) << c.name;
    }

    // An empty path is no device, with nothing sent.
    RecordingScsi scsi;
    Transport transport(scsi, Flavor::Sata);
    // The empty-path refusal also records a NoDevice failure, even though nothing was sent to the
    // platform.
    EXPECT_EQ(transport.SendCommand("", DataDirection::Out, cdb, {}), CMD_NO_DEVICE);
    ASSERT_TRUE(transport.last_failure());
    EXPECT_EQ(transport.last_failure()->kind, FailureKind::NoDevice);
    EXPECT_TRUE(scsi.sent().empty());
}

// A trace line holds four tab-separated fields, path, direction word, length and the command as
// twelve upper-case hex bytes with zero padding, ended by a newline.
TEST(CdbTrace, LineFormat) {
    EXPECT_EQ(CdbTraceFile::FormatLine("/dev/sdb", DataDirection::In, 512,
                                       Cdb({0xA1, 0x08, 0x0B, 0x05, 0x01, 0, 0, 0, 0xE0, 0x8F})),
              "/dev/sdb\tin\t512\tA1 08 0B 05 01 00 00 00 E0 8F 00 00\n");
    // A tab or newline inside the path becomes '?', so one command always stays one line with
    // exactly four fields.
    EXPECT_EQ(CdbTraceFile::FormatLine("a\tb\nc", DataDirection::Out, 0, Cdb({0xff, 0x04, 0x83})),
              "a?b?c\tout\t0\tFF 04 83 00 00 00 00 00 00 00 00 00\n");
}

// Many threads sending to different devices: every block is recorded as one whole line.
TEST(CdbTrace, WholeLinesFromManyThreads) {
    test::TempDir dir;
    const auto file = dir / "cdb.txt";
    RecordingScsi scsi;
    // One trace file and one transport are shared by all workers. Each worker builds its own
    // controller and uses its own device path, /dev/sdb to /dev/sdg.
    CdbTraceFile trace(file.string());
    ASSERT_TRUE(trace.is_open());
    Transport transport(scsi, Flavor::Usb, &trace);
    constexpr int Threads = 6;
    constexpr int PerThread = 200;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < Threads; ++t) {
            workers.emplace_back([&transport, t] {
                NullTrace sink;
                test::FakeClock clock;
                Controller controller(transport, clock, sink);
                const std::string path = "/dev/sd" + std::string(1, static_cast<char>('b' + t));
                for (int i = 0; i < PerThread; ++i) controller.ReadEventCode(path);
            });
        }
    }
    std::ifstream in(file);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        // All six paths are eight characters long, so every intact line has the same length. Text
        // from two threads mixed into one line would break the length check or the suffix check.
        ASSERT_EQ(line.size(), std::string("/dev/sdb\tin\t8\tFF 04 00 00 00 00 00 00 00 00 00 00").size()) << line;
        EXPECT_EQ(line.substr(8), "\tin\t8\tFF 04 00 00 00 00 00 00 00 00 00 00");
    }
    EXPECT_EQ(lines, Threads * PerThread);
    // One line per send: the file and the fake both saw exactly 1200 commands.
    EXPECT_EQ(scsi.sent().size(), static_cast<std::size_t>(Threads * PerThread));
}

}  // namespace
}  // namespace stampline::device
