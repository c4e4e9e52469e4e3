// The "Serial Number Information" dialog's rules: layouts, the key filter and length
// limits of the three short fields, the composed text, OK and Cancel.
#include <gtest/gtest.h>

#include "settings/serial_number_dialog.h"

namespace stampline::settings {
namespace {

// Only 1 and 2 choose a layout with boxes; 3, -1 and 7 all fall to the bare layout, which shows
// neither the work order box nor the short boxes.
TEST(SerialNumberDialog, LayoutFollowsShowTitle) {
    EXPECT_EQ(SerialDialogModel::LayoutFor(1), SerialDialogModel::Layout::WorkOrder);
    EXPECT_EQ(SerialDialogModel::LayoutFor(2), SerialDialogModel::Layout::ThreeFields);
    EXPECT_EQ(SerialDialogModel::LayoutFor(3), SerialDialogModel::Layout::AutoIncreaseOnly);
    EXPECT_EQ(SerialDialogModel::LayoutFor(-1), SerialDialogModel::Layout::AutoIncreaseOnly);
    const SerialDialogModel wo(1), three(2), bare(7);
    EXPECT_TRUE(wo.WorkOrderVisible());
    EXPECT_FALSE(wo.ShortFieldsVisible());
    EXPECT_TRUE(three.ShortFieldsVisible());
    EXPECT_FALSE(three.WorkOrderVisible());
    EXPECT_FALSE(bare.WorkOrderVisible() || bare.ShortFieldsVisible());
}

TEST(SerialNumberDialog, KeyFilterOfTheShortFields) {
    struct Case {
        char key;
        std::optional<char> passed;
    };
    // A returned nullopt means the key is swallowed; letters come back upper-cased, while Enter,
    // backspace and other control keys pass untouched.
    const Case cases[] = {
        {'7', '7'},  {'K', 'K'},  {'k', 'K'},  {'z', 'Z'},          {'\r', '\r'},
        {'\b', '\b'}, {'-', std::nullopt}, {' ', std::nullopt}, {'_', std::nullopt}, {'~', std::nullopt},
        {'\x16', '\x16'},  // a control key (paste) passes; the length limit still cuts
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialDialogModel::AlphaNumKeyPress(c.key), c.passed) << "key " << static_cast<int>(c.key);
}

TEST(SerialNumberDialog, TypingUpperCasesRefusesAndCutsToTheLimits) {
    SerialDialogModel d(2);
    // Worked through: a, b and c are raised, "-" is refused, 1234 fills box 1 to seven characters
    // and x, y, z are dropped; box 2 stops at four.
    for (char k : std::string("ab-c1234xyz")) d.TypeInto(1, k);
    EXPECT_EQ(d.Edit1, "ABC1234");  // "-" refused, cut to 7
    for (char k : std::string("w0123")) d.TypeInto(2, k);
    EXPECT_EQ(d.Edit2, "W012");
    d.TypeInto(2, '\b');
    EXPECT_EQ(d.Edit2, "W01");
    // Text that arrives without keys (pasted) is cut as it changes.
    d.Edit3 = "123456789";
    // Edit1Change trims box 3 here, not only box 1.
    d.Edit1Change();
    EXPECT_EQ(d.Edit3, "1234567");
}

TEST(SerialNumberDialog, ComposedTextAndSeparators) {
    struct Case {
        std::string e1, e2, e3, composed;
    };
    // A dash appears only beside a non-empty middle box, on each side that has a non-empty
    // neighbour, so "ABC" and "12" meet directly when the middle is empty.
    const Case cases[] = {
        {"ABC", "", "12", "ABC12"},
        {"ABC", "W1", "12", "ABC-W1-12"},
        {"ABC", "W1", "", "ABC-W1"},
        {"", "W1", "12", "W1-12"},
        {"", "", "12", "12"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SerialDialogModel d(2);
        d.Edit1 = c.e1;
        d.Edit2 = c.e2;
        d.Edit3 = c.e3;
        EXPECT_EQ(d.ComposedText(), c.composed) << c.e1 << "|" << c.e2 << "|" << c.e3;
    }
    SerialDialogModel wo(1);
    wo.WOEdit = "WO7781";
    wo.SNEdit = "0042";
    EXPECT_EQ(wo.ComposedText(), "WO77810042");
    // Layout 5 is bare, so text left in the work order box is not composed.
    SerialDialogModel bare(5);
    bare.WOEdit = "ignored";
    EXPECT_EQ(bare.ComposedText(), "");
}

TEST(SerialNumberDialog, OkStoresTextAndAutoIncreaseCancelStoresNothing) {
    // The OK result carries the composed text and the auto-increase tick; Cancel returns no value
    // at all.
    SerialDialogModel d(1, false);
    d.WOEdit = "WO1";
    d.SNEdit = "23";
    d.SNChkBx = true;
    const auto ok = d.OKBtnClick();
    EXPECT_EQ(ok.Text, "WO123");
    EXPECT_TRUE(ok.AutoIncrease);
    EXPECT_FALSE(d.CancelBtnClick().has_value());
}

}  // namespace
}  // namespace stampline::settings
