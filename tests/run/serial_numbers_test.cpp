/*
 * Tests the serial-number rules: how a number advances with carries in hex or decimal, how short
 * numbers are padded, how SerialHandOut gives each drive of a run a number, and how SnReuseList
 * keeps the numbers of drives whose download failed so the next run hands them out first. A run
 * builds a SerialHandOut from the current number, the rules and the shared list, and asks it for
 * one number per drive. It then feeds the run's records to the list, and the next run starts from
 * current_after_run.
 */
#include "run/serial_numbers.h"

#include <gtest/gtest.h>

namespace stampline::run {
namespace {

struct AdvanceCase {
    const char* before;
    bool decimal;
    const char* after;
};

TEST(AdvanceSerial, FollowsTheCarryRules) {
    // Only the last character is incremented, and a carry moves left past 9 or F, turning it to 0.
    // A character that is not a digit in the current mode becomes 0 and stops the carry, as the
    // dash in the long number and the Z do. A number made entirely of 9s or Fs wraps to zeros.
    const AdvanceCase cases[] = {
        {"VT_0123456789", false, "VT_012345678A"},
        {"VT_0123456789", true, "VT_0123456790"},
        {"00000000000F", false, "000000000010"},
        {"WWWWWWW-WWWW-FFFFFFF", false, "WWWWWWW-WWWW00000000"},
        {"12345678ABCF", false, "12345678ABD0"},
        {"000000000999", true, "000000001000"},
        {"FFFF", false, "0000"},
        {"9999", true, "0000"},
        {"abcf", false, "abD0"},   // only visited characters are upper-cased
        {"12e", false, "12F"},
        {"1A9", true, "100"},      // a letter in decimal mode becomes 0 and stops the carry
        {"12Z", false, "120"},
        {"0012\nrest", false, "0013\nrest"},  // the number ends at the line feed
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string text = c.before;
        AdvanceSerial(text, c.decimal);
        EXPECT_EQ(text, c.after) << c.before << (c.decimal ? " decimal" : " hex");
    }
}

TEST(PadSerial, PadsShortNumbersToTwelve) {
    // Numbers shorter than twelve characters get leading zeros; longer ones pass unchanged.
    EXPECT_EQ(PadSerial("1234"), "000000001234");
    EXPECT_EQ(PadSerial("VT_0123456789"), "VT_0123456789");
    EXPECT_EQ(PadSerial(""), "000000000000");
}

// Asks for one number per drive, as a run does for each slot.
std::vector<std::string> HandOut(SerialHandOut& h, int drives) {
    std::vector<std::string> out;
    for (int i = 0; i < drives; ++i) out.push_back(h.NextForSlot());
    return out;
}

TEST(SerialHandOut, AdvancesPerDriveInHexAndDecimal) {
    SnReuseList list;
    SerialHandOut hex(PadSerial("1234"), {.auto_increase = true, .download = true}, list);
    // The first drive gets the start number itself, and current_after_run is the next unused one:
    // 1234, 1235 and 1236, then 1237.
    EXPECT_EQ(HandOut(hex, 3), (std::vector<std::string>{"000000001234", "000000001235", "000000001236"}));
    EXPECT_EQ(hex.current_after_run(), "000000001237");

    SerialHandOut dec("000000000999", {.auto_increase = true, .decimal = true, .download = true}, list);
    // In decimal mode 999 carries to 1000.
    EXPECT_EQ(HandOut(dec, 3), (std::vector<std::string>{"000000000999", "000000001000", "000000001001"}));
    EXPECT_EQ(dec.current_after_run(), "000000001002");
}

TEST(SerialHandOut, KeepsTheNumberWithoutAutoIncreaseDownloadOrInRebuild) {
    // Each of these three cases keeps one number for every drive: auto increase off, download off,
    // or a rebuild run.
    const SerialRules rules[] = {{.auto_increase = false, .download = true},
                                 {.auto_increase = true, .download = false},
                                 {.auto_increase = true, .download = true, .rebuild = true}};
    for (const auto& r : rules) {
        SnReuseList list;
        SerialHandOut h("000000000010", r, list);
        EXPECT_EQ(HandOut(h, 2), (std::vector<std::string>{"000000000010", "000000000010"}));
        EXPECT_EQ(h.current_after_run(), "000000000010");
    }
}

// Builds a run in which the drives in the given slots failed the download and all others passed
// it; a download failure is what puts a number on the reuse list.
PortRecords RunOf(const std::vector<std::string>& serials, const std::vector<int>& failed_download_slots) {
    PortRecords records{};
    for (std::size_t i = 0; i < serials.size(); ++i) {
        records[i].Present = records[i].Identified = 1;
        records[i].SerialNumber = serials[i];
        records[i].DownloadStatus = StepStatus::Pass;
    }
    for (int s : failed_download_slots) records[static_cast<std::size_t>(s)].DownloadStatus = StepStatus::Fail;
    return records;
}

TEST(SerialHandOut, ReusesFailedDownloadNumbersWithoutDuplicates) {
    SnReuseList list;
    const SerialRules rules{.auto_increase = true, .reuse = true, .download = true};
    // Run 1: four drives, those in slots 2 and 4 fail at the download.
    SerialHandOut first("000000000100", rules, list);
    const auto run1 = HandOut(first, 4);
    EXPECT_EQ(run1, (std::vector<std::string>{"000000000100", "000000000101", "000000000102", "000000000103"}));
    // Slots 1 and 3 are zero-based, so 101 and 103 are listed.
    list.update_after_run(RunOf(run1, {1, 3}));
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"000000000101", "000000000103"}));

    // Run 2: the reused numbers first, as they were, then fresh numbering from 104.
    SerialHandOut second(first.current_after_run(), rules, list);
    const auto run2 = HandOut(second, 4);
    // Run 2 hands out 101 and 103 from the list, then continues at 104, the number after run 1's
    // last fresh one. Reused numbers do not advance the current number, so it ends at 106.
    EXPECT_EQ(run2, (std::vector<std::string>{"000000000101", "000000000103", "000000000104", "000000000105"}));
    EXPECT_EQ(second.current_after_run(), "000000000106");
    list.update_after_run(RunOf(run2, {}));
    // Numbers that were handed out and then passed leave the list.
    EXPECT_TRUE(list.entries().empty());
}

TEST(SerialHandOut, RunShorterThanTheListKeepsTheRestAndTheFreshNumber) {
    SnReuseList list;
    const SerialRules rules{.auto_increase = true, .reuse = true, .download = true};
    SerialHandOut first("000000000001", rules, list);
    const auto run1 = HandOut(first, 3);
    list.update_after_run(RunOf(run1, {0, 1, 2}));

    SerialHandOut second(first.current_after_run(), rules, list);
    // Only 001 is taken, and it comes from the list, so current_after_run stays at 004.
    EXPECT_EQ(HandOut(second, 1), (std::vector<std::string>{"000000000001"}));
    EXPECT_EQ(second.current_after_run(), "000000000004");
    // The one drive failed again: its number first, then the two never handed out.
    list.update_after_run(RunOf({"000000000001"}, {0}));
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"000000000001", "000000000002", "000000000003"}));
    // The read position is reset, so the next run starts from the first entry.
    EXPECT_EQ(list.read_index(), 0u);
}

// Twelve failures fill the list. After one is taken, the next run's two failures go first,
// followed by the eleven entries never handed out, SN1 to SN11. The list is cut to twelve, so SN11
// is dropped.
TEST(SnReuseList, KeepsAtMostTwelveEntriesInSlotOrder) {
    SnReuseList list;
    std::vector<std::string> serials;
    for (int i = 0; i < 12; ++i) serials.push_back("SN" + std::to_string(i));
    std::vector<int> all;
    for (int i = 0; i < 12; ++i) all.push_back(i);
    list.update_after_run(RunOf(serials, all));
    list.take();  // one handed out
    auto next = RunOf({"X0", "X1"}, {0, 1});
    list.update_after_run(next);
    ASSERT_EQ(list.entries().size(), 12u);
    EXPECT_EQ(list.entries()[0], "X0");
    EXPECT_EQ(list.entries()[1], "X1");
    EXPECT_EQ(list.entries()[2], "SN1");
    EXPECT_EQ(list.entries()[11], "SN10");
}

}  // namespace
}  // namespace stampline::run
