#pragma once
// The main window's settings pages without widgets: every control that the settings load,
// show, collect and the page rules touch, named as in the window, and the rules as
// functions. The GUI binds its widgets to this model; the headless front end and the tests
// drive it directly.
//
// Operator changes go through SetChecked / Click / SetText / TypeKey / SelectItem, which run
// the control's rule only when its state actually changes, exactly as a settings load does.
// Assigning a control's fields directly runs nothing (as setting a list position in a load).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/flavor.h"
#include "platform/operator.h"
#include "settings/lock_password.h"
#include "settings/flash_list.h"
#include "settings/image_stamps.h"
#include "settings/key_file.h"
#include "settings/settings_record.h"

namespace stampline::settings {

struct CheckBox {
    CheckBox() = default;
    CheckBox(std::string caption) : Caption(std::move(caption)) {}  // NOLINT: captions convert
    std::string Caption;
    bool Checked = false;
    bool Enabled = true;
    bool Visible = true;
};

struct Edit {
    Edit() = default;
    Edit(std::string caption) : Caption(std::move(caption)) {}  // NOLINT: captions convert
    std::string Caption;
    std::string Text;
    bool Enabled = true;
    bool Visible = true;
    bool ReadOnly = false;
    int Tag = 0;
    int SelStart = 0;  // caret position
};

struct ComboBox {
    std::vector<std::string> Items;
    int ItemIndex = -1;  // -1: no selection
    bool Enabled = true;
    bool Visible = true;
    // The selected item's text, or empty without a selection.
    std::string Text() const;
};

// Buttons, panels, group boxes, shapes: only their state matters here.
struct Control {
    Control() = default;
    Control(std::string caption) : Caption(std::move(caption)) {}  // NOLINT: captions convert
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
};

struct TabSheet {
    TabSheet() = default;
    TabSheet(std::string caption) : Caption(std::move(caption)) {}  // NOLINT: captions convert
    std::string Caption;
    bool Enabled = true;
};

// Result of the start-up serial-number dialog, when it was closed with OK.
struct SerialDialogResult {
    std::string Text;  // composed serial number; empty keeps the settings' number
    bool AutoIncrease = false;
};

// The window's operator as the model holds it: it passes every call on, and unlike a
// reference it lets a model be assigned (a load is made on a copy and then taken over).
class OperatorLink final : public Operator {
public:
    OperatorLink(Operator& target) : target_(&target) {}  // NOLINT: stands in for the reference
    void show_message(std::string_view text) override { target_->show_message(text); }
    void message_box(std::string_view text, std::string_view caption) override {
        target_->message_box(text, caption);
    }
    bool ask_yes_no(std::string_view text, std::string_view caption) override {
        return target_->ask_yes_no(text, caption);
    }
    std::optional<std::string> input_box(std::string_view caption, std::string_view prompt, std::string_view initial,
                                         bool masked) override {
        return target_->input_box(caption, prompt, initial, masked);
    }
    std::optional<std::string> open_file(std::string_view title, std::string_view filter,
                                         std::string_view initial) override {
        return target_->open_file(title, filter, initial);
    }
    std::optional<std::string> save_file(std::string_view title, std::string_view filter,
                                         std::string_view initial) override {
        return target_->save_file(title, filter, initial);
    }

private:
    Operator* target_;
};

class MainFormModel {
public:
    // Builds the controls as the window's construction leaves them before the first load:
    // the channel and bank lists from the stamps, the fixed lists, the USB flavor's cleared
    // and disabled "Sata Interface Test " box.
    MainFormModel(Flavor flavor, std::filesystem::path home, ImageStamps stamps, Operator& op);

    // ---- state owned by the window ----
    Flavor flavor;
    std::filesystem::path home;
    OperatorLink op;
    ImageStamps stamps;
    std::vector<std::int32_t> channel_choices;
    std::vector<std::int32_t> bank_choices;
    FlashTables flash;
    IniState ini;                        // the settings record
    std::filesystem::path SettingsFile;  // full path of the current settings file
    // The production lock's password (its digest; see settings/lock_password.h).
    settings::LockPassword LockPassword;

    // ---- side panel ----
    Control INILoadBtn{"Load INI"};
    Control INISaveBtn{"Save INI"};
    Edit INIFileEdit;
    Control ProdModalPanel;
    CheckBox RDCheck{"RD Version"};

    // ---- page control ----
    enum PageIndex { TestItemsPage = 0, FlashSettingPage, DeviceSettingPage, FwSettingPage, RDPage };
    std::array<TabSheet, 5> Pages{{{"Test Items"}, {"Flash Setting"}, {"Device Setting"}, {"F/W Setting"}, {"RD"}}};
    int ActivePage = TestItemsPage;

    // "Test Items"
    ComboBox ConnectionChkCmbox;
    CheckBox Fun3ChkBox{"Sata Interface Test "};
    CheckBox Fun4ChkBox{"Flash Test"};
    CheckBox PreFormatChkBox{"Pre-Format"};
    CheckBox DownloadChkBox{"Download Program"};
    CheckBox SataBinChk{"SATA"};
    CheckBox UsbBinChk{"USB"};
    CheckBox Fun5ChkBox{"R/W Test"};
    CheckBox FormatChkBox{"Format"};
    ComboBox FmtTypeComboBox;
    Edit VolumeLabeledEdit{"Volume Label "};
    Edit FlashInfoEdit;
    Edit BinFileEdit;
    CheckBox SaveDTabChk{"Save Def. Table"};

    // "Flash Setting"
    ComboBox FlashVendorCmbx;
    ComboBox FlashCodeCmBx;
    ComboBox FlashChanCmBx;
    ComboBox FlashBankCmBx;
    ComboBox DrvCurrentCmBx;
    ComboBox CapacityCmBx;
    Control FlashAutoDetectBtn{"Auto Detect"};
    Control Shape1;  // the red circle beside "Auto Detect"

    // "Device Setting"
    Edit FirmwareVerEdit{"Firmware Version (8) "};
    Edit ModelNumEdit{"Model Number (24)"};
    Edit SerialNumEdit{"Serial Number (12-20) "};
    CheckBox SNIncChk{"Auto Increase"};
    Edit VendorIDEdit{"VID (4) "};
    Edit ProductIDEdit{"PID (4) "};
    Edit ManufStrEdit{"Manufactur String (16)"};
    Edit ProdStrEdit{"Product String (24)"};
    Control GroupBox7{"Encryption"};
    Edit LeEncryption{"Encryption String(24)"};
    Control BnKeyFile{"KeyFiles"};

    // "F/W Setting"
    CheckBox FlashModuleChkBox{"Check Flash Module"};
    CheckBox LaterChk{"Later -> Early"};
    CheckBox EraseChk{"Erase Rebuild Early Bad"};
    CheckBox RepairUsedChkBox{"Repair Used Module"};
    CheckBox RecoverChkBox{"Recover Code Block"};
    Edit DefBlkRatioEdit, ResBlkRatioEdit, Bch8RdErrThldEdit, Bch15RdErrThldEdit, Bch8EccErrCpyThldEdit,
        Bch15EccErrCpyThldEdit, WearLevFreqEdit;
    CheckBox SMARTChk, SecurityChk, SlumberChk, InterleaveChk, ScrambleChk, RemapChk, ParalMemChk, SecurityEraseChk;

    // "RD" (the three action boxes behave as radio buttons)
    CheckBox GetDefTabChk{"Get Def. Table"};
    CheckBox PutDefTabChk{"Put Def. Table"};
    CheckBox ClaimNewChk{"Rebuild bad block mark"};
    Edit TableInEdit;
    Control GetDefTabBtn{"Save To"};
    Edit TableOutEdit;
    Control PutDefTabBtn{"Put From"};
    CheckBox RebuildCloseChk{"Close AP after Rebuild "};
    Edit GDPInfoEdit;

    // ---- operator changes (each runs the control's rule when the state changes) ----
    void SetChecked(CheckBox& box, bool checked);
    // An operator's click; a disabled box takes none.
    void Click(CheckBox& box) {
        if (box.Enabled) SetChecked(box, !box.Checked);
    }
    void SetText(Edit& edit, std::string text);  // caret goes to the end, then the rule runs
    // A key typed at the caret: the key filter, then insertion, then the change rule.
    void TypeKey(Edit& edit, char key);
    void SelectItem(ComboBox& box, int index);
    void SelectRdAction(CheckBox& action);  // GetDefTabChk, PutDefTabChk or ClaimNewChk

    // ---- the rules ----
    void StringEditChange(Edit& edit);
    void VendorIDEditChange(Edit& edit);
    // Key filters: the key to insert, or nullopt when it is discarded.
    std::optional<char> StringAEditKeyPress(char key) const;
    std::optional<char> SerialNumEditKeyPress(char key) const;
    std::optional<char> ModelNumEditKeyPress(char key) const;
    void FFsFmtChange();
    void FormatChkBoxClick();
    void PreFormatChkBoxClick();
    void DownloadChkBoxClick();
    void BinFileChkClick();
    void RDPageClick();
    void GetDefTabBtnClick();
    void PutDefTabBtnClick();
    void RDCheckClick();
    void FormShow(const std::optional<SerialDialogResult>& dialog);

    // Flash boxes.
    void SelectFlashFromRecord();
    void UpdateFlashList(const ComboBox* cause);
    void FlashInfoChange();
    // The part chosen by the vendor and code boxes, when both select one.
    std::optional<int> SelectedPart() const;

    // Side panel and key file. "Save INI" collects first.
    void INILoadBtnClick();
    void INISaveBtnClick();
    // The one path of both buttons and of every front end once a file is chosen: a name
    // without extension gets ".ini", a bare name lives in the home folder. SaveIniAs
    // collects first, SettingsFile becomes that file; false when not written (the operator
    // was told). LoadIniFrom is all or nothing: the file is loaded into a copy of the pages,
    // taken over (SettingsFile then names it) only when the whole load succeeded. A file
    // that cannot be read, holds none of the settings sections or whose flash list cannot
    // be read is refused with a message naming it, and nothing changes; false then.
    bool LoadIniFrom(const std::string& chosen);
    bool SaveIniAs(const std::string& chosen);
    bool BnKeyFileClick(const RandomSource& random);

    // Page states: every page and "Save INI" enabled or disabled together (the lock).
    void SetPagesEnabled(bool enabled);
    // The production lock is on: MPVersion set and "RD Version" not opened with the
    // password. The settings pages and the engineering actions are shut.
    bool Locked() const { return ini.MPVersion != 0 && !RDCheck.Checked; }

private:
    void RunCheckRule(CheckBox& box);
    void RunEditRule(Edit& edit);
    void RunComboRule(ComboBox& box);
    std::optional<char> FilterFor(const Edit& edit, char key) const;
};

// A file dialog's default extension: added to a chosen name that has none.
std::string WithDefaultExtension(const std::string& chosen, const char* extension);

// Length limit of the device-string boxes by tag: 0 → 24, 1 → 8, 2 → 20, 3 → 16, 4 → 24.
int DeviceStringLimit(int tag);

inline constexpr const char* kVolumeLabelMessage = "FAT32 only support Volume label 11 characters!";
inline constexpr const char* kSelectVendorMessage = "Please select a valid Flash Vendor!";

}  // namespace stampline::settings
