// Bridge identification: INQUIRY texts, revisions, status words and version replies
// against the BridgeType codes, per flavor; and the identification behind the bridge.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "device/bridge.h"
#include "fakes.h"

namespace stampline::device {
namespace {

using test::Cdb;
using test::RecordingScsi;
using test::Sent;

// What the fake bridge answers; nullopt = that command fails.
struct BridgeAnswers {
    // By default the INQUIRY reports 36 bytes, and the revision, status word and version are all
    // absent, so those three commands fail.
    BridgeAnswers(std::optional<std::string> inquiry, std::uint32_t count = 36,
                  std::optional<std::string> revision_text = std::nullopt,
                  std::optional<std::uint16_t> status = std::nullopt,
                  std::optional<std::vector<std::uint8_t>> version_reply = std::nullopt)
        : inquiry_text(std::move(inquiry)), inquiry_count(count), revision(std::move(revision_text)),
          status_word(status), version(std::move(version_reply)) {}
    // Implicit, so a bare text literal in a case table stands for an INQUIRY that succeeds with
    // only those four bytes set.
    BridgeAnswers(const char* inquiry) : BridgeAnswers(std::string(inquiry)) {}

    std::optional<std::string> inquiry_text;  // bytes 36-39
    // The transfer count the INQUIRY reports. The tables use 40 for a full answer and 36 for a
    // short one.
    std::uint32_t inquiry_count;
    std::optional<std::string> revision;
    std::optional<std::uint16_t> status_word;
    std::optional<std::vector<std::uint8_t>> version;
    // Empty by default, so nothing is copied into bytes 8-31.
    std::string identity;  // INQUIRY bytes 8-31
};

// Takes the answers by value so that brace-built answers in a case table can be given an identity.
BridgeAnswers WithIdentity(BridgeAnswers a, std::string identity) {
    a.identity = std::move(identity);
    return a;
}

// Exactly 24 characters, which fills INQUIRY bytes 8-31.
constexpr const char* LoaderIdentity = "Vantrel Flash CR Loader ";

// Dispatches on the opcode. 0x12 is INQUIRY. 0xDF with byte 11 at 0xFF reads the status word, low
// byte first. 0xE0 reads the version. 0xFF with byte 2 at 0x30 reads up to 8 revision bytes. Any
// other command, or an answer left as nullopt, returns failed. Success reports the requested
// length, except INQUIRY, which reports inquiry_count.
RecordingScsi::Responder Bridge(const BridgeAnswers& a) {
    return [a](const Sent& s, std::span<std::uint8_t> data) {
        const PassThroughReply failed{true, false, 0};
        const PassThroughReply done{true, true, s.length};
        if (s.cdb[0] == 0x12) {
            if (!a.inquiry_text) return failed;
            std::memcpy(data.data() + 8, a.identity.data(), std::min<std::size_t>(a.identity.size(), 24));
            std::memcpy(data.data() + 36, a.inquiry_text->data(), 4);
            return PassThroughReply{true, true, a.inquiry_count};
        }
        if (s.cdb[0] == 0xDF && s.cdb[11] == 0xFF) {
            if (!a.status_word) return failed;
            data[0] = static_cast<std::uint8_t>(*a.status_word);
            data[1] = static_cast<std::uint8_t>(*a.status_word >> 8);
            return done;
        }
        if (s.cdb[0] == 0xE0) {
            if (!a.version) return failed;
            std::copy(a.version->begin(), a.version->end(), data.begin());
            return done;
        }
        if (s.cdb[0] == 0xFF && s.cdb[2] == 0x30) {
            if (!a.revision) return failed;
            std::memcpy(data.data(), a.revision->data(), std::min<std::size_t>(a.revision->size(), 8));
            return done;
        }
        return failed;
    };
}

// Builds a 12-byte version reply. Bytes 0-1 echo the command's 0xF4 0xE7, bytes 2-5 are the given
// values, and bytes 6-11 spell 1.2.0005. A wrong echo, as in "version without echo", gives code 0.
std::vector<std::uint8_t> Version(std::uint8_t v0, std::uint8_t v1, std::uint8_t p0, std::uint8_t p1) {
    return {0xF4, 0xE7, v0, v1, p0, p1, 0x01, 0x02, 0x00, 0x00, 0x00, 0x05};
}

// The table shows an order of checks. A rejected INQUIRY gives 0 whatever else answers. The q4m4
// text turns on the revision to pick 3 to 6. A full 40-byte answer needs the status word or the
// loader identity. A failed status word gives 0 even with a good version. A failed version lets
// the status word choose 13, 14 or 11. Only version 3C7E 9D27 with the echo gives 15.
TEST(BridgeIdentification, CodesPerFlavor) {
    const auto both = {Flavor::Sata, Flavor::Usb};
    struct Case {
        const char* name;
        BridgeAnswers answers;
        std::uint8_t sata;
        std::uint8_t usb;
    } cases[] = {
        {"inquiry rejected", {std::nullopt, 0, "q4m4C3", 0x0060, Version(0x3C, 0x7E, 0x9D, 0x27)}, 0, 0},
        {"q4m2", {"q4m2"}, 1, 1},
        {"q4m4 revision q4m2C1", {"q4m4", 36, "q4m2C1xx"}, 3, 3},
        {"q4m4 revision read fails", {"q4m4", 36, std::nullopt}, 4, 4},
        {"q4m4 unknown revision", {"q4m4", 36, "q4m4D0xx"}, 4, 4},
        {"q4m4 revision q4m4C0", {"q4m4", 36, "q4m4C0xx"}, 5, 5},
        {"q4m4 revision q4m4C3", {"q4m4", 36, "q4m4C3zz"}, 6, 6},
        {"q4m1", {"q4m1"}, 7, 7},
        {"q4m5", {"q4m5"}, 8, 8},
        {"q4m3", {"q4m3"}, 9, 9},
        {"q4m6 only in the usb flavor", {"q4m6", 36, std::nullopt, std::nullopt}, 0, 10},
        {"R9VX only in the usb flavor", {"R9VX", 36, std::nullopt, 0x0000}, 11, 10},
        // A full answer is what every disk gives: alone it makes nothing ours.
        {"full 40-byte inquiry", {"abcd", 40, std::nullopt, 0x0020}, 12, 12},
        {"full 40-byte inquiry, nothing else", {"abcd", 40}, 0, 0},
        {"full 40-byte inquiry of another disk", WithIdentity({"    ", 40}, "ATA     QEMU HARDDISK   "), 0, 0},
        {"full inquiry with the loader identity", WithIdentity({"abcd", 40}, LoaderIdentity), 0, 10},
        {"short inquiry with the loader identity", WithIdentity({"abcd", 36}, LoaderIdentity), 0, 0},
        {"status word failed", {"abcd", 36, std::nullopt, std::nullopt, Version(0x3C, 0x7E, 0x9D, 0x27)}, 0, 0},
        {"version fails, status 0x0040", {"abcd", 36, std::nullopt, 0x0040}, 13, 13},
        {"version fails, status 0x0060", {"abcd", 36, std::nullopt, 0x0060}, 14, 14},
        {"version fails, status 0xFF9F", {"abcd", 36, std::nullopt, 0xFF9F}, 11, 11},
        {"version 3C7E 9D27", {"abcd", 36, std::nullopt, 0x0060, Version(0x3C, 0x7E, 0x9D, 0x27)}, 15, 15},
        {"version 3C7E 9D28", {"abcd", 36, std::nullopt, 0x0060, Version(0x3C, 0x7E, 0x9D, 0x28)}, 0, 0},
        {"version without echo",
         {"abcd", 36, std::nullopt, 0x0060, std::vector<std::uint8_t>{0xF4, 0xE6, 0x3C, 0x7E, 0x9D, 0x27, 1, 2, 0, 0, 0, 5}},
         0,
         0},
    };
    // Each case runs once per flavor. The expected codes differ only where the flavors disagree,
    // for example q4m6 gives 0 in SATA but 10 in USB.
    for (const auto& c : cases) {
        for (Flavor flavor : both) {
            SCOPED_TRACE(std::string(c.name) + (flavor == Flavor::Sata ? " / sata" : " / usb"));
            RecordingScsi scsi;
            scsi.respond(Bridge(c.answers));
            Transport transport(scsi, flavor);
            CapturingTrace trace;
            const std::uint8_t code = IdentifyBridge(transport, "/dev/sdb", trace);
            EXPECT_EQ(code, flavor == Flavor::Sata ? c.sata : c.usb);
            // Only code 15 writes to the trace: a chip line, then the version taken from bytes
            // 6-11 of the reply.
            if (code == 15)
                EXPECT_EQ(trace.text(), "Correct Chip Type --- VTB4170\nVer: 1.2.0005\n");
            else
                EXPECT_EQ(trace.text(), "");
        }
    }
}

// Checks the exact command blocks and transfer lengths. A q4m4 bridge needs its revision read, so
// identification sends two commands here.
TEST(BridgeIdentification, CommandBlocks) {
    RecordingScsi scsi;
    scsi.respond(Bridge({"q4m4", 36, "q4m4C3", 0x0060, Version(0, 0, 0, 0)}));
    Transport transport(scsi, Flavor::Sata);
    NullTrace trace;
    IdentifyBridge(transport, "/dev/sdb", trace);  // q4m4: inquiry then revision
    std::uint16_t word = 0;
    ReadBridgeStatusWord(transport, "/dev/sdb", word);
    std::array<std::uint8_t, 12> version{};
    ReadBridgeVersion(transport, "/dev/sdb", version);
    std::array<std::uint8_t, 1> reg{};
    ReadBridgeRegister(transport, "/dev/sdb", BridgePortRegister, reg);
    const auto sent = scsi.sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].cdb, Cdb({0x12, 0, 0, 0, 40}));
    EXPECT_EQ(sent[0].length, 40u);
    // The revision command asks for 8 bytes in byte 3 but transfers 40, matching the INQUIRY's
    // length.
    EXPECT_EQ(sent[1].cdb, Cdb({0xFF, 0x04, 0x30, 0x08}));
    EXPECT_EQ(sent[1].length, 40u);
    // Byte 4 asks for two bytes, and byte 11 at 0xFF selects the status word, the same test the
    // fake bridge's responder makes.
    EXPECT_EQ(sent[2].cdb, Cdb({0xDF, 0x10, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0xFF}));
    EXPECT_EQ(sent[2].length, 2u);
    EXPECT_EQ(sent[3].cdb, Cdb({0xE0, 0xF4, 0xE7}));
    EXPECT_EQ(sent[3].length, 12u);
    EXPECT_EQ(sent[4].cdb, Cdb({0xDF, 0x10, 0x00, 0x00, 0x01, 0x00, 0x72, 0x0F, 0, 0, 0, 0xFD}));
    EXPECT_EQ(sent[4].length, 2u);  // the one-byte read travels as two bytes
    // Every one of the five commands reads data from the device.
    for (const auto& s : sent) EXPECT_EQ(s.direction, DataDirection::In);
}

// Each byte prints as hex without leading zeros. Dots follow the first two bytes and the last four
// run together, so 0C 0D EE 0F becomes "CDEEF".
TEST(BridgeIdentification, VersionText) {
    const std::uint8_t a[] = {0x01, 0x02, 0x00, 0x00, 0x00, 0x05};
    const std::uint8_t b[] = {0x0A, 0x1B, 0x0C, 0x0D, 0xEE, 0x0F};
    EXPECT_EQ(FormatBridgeVersion(a), "1.2.0005");
    EXPECT_EQ(FormatBridgeVersion(b), "A.1B.CDEEF");
}

// The register byte picks the ports to read. 0x04 and 0x05 read port 0xA0, 0x50 reads port 0xB0,
// and 0x44 reads both. A low digit of 4 gives command byte 0xEC, and 5 gives 0xA1. Both reads
// share one buffer, so the second port's data wins. If that last read fails, the result is false
// but the first port's data stays.
TEST(BridgeIdentification, BehindTheBridge) {
    struct Case {
        const char* name;
        std::optional<std::uint8_t> reg;
        bool second_fails;
        bool result;
        std::vector<CommandBlock> reads;
        std::uint8_t left;  // first byte of the buffer afterwards
    } cases[] = {
        {"register fails", std::nullopt, false, false, {}, 0x00},
        {"no port populated", 0x00, false, false, {}, 0x00},
        {"first port", 0x04, false, true, {Cdb({0xDF, 0x10, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC})}, 0xA0},
        {"first port packet", 0x05, false, true, {Cdb({0xDF, 0x10, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xA0, 0xA1})}, 0xA0},
        {"second port packet", 0x50, false, true, {Cdb({0xDF, 0x10, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xB0, 0xA1})}, 0xB0},
        {"both ports: the second wins",
         0x44,
         false,
         true,
         {Cdb({0xDF, 0x10, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC}),
          Cdb({0xDF, 0x10, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xB0, 0xEC})},
         0xB0},
        {"both ports, the last read fails",
         0x44,
         true,
         false,
         {Cdb({0xDF, 0x10, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC}),
          Cdb({0xDF, 0x10, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xB0, 0xEC})},
         0xA0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingScsi scsi;
        scsi.respond([&c](const Sent& s, std::span<std::uint8_t> data) {
            // Byte 11 at 0xFD marks the port register read, answered with two bytes as the
            // CommandBlocks test expects.
            if (s.cdb[11] == 0xFD) {
                if (!c.reg) return PassThroughReply{true, false, 0};
                data[0] = *c.reg;
                return PassThroughReply{true, true, 2};
            }
            if (s.cdb[10] == 0xB0 && c.second_fails) return PassThroughReply{true, false, 0};
            // Filling with the port byte lets buffer[0] show which port's read landed last.
            std::fill(data.begin(), data.end(), s.cdb[10]);  // the port's own data
            return PassThroughReply{true, true, s.length};
        });
        Transport transport(scsi, Flavor::Sata);
        std::array<std::uint8_t, 512> buffer{};
        EXPECT_EQ(IdentifyBehindBridge(transport, "/dev/sdb", buffer), c.result);
        EXPECT_EQ(buffer[0], c.left);
        auto sent = scsi.sent();
        // Drops the register read so that only the per-port reads are compared; each of them must
        // transfer 512 bytes.
        if (!sent.empty()) sent.erase(sent.begin());  // the register read
        ASSERT_EQ(sent.size(), c.reads.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].cdb, c.reads[i]);
            EXPECT_EQ(sent[i].length, 512u);
        }
    }
}

}  // namespace
}  // namespace stampline::device
