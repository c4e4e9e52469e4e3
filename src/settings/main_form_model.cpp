/*
 * Implements the settings window as plain state. The constructor leaves the controls as they stand
 * before the first load. Operator changes go through SetChecked, SetText, TypeKey and SelectItem,
 * which find the changed control's rule by its address. Rules cascade through those same calls;
 * for example, checking Pre-Format checks Download, which enables the bin boxes and rebuilds the
 * bin summary. The flash boxes are filled from the flash tables and the settings record. A load
 * works on a copy of the whole model and is taken over only on success.
 */
#include "settings/main_form_model.h"

#include <algorithm>
#include <cstdio>

#include "settings/ini_file.h"

namespace stampline::settings {

namespace {

// Out-of-range positions become -1, meaning no selection; with three items, position 3 gives -1.
int ClampPosition(const ComboBox& box, int position) {
    return (position >= 0 && position < static_cast<int>(box.Items.size())) ? position : -1;
}

// Linear search for the first equal value; -1 when absent.
template <class Values>
int IndexOf(const Values& values, std::int32_t value) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] == value) return static_cast<int>(i);
    return -1;
}

// Keeps SelStart within [0, size], so TypeKey's insert and erase stay inside the string.
void ClampCaret(Edit& edit) {
    if (edit.SelStart > static_cast<int>(edit.Text.size())) edit.SelStart = static_cast<int>(edit.Text.size());
    if (edit.SelStart < 0) edit.SelStart = 0;
}

}  // namespace

// Only the file name's own extension counts: "table" becomes "table.txt", while "a.ini" stays as
// it is.
std::string WithDefaultExtension(const std::string& chosen, const char* extension) {
    if (std::filesystem::path(chosen).extension().empty()) return chosen + extension;
    return chosen;
}

std::string ComboBox::Text() const {
    if (ItemIndex < 0 || ItemIndex >= static_cast<int>(Items.size())) return {};
    return Items[static_cast<std::size_t>(ItemIndex)];
}

// Unknown tags fall back to 24.
int DeviceStringLimit(int tag) {
    switch (tag) {
        case 0: return 24;
        case 1: return 8;
        case 2: return 20;
        case 3: return 16;
        case 4: return 24;
        default: return 24;
    }
}

MainFormModel::MainFormModel(Flavor flavor_, std::filesystem::path home_, ImageStamps stamps_, Operator& op_)
    : flavor(flavor_),
      home(std::move(home_)),
      op(op_),
      stamps(std::move(stamps_)),
      channel_choices(ChannelChoices(stamps)),
      bank_choices(BankChoices(stamps)) {
    SettingsFile = home / kSettingsFileName;

    ConnectionChkCmbox.Items = {"Don't Care", "1", "2", "3", "4", "5", "6"};
    ConnectionChkCmbox.ItemIndex = 0;
    FmtTypeComboBox.Items = {"FAT32"};
    FmtTypeComboBox.ItemIndex = 0;
    // Box positions equal positions in channel_choices and bank_choices; FlashInfoChange and
    // SelectFlashFromRecord index one by the other.
    for (auto v : channel_choices) FlashChanCmBx.Items.push_back(std::to_string(v));
    for (auto v : bank_choices) FlashBankCmBx.Items.push_back(std::to_string(v));
    // Positions here pair with DriveCurrentCodes, which SelectFlashFromRecord searches to pick the
    // position.
    for (const char* item : DriveCurrentItems) DrvCurrentCmBx.Items.emplace_back(item);
    for (const char* item : CapacityItems) CapacityCmBx.Items.emplace_back(item);
    CapacityCmBx.ItemIndex = 0;

    ModelNumEdit.Tag = 0;
    FirmwareVerEdit.Tag = 1;
    SerialNumEdit.Tag = 2;
    ManufStrEdit.Tag = 3;
    ProdStrEdit.Tag = 4;
    // For these two edits the tag is not a length limit: VendorIDEditChange uses 0 to write VID
    // and 1 to write PID.
    VendorIDEdit.Tag = 0;
    ProductIDEdit.Tag = 1;

    INIFileEdit.ReadOnly = true;
    FlashInfoEdit.ReadOnly = true;
    BinFileEdit.ReadOnly = true;
    GDPInfoEdit.ReadOnly = true;
    ProdModalPanel.Visible = false;
    RDCheck.Visible = false;
    SaveDTabChk.Visible = false;
    SaveDTabChk.Enabled = false;
    GroupBox7.Visible = false;
    BnKeyFile.Visible = false;
    LeEncryption.Visible = false;

    // The number and feature boxes of the "F/W Setting" page sit on disabled panels: their
    // values come from the settings file only.
    for (Edit* e : {&DefBlkRatioEdit, &ResBlkRatioEdit, &Bch8RdErrThldEdit, &Bch15RdErrThldEdit,
                    &Bch8EccErrCpyThldEdit, &Bch15EccErrCpyThldEdit, &WearLevFreqEdit})
        e->Enabled = false;
    for (CheckBox* c : {&SMARTChk, &SecurityChk, &SlumberChk, &InterleaveChk, &ScrambleChk, &RemapChk, &ParalMemChk,
                        &SecurityEraseChk})
        c->Enabled = false;

    GetDefTabChk.Checked = true;
    RebuildCloseChk.Enabled = false;

    if (flavor == Flavor::Usb) {
        Fun3ChkBox.Enabled = false;
        Fun3ChkBox.Checked = false;
    }
}

// ---- operator changes ----

void MainFormModel::SetChecked(CheckBox& box, bool checked) {
    // An unchanged state runs no rule, which also ends the re-entry when a rule unchecks its own
    // box.
    if (box.Checked == checked) return;
    box.Checked = checked;
    RunCheckRule(box);
}

void MainFormModel::SetText(Edit& edit, std::string text) {
    if (edit.Text == text) return;
    edit.Text = std::move(text);
    edit.SelStart = static_cast<int>(edit.Text.size());
    RunEditRule(edit);
}

void MainFormModel::TypeKey(Edit& edit, char key) {
    // Keys typed into disabled or read-only edits are dropped before filtering.
    if (!edit.Enabled || edit.ReadOnly) return;
    const auto filtered = FilterFor(edit, key);
    if (!filtered) return;
    const char c = *filtered;
    ClampCaret(edit);
    const std::string before = edit.Text;
    const auto at = static_cast<std::size_t>(edit.SelStart);
    // Backspace deletes the character before the caret; at position 0 it does nothing.
    if (c == '\b') {
        if (at > 0) {
            edit.Text.erase(at - 1, 1);
            edit.SelStart -= 1;
        }
    } else if (static_cast<unsigned char>(c) >= 32) {
        edit.Text.insert(at, 1, c);
        edit.SelStart += 1;
    }
    if (edit.Text != before) RunEditRule(edit);
}

// A disabled box takes no selection. An out-of-range index clears the selection, and that is a
// change when something was selected.
void MainFormModel::SelectItem(ComboBox& box, int index) {
    if (!box.Enabled) return;
    index = ClampPosition(box, index);
    if (box.ItemIndex == index) return;
    box.ItemIndex = index;
    RunComboRule(box);
}

// The three boxes are set directly, so only RDPageClick runs, once. Picking the action already
// checked does nothing.
void MainFormModel::SelectRdAction(CheckBox& action) {
    if (action.Checked) return;
    for (CheckBox* c : {&GetDefTabChk, &PutDefTabChk, &ClaimNewChk}) c->Checked = c == &action;
    RDPageClick();
}

// Boxes not listed here, such as SNIncChk, change without running any rule.
void MainFormModel::RunCheckRule(CheckBox& box) {
    if (&box == &FormatChkBox) FormatChkBoxClick();
    else if (&box == &PreFormatChkBox) PreFormatChkBoxClick();
    else if (&box == &DownloadChkBox) DownloadChkBoxClick();
    else if (&box == &SataBinChk || &box == &UsbBinChk) BinFileChkClick();
    else if (&box == &GetDefTabChk || &box == &PutDefTabChk || &box == &ClaimNewChk) RDPageClick();
    else if (&box == &RDCheck) RDCheckClick();
}

void MainFormModel::RunEditRule(Edit& edit) {
    if (&edit == &ModelNumEdit || &edit == &FirmwareVerEdit || &edit == &SerialNumEdit || &edit == &ManufStrEdit ||
        &edit == &ProdStrEdit)
        StringEditChange(edit);
    else if (&edit == &VendorIDEdit || &edit == &ProductIDEdit)
        VendorIDEditChange(edit);
    else if (&edit == &VolumeLabeledEdit)
        FFsFmtChange();
}

void MainFormModel::RunComboRule(ComboBox& box) {
    if (&box == &FlashVendorCmbx) UpdateFlashList(&FlashVendorCmbx);
    else if (&box == &FlashCodeCmBx || &box == &FlashChanCmBx || &box == &FlashBankCmBx) FlashInfoChange();
    else if (&box == &FmtTypeComboBox) FFsFmtChange();
}

// Edits not listed here accept every key unchanged.
std::optional<char> MainFormModel::FilterFor(const Edit& edit, char key) const {
    if (&edit == &VendorIDEdit || &edit == &ProductIDEdit) return StringAEditKeyPress(key);
    if (&edit == &SerialNumEdit) return SerialNumEditKeyPress(key);
    if (&edit == &ModelNumEdit) return ModelNumEditKeyPress(key);
    return key;
}

// ---- the rules ----

void MainFormModel::StringEditChange(Edit& edit) {
    // For FirmwareVerEdit (tag 1, limit 8), a ninth character cuts the text back to 8 and puts the
    // caret at 7.
    const int limit = DeviceStringLimit(edit.Tag);
    if (static_cast<int>(edit.Text.size()) > limit) {
        edit.Text.resize(static_cast<std::size_t>(limit));
        // Before the last kept character, so further typing keeps replacing it.
        edit.SelStart = limit - 1;
    }
}

// The record's VID or PID follows each edit at once, cut to four characters, without waiting for a
// collect.
void MainFormModel::VendorIDEditChange(Edit& edit) {
    if (!edit.Text.empty() && edit.Text.size() > 4) {
        edit.Text.resize(4);
        ClampCaret(edit);
    }
    if (edit.Tag == 0)
        ini.VID = edit.Text;
    else
        ini.PID = edit.Text;
}

// Key codes compare as signed 8-bit values: codes 128-255 count as below 32.
std::optional<char> MainFormModel::StringAEditKeyPress(char key) const {
    // 13 and 8 are already below 32. Lower-case hex digits are upper-cased, so 'c' becomes 'C'.
    const auto code = static_cast<signed char>(key);
    if (key == 13 || key == 8 || code < 32) return key;
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'F')) return key;
    if (key >= 'a' && key <= 'f') return static_cast<char>(key - 'a' + 'A');
    return std::nullopt;
}

std::optional<char> MainFormModel::SerialNumEditKeyPress(char key) const {
    // With SNDecimal 0 the serial takes hexadecimal digits, upper-cased; otherwise it takes
    // decimal digits only.
    if (ini.SNDecimal == 0) return StringAEditKeyPress(key);
    const auto code = static_cast<signed char>(key);
    if (key == 13 || key == 8 || code < 32 || (key >= '0' && key <= '9')) return key;
    return std::nullopt;
}

std::optional<char> MainFormModel::ModelNumEditKeyPress(char key) const {
    // Only the backslash is refused.
    if (key == '\\') return std::nullopt;
    return key;
}

void MainFormModel::FFsFmtChange() {
    // Runs both when the label changes and when the format type changes. The label is cut to 11
    // characters and the operator is told.
    if (FmtTypeComboBox.Text() == "FAT32" && VolumeLabeledEdit.Text.size() > 11) {
        VolumeLabeledEdit.Text.resize(11);
        ClampCaret(VolumeLabeledEdit);
        op.message_box(kVolumeLabelMessage, "Message");
    }
}

void MainFormModel::FormatChkBoxClick() {
    VolumeLabeledEdit.Enabled = FormatChkBox.Checked;
    FmtTypeComboBox.Enabled = FormatChkBox.Checked;
}

void MainFormModel::PreFormatChkBoxClick() {
    // Pre-Format forces Download on and locks it; SetChecked runs DownloadChkBoxClick only if
    // Download was off. Clearing Pre-Format unlocks Download but leaves it checked.
    if (PreFormatChkBox.Checked) {
        DownloadChkBox.Enabled = false;
        SetChecked(DownloadChkBox, true);
    } else {
        DownloadChkBox.Enabled = true;
    }
}

void MainFormModel::DownloadChkBoxClick() {
    // Disabling the bin boxes keeps their Checked state, so BinFileChkClick still builds the
    // summary from them.
    SataBinChk.Enabled = DownloadChkBox.Checked;
    UsbBinChk.Enabled = DownloadChkBox.Checked;
    BinFileChkClick();
}

void MainFormModel::BinFileChkClick() {
    std::string sata_part;
    std::string usb_part;
    // A checked image with an empty stamp adds nothing. With both parts present the summary reads
    // "<sata file> (<stamp>)  /  <usb file> (<stamp>)".
    if (SataBinChk.Checked && !stamps.SataImageStamp.empty())
        sata_part = std::string(kSataImageFile) + " (" + stamps.SataImageStamp + ")";
    if (UsbBinChk.Checked && !stamps.UsbImageStamp.empty())
        usb_part = std::string(kUsbImageFile) + " (" + stamps.UsbImageStamp + ")";
    if (!sata_part.empty() && !usb_part.empty())
        BinFileEdit.Text = sata_part + "  /  " + usb_part;
    else
        BinFileEdit.Text = sata_part + usb_part;

    FirmwareVerEdit.Enabled = SataBinChk.Checked;
    for (Edit* e : {&VendorIDEdit, &ProductIDEdit, &ManufStrEdit, &ProdStrEdit}) e->Enabled = UsbBinChk.Checked;
    // Model number, serial number and auto-increase are enabled only when the summary names at
    // least one image.
    const bool any = !BinFileEdit.Text.empty();
    ModelNumEdit.Enabled = any;
    SerialNumEdit.Enabled = any;
    SNIncChk.Enabled = any;
}

// "Close AP after Rebuild" is enabled only while the rebuild action is chosen.
void MainFormModel::RDPageClick() { RebuildCloseChk.Enabled = ClaimNewChk.Checked; }

void MainFormModel::GetDefTabBtnClick() {
    // A save dialog; a name without an extension gets ".txt", and the record is set from the box.
    auto chosen = op.save_file("", "Def. Table (*.txt)|*.txt", home.string());
    if (!chosen) return;
    SetText(TableInEdit, WithDefaultExtension(*chosen, ".txt"));
    ini.TableIn = TableInEdit.Text;
}

void MainFormModel::PutDefTabBtnClick() {
    auto chosen = op.open_file("", "Def. Table (*.txt)|*.txt", home.string());
    if (!chosen) return;
    SetText(TableOutEdit, WithDefaultExtension(*chosen, ".txt"));
    ini.TableOut = TableOutEdit.Text;
}

// Touches the five pages only; callers set INISaveBtn themselves.
void MainFormModel::SetPagesEnabled(bool enabled) {
    for (auto& page : Pages) page.Enabled = enabled;
}

// The lock applies only when MPVersion is nonzero. A wrong or cancelled password unchecks RDCheck
// through SetChecked, which re-enters this rule with the box cleared and shuts the pages and "Save
// INI". The auto-detect controls are updated on every call, locked or not.
void MainFormModel::RDCheckClick() {
    if (ini.MPVersion != 0) {
        if (RDCheck.Checked) {
            // The password box masks what is typed.
            const auto answer = op.input_box("Please Input the Password", "Password", "", true);
            if (answer && LockPassword.Matches(*answer)) {
                INISaveBtn.Enabled = true;
                SetPagesEnabled(true);
            } else {
                SetChecked(RDCheck, false);
            }
        } else {
            INISaveBtn.Enabled = false;
            SetPagesEnabled(false);
        }
    }
    const bool detect = StampAtLeast(stamps.TestImageStamp);
    Shape1.Visible = detect;
    FlashAutoDetectBtn.Visible = detect;
}

void MainFormModel::FormShow(const std::optional<SerialDialogResult>& dialog) {
    if (dialog) {
        // Empty dialog text keeps the record's serial; otherwise the text is cut to kSerialNumMax.
        if (!dialog->Text.empty()) ini.SerialNum = dialog->Text.substr(0, kSerialNumMax);
        ini.SNAutoInc = dialog->AutoIncrease ? 1 : 0;
        SetText(SerialNumEdit, ini.SerialNum);
        SetChecked(SNIncChk, dialog->AutoIncrease);
    }
    // Brings the flash summary and the download-dependent states in line with what was loaded.
    FlashInfoChange();
    DownloadChkBoxClick();
}

// ---- flash boxes ----

std::optional<int> MainFormModel::SelectedPart() const {
    return flash.SelectedPart(FlashVendorCmbx.ItemIndex, FlashCodeCmBx.ItemIndex);
}

void MainFormModel::SelectFlashFromRecord() {
    FlashVendorCmbx.Items = flash.VendorNames;
    FlashVendorCmbx.ItemIndex = -1;
    const int part = flash.FindPart(ini.FlashName);
    const int vendor = flash.VendorOfPart(part);
    FlashVendorCmbx.ItemIndex = ClampPosition(FlashVendorCmbx, vendor);
    UpdateFlashList(nullptr);
    // The code position is the part's index relative to its vendor's first part; part 12 with
    // vendor start 10 gives position 2.
    FlashCodeCmBx.ItemIndex = ClampPosition(FlashCodeCmBx, part - flash.VendorStart[static_cast<std::size_t>(vendor)]);
    // A value missing from its list shows position 0; the record keeps it until collected.
    FlashChanCmBx.ItemIndex = ClampPosition(FlashChanCmBx, std::max(IndexOf(channel_choices, ini.Channel), 0));
    FlashBankCmBx.ItemIndex = ClampPosition(FlashBankCmBx, std::max(IndexOf(bank_choices, ini.Bank), 0));
    DrvCurrentCmBx.ItemIndex = ClampPosition(DrvCurrentCmBx, std::max(IndexOf(DriveCurrentCodes, ini.DrvCurrent), 0));
}

// Rebuilds the code list from the parts in the range VendorStart[v] up to VendorStart[v+1],
// bounded by PartCount. A caller-named cause selects the first code; nullptr keeps the previous
// position if it is still in range.
void MainFormModel::UpdateFlashList(const ComboBox* cause) {
    const int remembered = FlashCodeCmBx.ItemIndex;
    FlashCodeCmBx.Items.clear();
    FlashCodeCmBx.ItemIndex = -1;
    const int vendor = FlashVendorCmbx.ItemIndex;
    // An invalid vendor leaves the code list empty and shows a message.
    if (vendor < 0 || vendor >= flash.VendorCount()) {
        op.show_message(kSelectVendorMessage);
    } else {
        const auto v = static_cast<std::size_t>(vendor);
        for (int i = flash.VendorStart[v]; i < flash.VendorStart[v + 1] && i < flash.PartCount(); ++i)
            FlashCodeCmBx.Items.push_back(FlashCodeItem(flash.FlashParts[static_cast<std::size_t>(i)]));
        FlashCodeCmBx.ItemIndex = ClampPosition(FlashCodeCmBx, cause ? 0 : remembered);
    }
    // Only a vendor change refreshes the summary here; SelectFlashFromRecord calls with nullptr.
    if (cause == &FlashVendorCmbx) FlashInfoChange();
}

void MainFormModel::FlashInfoChange() {
    // Without a selection in a flash box (the operator typed into it) the summary shows
    // what the record holds.
    const FlashPart* part = nullptr;
    if (auto selected = SelectedPart()) part = flash.Part(*selected);
    if (!part) part = flash.Part(flash.FindPart(ini.FlashName));
    std::int32_t channel = ini.Channel;
    std::int32_t bank = ini.Bank;
    // An in-range box position wins over the record, so the summary shows the operator's pick
    // before it is collected.
    if (FlashChanCmBx.ItemIndex >= 0 && FlashChanCmBx.ItemIndex < static_cast<int>(channel_choices.size()))
        channel = channel_choices[static_cast<std::size_t>(FlashChanCmBx.ItemIndex)];
    if (FlashBankCmBx.ItemIndex >= 0 && FlashBankCmBx.ItemIndex < static_cast<int>(bank_choices.size()))
        bank = bank_choices[static_cast<std::size_t>(FlashBankCmBx.ItemIndex)];

    char type[16];
    // Without a part the summary shows an empty name and "0x0000"; TypeCode 165 would read
    // "0x00A5".
    std::snprintf(type, sizeof type, "0x%04X", static_cast<unsigned>(part ? part->TypeCode : 0));
    FlashInfoEdit.Text = "Flash: " + (part ? part->CodeName : std::string()) + "(" + type + ")" +
                         ", Channel: " + std::to_string(channel) + ", Bank: " + std::to_string(bank);
    GDPInfoEdit.Text = "GDP (" + stamps.TestImageStamp + ") / SataTest (" + stamps.SataTestStamp + ")";
}

// ---- side panel and key file ----

void MainFormModel::INILoadBtnClick() {
    auto chosen = op.open_file("", "EEPROM INI file(*.ini)|*.ini", home.string());
    if (!chosen) return;
    // LoadIniFrom has already told the operator about any refusal.
    LoadIniFrom(*chosen);  // the outcome is not acted on
}

void MainFormModel::INISaveBtnClick() {
    // Collecting happens before the dialog, so a cancel still leaves the record updated.
    CollectSettings(*this);
    auto chosen = op.save_file("", "EEPROM INI file(*.ini)|*.ini", home.string());
    if (!chosen) return;
    SaveIniAs(*chosen);
}

bool MainFormModel::LoadIniFrom(const std::string& chosen) {
    const auto file = ResolveInHome(home, WithDefaultExtension(chosen, ".ini"));
    const auto refuse = [&](const std::string& why) {
        op.message_box("Load INI refused: " + file.string() + " " + why + ". The settings stay as they were.",
                       "Error");
        return false;
    };
    const IniFile ini_file(file);
    std::string reason;
    const auto text = ini_file.Text(&reason);
    if (!text) return refuse("cannot be read (" + reason + ")");
    bool any_section = false;
    for (const std::string& name : IniSnapshot(*text).Sections())
        for (const char* section : kSettingsSections) any_section = any_section || EqualsNoCase(name, section);
    if (!any_section) return refuse("holds none of the settings sections");

    // OperatorLink makes this copy assignable; a failed load leaves *this untouched.
    MainFormModel loaded = *this;
    loaded.SettingsFile = file;
    bool ok = false;
    bool serial_warning = false;  // told; the rest of the file loaded, as before
    try {
        ok = LoadSettings(loaded, file, &serial_warning);
    } catch (const SettingsLoadError& e) {
        return refuse(std::string("could not be loaded: ") + e.what());
    }
    // A load that failed with a serial warning is still taken over, and the function returns
    // false.
    if (!ok && !serial_warning)
        return refuse(loaded.ini.ExtFlashFile.empty()
                          ? std::string("names no flash list (ExtFlashFile)")
                          : "could not be loaded: its flash list \"" + loaded.ini.ExtFlashFile +
                                "\" is missing or cannot be read");
    *this = std::move(loaded);
    return ok;
}

bool MainFormModel::SaveIniAs(const std::string& chosen) {
    CollectSettings(*this);
    // SettingsFile and the box change before the write, so they name this file even when the save
    // fails.
    SettingsFile = ResolveInHome(home, WithDefaultExtension(chosen, ".ini"));
    // The box names the file that START and the exit write from now on.
    INIFileEdit.Text = SettingsFile.filename().string();
    return SaveSettings(home, SettingsFile.string(), ini, flavor, op);
}

bool MainFormModel::BnKeyFileClick(const RandomSource& random) {
    // Uses the encryption box's text even while the box is hidden.
    return WriteKeyFile(home, LeEncryption.Text, random, op);
}

}  // namespace stampline::settings
