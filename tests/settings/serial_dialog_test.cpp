/*
 * Tests the free serial helpers: ComposeSerial joins the work order and serial boxes for layout 1,
 * dashes the three short boxes together for layout 2 and gives nothing for layout 3, beside the
 * key filter, the per-box cut and the layout lookup.
 */
#include "settings/serial_dialog.h"

#include <gtest/gtest.h>

namespace stampline::settings {
namespace {

TEST(SerialDialog, ComposesTheNumberOfEachLayout) {
    struct Case {
        int show_title;
        SerialDialogFields fields;
        const char* composed;
    };
    // An empty middle box drops both dashes, so "ABC" and "12" meet directly; an empty outer box
    // drops only its own dash.
    const Case cases[] = {
        {1, {"WO12", "SN34", {}}, "WO12SN34"},
        {2, {"", "", {"ABC", "", "12"}}, "ABC12"},        // no separator beside an empty middle box
        {2, {"", "", {"ABC", "0001", "12"}}, "ABC-0001-12"},
        {2, {"", "", {"", "0001", "12"}}, "0001-12"},
        {2, {"", "", {"ABC", "0001", ""}}, "ABC-0001"},
        {3, {"WO", "SN", {"A", "B", "C"}}, ""},          // only "Auto Increase"
    };
    for (const auto& c : cases) EXPECT_EQ(ComposeSerial(c.show_title, c.fields), c.composed) << c.composed;
}

TEST(SerialDialog, KeyFilterAndLengthsOfTheThreeParts) {
    EXPECT_EQ(AlphaNumKeyPress('a'), 'A');
    EXPECT_EQ(AlphaNumKeyPress('Z'), 'Z');
    EXPECT_EQ(AlphaNumKeyPress('7'), '7');
    EXPECT_EQ(AlphaNumKeyPress('\b'), '\b');
    EXPECT_EQ(AlphaNumKeyPress('\r'), '\r');
    EXPECT_FALSE(AlphaNumKeyPress('-'));
    EXPECT_FALSE(AlphaNumKeyPress(' '));
    EXPECT_FALSE(AlphaNumKeyPress(static_cast<char>(0xE9)));
    // Box 0 is cut to seven characters and box 1 to four; text within the limit, as in box 2,
    // comes back unchanged.
    EXPECT_EQ(CutSerialPart(0, "ABCDEFGHI"), "ABCDEFG");
    EXPECT_EQ(CutSerialPart(1, "ABCDEFGHI"), "ABCD");
    EXPECT_EQ(CutSerialPart(2, "ABC"), "ABC");
    EXPECT_EQ(SerialDialogLayoutOf(0), SerialDialogLayout::None);
    EXPECT_EQ(SerialDialogLayoutOf(7), SerialDialogLayout::CheckOnly);
}

}  // namespace
}  // namespace stampline::settings
