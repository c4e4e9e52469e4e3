/*
 * Tests MainFormModel, a form's logic without a window. The tests drive its edits, check boxes and
 * combo boxes through TypeKey, SetText, Click, SetChecked and SelectItem, which run the model's
 * key and change handlers. They then read back texts, enabled states and the settings record in
 * form.ini. Messages and input boxes go to a scripted operator, so the tests can supply answers
 * and check every text shown. The Form fixture builds a SATA form over a temporary folder, with
 * image stamps new enough for every option.
 */
#include <gtest/gtest.h>

#include "settings/main_form_model.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace stampline::settings {
namespace {

using stampline::test::ScriptedOperator;

// Also records whether each input box masks what is typed.
class RecordingOperator : public ScriptedOperator {
public:
    // Records the mask flag, then lets the scripted base class answer as usual.
    std::optional<std::string> input_box(std::string_view caption, std::string_view prompt, std::string_view initial,
                                         bool masked) override {
        masked_inputs.push_back(masked);
        return ScriptedOperator::input_box(caption, prompt, initial, masked);
    }
    std::vector<bool> masked_inputs;
};

// The order is SATA, USB, test image and SATA test stamps, then the wide-bank marker. The test
// image stamp 080924 is exactly at the cut-off.
ImageStamps NewImages() { return ImageStamps{"090101", "090202", "080924", "080101", true}; }

class Form : public ::testing::Test {
protected:
    test::TempDir dir;
    RecordingOperator op;
    MainFormModel form{Flavor::Sata, dir.path(), NewImages(), op};

    // Sends each character through the key handler, one keystroke at a time.
    void Type(Edit& edit, std::string_view keys) {
        for (char k : keys) form.TypeKey(edit, k);
    }
};

// Typing into a full box drops the key and puts the caret on the last character. The next key then
// overwrites that character, so 9 is lost but X replaces the 8.
TEST_F(Form, DeviceStringsKeepTheirLimitAndTheCaretRule) {
    Type(form.FirmwareVerEdit, "12345678");
    Type(form.FirmwareVerEdit, "9");
    EXPECT_EQ(form.FirmwareVerEdit.Text, "12345678");
    EXPECT_EQ(form.FirmwareVerEdit.SelStart, 7);
    Type(form.FirmwareVerEdit, "X");
    EXPECT_EQ(form.FirmwareVerEdit.Text, "1234567X");
    EXPECT_EQ(form.FirmwareVerEdit.SelStart, 7);

    const std::string long_text(40, 'M');
    const std::pair<Edit*, std::size_t> limits[] = {{&form.ModelNumEdit, 24},
                                                    {&form.FirmwareVerEdit, 8},
                                                    {&form.SerialNumEdit, 20},
                                                    {&form.ManufStrEdit, 16},
                                                    {&form.ProdStrEdit, 24}};
    for (auto [edit, limit] : limits) {
        // A paste is cut to the box's limit, and the caret lands on the last character kept, as it
        // does for typing.
        form.SetText(*edit, long_text);  // a paste
        EXPECT_EQ(edit->Text, long_text.substr(0, limit)) << edit->Caption;
        EXPECT_EQ(edit->SelStart, static_cast<int>(limit) - 1) << edit->Caption;
    }
}

// Vendor and product IDs are cut to four characters and copied into VID and PID at once, even when
// the text is empty.
TEST_F(Form, UsbIdentityBoxesCutToFourAndGoStraightIntoTheRecord) {
    form.SetText(form.VendorIDEdit, "ABCDEF");
    EXPECT_EQ(form.VendorIDEdit.Text, "ABCD");
    EXPECT_EQ(form.ini.VID, "ABCD");
    form.SetText(form.ProductIDEdit, "12");
    EXPECT_EQ(form.ini.PID, "12");
    form.SetText(form.ProductIDEdit, "");
    EXPECT_EQ(form.ini.PID, "");
}

TEST_F(Form, KeyFilters) {
    struct Case {
        Edit MainFormModel::*edit;
        int sn_decimal;
        const char* keys;
        const char* text;
    };
    // Each case uses a new form so typed text does not pile up. The ID boxes take hex digits only
    // and turn them to upper case, and a backspace deletes a character. The serial box takes
    // digits only when SNDecimal is 1 and drops a hyphen even when SNDecimal is 0. The model box
    // drops a backslash that the manufacturer box keeps.
    const Case cases[] = {
        {&MainFormModel::VendorIDEdit, 0, "a", "A"},
        {&MainFormModel::VendorIDEdit, 0, "g", ""},
        {&MainFormModel::VendorIDEdit, 0, "0fZ9", "0F9"},
        {&MainFormModel::VendorIDEdit, 0, "12\b3", "13"},
        {&MainFormModel::SerialNumEdit, 1, "1A2", "12"},
        {&MainFormModel::SerialNumEdit, 0, "1A2", "1A2"},
        {&MainFormModel::SerialNumEdit, 0, "1-2", "12"},
        {&MainFormModel::ModelNumEdit, 0, "a\\b c", "ab c"},
        {&MainFormModel::ManufStrEdit, 0, "a\\b", "a\\b"},
    };
    for (const auto& c : cases) {
        RecordingOperator fresh_op;
        MainFormModel fresh(Flavor::Sata, dir.path(), NewImages(), fresh_op);
        fresh.ini.SNDecimal = c.sn_decimal;
        for (const char* k = c.keys; *k; ++k) fresh.TypeKey(fresh.*c.edit, *k);
        EXPECT_EQ((fresh.*c.edit).Text, c.text) << c.keys;
    }
    // Codes 128-255 count as control codes and pass every filter.
    EXPECT_EQ(form.StringAEditKeyPress(static_cast<char>(0xE9)), static_cast<char>(0xE9));
    form.ini.SNDecimal = 1;
    EXPECT_EQ(form.SerialNumEditKeyPress(static_cast<char>(0xC4)), static_cast<char>(0xC4));
}

// With FAT32 chosen, a longer label is cut to 11 characters and a message is shown each time. With
// no type chosen the long label stays until FAT32 is picked.
TEST_F(Form, VolumeLabelIsCutToElevenForFat32) {
    form.SetText(form.VolumeLabeledEdit, "ABCDEFGHIJKL");
    EXPECT_EQ(form.VolumeLabeledEdit.Text, "ABCDEFGHIJK");
    ASSERT_EQ(op.shown.size(), 1u);
    EXPECT_EQ(op.shown[0].text, "FAT32 only support Volume label 11 characters!");
    EXPECT_EQ(op.shown[0].caption, "Message");

    form.FmtTypeComboBox.ItemIndex = -1;  // no file-system type selected
    form.SetText(form.VolumeLabeledEdit, "ABCDEFGHIJKLMN");
    EXPECT_EQ(form.VolumeLabeledEdit.Text, "ABCDEFGHIJKLMN");
    form.SelectItem(form.FmtTypeComboBox, 0);  // choosing FAT32 applies the rule
    EXPECT_EQ(form.VolumeLabeledEdit.Text, "ABCDEFGHIJK");
    EXPECT_EQ(op.shown.size(), 2u);
}

TEST_F(Form, EnableRules) {
    // Format enables the label and type boxes. Pre-format ticks and disables Download and runs
    // Download's own rule. Clearing Pre-format enables Download again and keeps its tick.
    form.Click(form.FormatChkBox);
    EXPECT_TRUE(form.VolumeLabeledEdit.Enabled && form.FmtTypeComboBox.Enabled);
    form.Click(form.FormatChkBox);
    EXPECT_FALSE(form.VolumeLabeledEdit.Enabled || form.FmtTypeComboBox.Enabled);

    form.Click(form.PreFormatChkBox);
    EXPECT_TRUE(form.DownloadChkBox.Checked);
    EXPECT_FALSE(form.DownloadChkBox.Enabled);
    EXPECT_TRUE(form.SataBinChk.Enabled && form.UsbBinChk.Enabled);  // its own rule ran
    form.Click(form.DownloadChkBox);  // disabled: the operator cannot clear it
    EXPECT_TRUE(form.DownloadChkBox.Checked);
    form.Click(form.PreFormatChkBox);
    EXPECT_TRUE(form.DownloadChkBox.Checked);
    EXPECT_TRUE(form.DownloadChkBox.Enabled);

    form.SetChecked(form.SataBinChk, true);
    form.Click(form.DownloadChkBox);  // cleared: the bin boxes are disabled but keep their ticks
    EXPECT_FALSE(form.SataBinChk.Enabled || form.UsbBinChk.Enabled);
    EXPECT_TRUE(form.SataBinChk.Checked);

    // SelectRdAction picks one action box. RebuildCloseChk is enabled with ClaimNewChk and
    // disabled again when PutDefTabChk is picked.
    EXPECT_FALSE(form.RebuildCloseChk.Enabled);
    form.SelectRdAction(form.ClaimNewChk);
    EXPECT_TRUE(form.RebuildCloseChk.Enabled);
    EXPECT_FALSE(form.GetDefTabChk.Checked);
    form.SelectRdAction(form.PutDefTabChk);
    EXPECT_FALSE(form.RebuildCloseChk.Enabled);
}

// Setting a box to the value it already has runs no handler, so the enabled state set by hand
// survives.
TEST_F(Form, AnUnchangedBoxRunsNothing) {
    form.VolumeLabeledEdit.Enabled = true;  // as left by something else
    form.SetChecked(form.FormatChkBox, false);
    EXPECT_TRUE(form.VolumeLabeledEdit.Enabled);
}

TEST(FormBinFile, TextAndDeviceStringEnables) {
    struct Case {
        const char* sata_stamp;
        const char* usb_stamp;
        bool sata, usb;
        const char* text;
        bool firmware, usb_strings, serial;
    };
    // BinFileEdit names each ticked image with its stamp, but only when every ticked image has a
    // stamp. The firmware box follows the SATA tick and the four USB strings follow the USB tick.
    // In these cases the model, serial and increment boxes are enabled only when BinFileEdit has
    // text.
    const Case cases[] = {
        {"090101", "090202", true, true, "SYS_S.bin (090101)  /  SYS_U.bin (090202)", true, true, true},
        {"090101", "090202", true, false, "SYS_S.bin (090101)", true, false, true},
        {"090101", "090202", false, true, "SYS_U.bin (090202)", false, true, true},
        {"", "090202", true, false, "", true, false, false},  // "SYS_S.bin" missing
        {"090101", "", false, true, "", false, true, false},
        {"090101", "090202", false, false, "", false, false, false},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        ScriptedOperator op;
        MainFormModel form(Flavor::Sata, dir.path(), ImageStamps{c.sata_stamp, c.usb_stamp, "", "", false}, op);
        form.SetChecked(form.SataBinChk, c.sata);
        form.SetChecked(form.UsbBinChk, c.usb);
        form.BinFileChkClick();
        EXPECT_EQ(form.BinFileEdit.Text, c.text);
        EXPECT_EQ(form.FirmwareVerEdit.Enabled, c.firmware) << c.text;
        for (const Edit* e : {&form.VendorIDEdit, &form.ProductIDEdit, &form.ManufStrEdit, &form.ProdStrEdit})
            EXPECT_EQ(e->Enabled, c.usb_strings) << c.text;
        EXPECT_EQ(form.ModelNumEdit.Enabled, c.serial) << c.text;
        EXPECT_EQ(form.SerialNumEdit.Enabled, c.serial) << c.text;
        EXPECT_EQ(form.SNIncChk.Enabled, c.serial) << c.text;
    }
}

TEST_F(Form, ProductionLock) {
    // Checks every page and the save button against one enabled state.
    auto all_pages = [&](bool enabled) {
        for (const auto& p : form.Pages)
            if (p.Enabled != enabled) return false;
        return form.INISaveBtn.Enabled == enabled;
    };
    form.RDCheckClick();  // MPVersion 0: the lock never applies
    EXPECT_TRUE(all_pages(true));
    EXPECT_TRUE(op.shown.empty());

    // With MPVersion 1, the end of start-up locks every page and the save button, while the load
    // button stays enabled.
    form.ini.MPVersion = 1;
    form.RDCheckClick();  // end of start-up
    EXPECT_TRUE(all_pages(false));
    EXPECT_TRUE(form.INILoadBtn.Enabled);

    // Answers for three clicks: a wrong password, Cancel, then the accepted one. Only the last
    // click ticks RDCheck and unlocks the pages, and every prompt masks what is typed.
    op.inputs = {std::string("wrong"), std::nullopt, std::string("vexdorp")};
    form.Click(form.RDCheck);
    EXPECT_FALSE(form.RDCheck.Checked);
    EXPECT_TRUE(all_pages(false));
    form.Click(form.RDCheck);  // Cancel
    EXPECT_FALSE(form.RDCheck.Checked);
    EXPECT_TRUE(all_pages(false));
    form.Click(form.RDCheck);
    EXPECT_TRUE(form.RDCheck.Checked);
    EXPECT_TRUE(all_pages(true));
    EXPECT_EQ(op.masked_inputs, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(op.shown.back().caption, "Please Input the Password");
    EXPECT_EQ(op.shown.back().text, "Password");

    // Clicking the ticked box again locks the pages again.
    form.Click(form.RDCheck);
    EXPECT_TRUE(all_pages(false));

    // After LockPassword is replaced, the password accepted earlier is refused and only the new
    // text unlocks.
    form.LockPassword = settings::LockPassword::FromPlainText("other");  // the station's own setting
    op.inputs = {std::string("vexdorp"), std::string("other")};
    form.Click(form.RDCheck);
    EXPECT_TRUE(all_pages(false));
    form.Click(form.RDCheck);
    EXPECT_TRUE(all_pages(true));
}

TEST(FormAutoDetect, ShownOnlyForNewTestImages) {
    test::TempDir dir;
    // The auto-detect button and Shape1 are shown only when the test image stamp reaches 080924.
    for (auto [stamp, shown] : {std::pair{"", false}, std::pair{"080923", false}, std::pair{"080924", true}}) {
        ScriptedOperator op;
        MainFormModel form(Flavor::Sata, dir.path(), ImageStamps{"", "", stamp, "", false}, op);
        form.RDCheckClick();
        EXPECT_EQ(form.FlashAutoDetectBtn.Visible, shown) << stamp;
        EXPECT_EQ(form.Shape1.Visible, shown) << stamp;
    }
}

TEST_F(Form, FlashBoxes) {
    // Vex has two parts and Qor has one. The record names VX16G08A, so SelectFlashFromRecord picks
    // Vex and its second part. FlashInfoEdit then shows the code name, the TypeCode as four hex
    // digits, the channel and the bank.
    test::write_file(dir / "flash.ini",
                     "[Vendor]\nName0=Vex\nName1=Qor\n"
                     "[Vex]\nName0=VXG x K9WBG08U1M 0x2A89 2 32 0 0 1 2 3 4 5 0\n"
                     "Name1=VXL x VX16G08A 0x2081 1 16 0 0 1 2 3 4 5 0\n"
                     "[Qor]\nName0=Q27 x QR27T08B 0x34 1 8 0 0 1 2 3 4 5 0\n");
    ASSERT_TRUE(LoadFlashList(dir / "flash.ini", form.flash));
    form.ini.FlashName = "VX16G08A";
    form.ini.Channel = 6;
    form.ini.Bank = 8;
    form.SelectFlashFromRecord();
    form.FlashInfoChange();
    EXPECT_EQ(form.FlashCodeCmBx.Items,
              (std::vector<std::string>{"VXG  /  K9WBG08U1M (x2)", "VXL  /  VX16G08A (x1)"}));
    EXPECT_EQ(form.FlashInfoEdit.Text, "Flash: VXL(0x2081), Channel: 6, Bank: 8");
    EXPECT_EQ(form.GDPInfoEdit.Text, "GDP (080924) / SataTest (080101)");

    // Choosing Qor refills the part list and selects its first part. Channel index 0 is 2, the
    // first channel the new images offer. SelectedPart counts across all vendors, so Qor's first
    // part is 2.
    form.SelectItem(form.FlashVendorCmbx, 1);
    EXPECT_EQ(form.FlashCodeCmBx.Items, std::vector<std::string>{"Q27  /  QR27T08B (x1)"});
    EXPECT_EQ(form.FlashCodeCmBx.ItemIndex, 0);
    EXPECT_EQ(form.FlashInfoEdit.Text, "Flash: Q27(0x0034), Channel: 6, Bank: 8");
    form.SelectItem(form.FlashChanCmBx, 0);
    EXPECT_EQ(form.FlashInfoEdit.Text, "Flash: Q27(0x0034), Channel: 2, Bank: 8");
    EXPECT_EQ(form.SelectedPart(), 2);

    // The operator typed into the vendor box: no selection, no parts, the record's part kept.
    form.SelectItem(form.FlashVendorCmbx, -1);
    EXPECT_EQ(op.texts().back(), "Please select a valid Flash Vendor!");
    EXPECT_TRUE(form.FlashCodeCmBx.Items.empty());
    // The boxes are copied back into the record. With no part selected the old FlashName stays,
    // while Channel takes the 2 from its box.
    CollectSettings(form);
    EXPECT_EQ(form.ini.FlashName, "VX16G08A");
    EXPECT_EQ(form.ini.Channel, 2);
}

TEST_F(Form, FirstShowingTakesTheSerialDialog) {
    form.ini.SerialNum = "VT_0123456789";
    form.SetChecked(form.SataBinChk, true);
    form.SetChecked(form.DownloadChkBox, true);
    // A non-empty serial from the dialog replaces the record's serial, and its flag turns on
    // auto-increment. BinFileEdit is also refreshed from the ticks set before. An empty serial
    // with the flag clear keeps the serial and clears the increment box.
    form.FormShow(SerialDialogResult{"WO1234SN0001", true});
    EXPECT_EQ(form.ini.SerialNum, "WO1234SN0001");
    EXPECT_EQ(form.ini.SNAutoInc, 1);
    EXPECT_EQ(form.SerialNumEdit.Text, "WO1234SN0001");
    EXPECT_TRUE(form.SNIncChk.Checked);
    EXPECT_EQ(form.BinFileEdit.Text, "SYS_S.bin (090101)");

    form.FormShow(SerialDialogResult{"", false});
    EXPECT_EQ(form.ini.SerialNum, "WO1234SN0001");
    EXPECT_FALSE(form.SNIncChk.Checked);
}

TEST(FormUsb, SataTestBoxDisabledAndClearedFromTheStart) {
    test::TempDir dir;
    ScriptedOperator op;
    // On the USB form the SATA test box starts disabled and clear, and a click does not tick it.
    MainFormModel form(Flavor::Usb, dir.path(), {}, op);
    EXPECT_FALSE(form.Fun3ChkBox.Enabled);
    form.Click(form.Fun3ChkBox);
    EXPECT_FALSE(form.Fun3ChkBox.Checked);
}

}  // namespace
}  // namespace stampline::settings
