// The bridge answers a station file can give a drive, as the product's bridge
// identification reads them.
#include <gtest/gtest.h>

#include "device/bridge.h"
#include "sim_rig.h"

namespace stampline::sim::test {
namespace {

// Each case sets one emulated drive's answers and checks the bridge type number IdentifyBridge
// derives from them; 0 is also what the next test expects for a disk of another maker.
TEST(EmulatedBridge, AnswersGiveTheBridgeTypes) {
    using Version = std::optional<std::array<std::uint8_t, 12>>;
    // The two version replies differ only in their sixth byte, and with a zero status word only
    // this one yields type 15.
    const Version chip15 = std::array<std::uint8_t, 12>{0xF4, 0xE7, 0x3C, 0x7E, 0x9D, 0x27, 1, 2, 0, 0, 0, 5};
    const Version other = std::array<std::uint8_t, 12>{0xF4, 0xE7, 0x3C, 0x7E, 0x9D, 0x28, 1, 2, 0, 0, 0, 5};
    // The fields map onto rig.config one to one, except refuse_inquiry, which adds an
    // InquiryRefused fault.
    struct Case {
        Flavor flavor;
        const char* code_text;
        const char* revision;
        std::optional<std::uint16_t> status;
        Version version;
        bool refuse_inquiry;
        int expected;
    };
    // On SATA with code "q4m4", the revision text alone picks among 3 to 6. The version reply
    // counts only when a status word is also given. A refused inquiry turns a row that would give
    // 6 into 0. Every USB row gives 10, whatever the code text.
    const Case cases[] = {
        {Flavor::Sata, "q4m4", "q4m4C3 1", 0x0020, std::nullopt, false, 6},
        {Flavor::Sata, "q4m4", "q4m4C0 1", 0x0020, std::nullopt, false, 5},
        {Flavor::Sata, "q4m4", "q4m2C1 1", 0x0020, std::nullopt, false, 3},
        {Flavor::Sata, "q4m4", "zzzz", 0x0020, std::nullopt, false, 4},
        {Flavor::Sata, "q4m1", "", 0x0020, std::nullopt, false, 7},
        {Flavor::Sata, "q4m2", "", 0x0020, std::nullopt, false, 1},
        {Flavor::Sata, "XXXX", "", 0x0060, std::nullopt, false, 14},
        {Flavor::Sata, "XXXX", "", 0x0000, chip15, false, 15},
        {Flavor::Sata, "XXXX", "", 0x0000, other, false, 0},
        {Flavor::Sata, "XXXX", "", std::nullopt, chip15, false, 0},
        {Flavor::Sata, "q4m4", "q4m4C3 1", 0x0020, std::nullopt, true, 0},
        {Flavor::Usb, "q4m6", "", std::nullopt, std::nullopt, false, 10},
        {Flavor::Usb, "R9VX", "", std::nullopt, std::nullopt, false, 10},
        {Flavor::Usb, "XXXX", "", std::nullopt, std::nullopt, false, 10},  // all 40 INQUIRY bytes
    };
    for (const auto& c : cases) {
        // Rows differ only in their data, so the trace names the code text, revision and flavor of
        // any failing row.
        SCOPED_TRACE(std::string(c.code_text) + " " + c.revision + (c.flavor == Flavor::Sata ? " SATA" : " USB"));
        std::vector<Fault> faults;
        // The fault goes into the vector before the Rig is built, because the rig takes its faults
        // at construction.
        if (c.refuse_inquiry) {
            Fault refuse;
            refuse.kind = FaultKind::InquiryRefused;
            faults.push_back(refuse);
        }
        Rig rig(c.flavor, faults);
        rig.config.code_text = c.code_text;
        rig.config.revision = c.revision;
        rig.config.status_word = c.status;
        rig.config.version_reply = c.version;
        // make_drive comes after every config field is set, the order both tests keep, so the
        // drive answers with this row's values.
        rig.make_drive();
        EXPECT_EQ(device::IdentifyBridge(rig.transport, rig.path, rig.trace), c.expected);
    }
}

TEST(EmulatedBridge, ADiskOfAnotherMakerIsNotOurs) {
    for (Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        Rig rig(flavor);
        // A foreign drive with a blank code text, a 36-byte INQUIRY and no status word must give
        // type 0 in both flavors.
        rig.config.ours = false;
        rig.config.code_text = "    ";
        rig.config.inquiry_length = 36;
        rig.config.status_word.reset();
        rig.make_drive();
        EXPECT_EQ(device::IdentifyBridge(rig.transport, rig.path, rig.trace), 0);
        std::array<std::uint8_t, 1> reg{};
        // The one-byte bridge register read must fail on such a drive as well.
        EXPECT_FALSE(device::ReadBridgeRegister(rig.transport, rig.path, 0x720F, reg));
    }
}

}  // namespace
}  // namespace stampline::sim::test
