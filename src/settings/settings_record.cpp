/*
 * Moves the station's settings between an INI file, the IniState record in the main form, and the
 * form's controls. LoadSettings first makes sure the log folder exists and reads the yield
 * counters. It then takes one text snapshot of the settings file, fills the record through
 * ReadRecordKeys, shows it in the controls, and loads and selects the flash list; an error box
 * ends the load early with false. CollectSettings copies the controls back into the record, and
 * SaveSettings writes it out through SettingsEntries and WriteSettingsKeys. kFwSettingKeys is
 * shared by the read and the write, so both handle the FwSetting keys in the same order with the
 * same defaults.
 */
#include "settings/settings_record.h"

#include <system_error>

#include "settings/flash_list.h"
#include "settings/ini_file.h"
#include "settings/main_form_model.h"

namespace stampline::settings {

namespace {

// True when every character is 0 to 9. An empty string counts as decimal, so an empty serial
// number never raises the SNDecimal warning.
bool AllDecimal(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Keeps the first `max` characters, and shorter strings come back unchanged: with kSerialNumMax,
// an 85-character serial keeps its first 79.
std::string Cut(std::string s, std::size_t max) {
    if (s.size() > max) s.resize(max);
    return s;
}

// Errors go into `ec` instead of exceptions. The final is_directory check makes the function throw
// whenever home/log is still not a directory, for example when a plain file of that name blocks
// create_directories.
void EnsureLogFolder(const std::filesystem::path& home) {
    const auto folder = home / kLogFolderName;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) throw SettingsLoadError("Cannot create log directory.");
}

// Section "FwSetting": read and written in this order, all integers.
struct IntKey {
    const char* key;
    // Pointer to the IniState member that the key is read into and written from, used as r.*field.
    std::int32_t IniState::*field;
    // Used on load when the key is absent from the file.
    std::int32_t default_value;
};
// One table for load and save keeps the FwSetting keys in the same order on both paths, so adding
// a row adds the key to both.
constexpr IntKey kFwSettingKeys[] = {
    {"DefPercentage", &IniState::DefPercentage, 28},
    {"ResPercentage", &IniState::ResPercentage, 67},
    {"Bch8ReadErrorThreshold", &IniState::Bch8ReadErrorThreshold, 5},
    {"Bch15ReadErrorThreshold", &IniState::Bch15ReadErrorThreshold, 10},
    {"Bch8EccErrorCopyThreshold", &IniState::Bch8EccErrorCopyThreshold, 2},
    {"Bch15EccErrorCopyThreshold", &IniState::Bch15EccErrorCopyThreshold, 5},
    {"WearLevelFrequency", &IniState::WearLevelFrequency, 128},
    {"SmartEnable", &IniState::SmartEnable, 1},
    {"SecurityEnable", &IniState::SecurityEnable, 0},
    {"SlumberEnable", &IniState::SlumberEnable, 0},
    {"InterleaveEnable", &IniState::InterleaveEnable, 0},
    {"ScrambleEnable", &IniState::ScrambleEnable, 0},
    {"RemapEnable", &IniState::RemapEnable, 0},
    {"ParallelMemEnable", &IniState::ParallelMemEnable, 0},
    {"SecurityEraseEnable", &IniState::SecurityEraseEnable, 0},
    {"UsbRemovable", &IniState::UsbRemovable, 0},
    {"UsbLedP14", &IniState::UsbLedP14, 0},
};

// The key reads of the load, in their order, with the defaults of the settings table.
void ReadRecordKeys(const IniSnapshot& f, IniState& r, bool& serial_not_decimal) {
    // Every read goes to the one snapshot `f`, with the default given in each call.
    r.ShowTitle = f.ReadInteger("Setting", "ShowTitle", 0);
    r.ProductModel = f.ReadString("Setting", "ProductModel", "VT");
    // MPVersion is read only while it is still 0, so once a load has set it, later loads keep that
    // value. LoadSettings relies on this for the lock password.
    if (r.MPVersion == 0) r.MPVersion = f.ReadInteger("Setting", "MPVersion", 0);
    // Minutes in the file become milliseconds here: 5 gives 300000, and 0 or a negative value also
    // gives 300000.
    r.TimeOut = TimeOutMinutesToMs(f.ReadInteger("Setting", "TimeOut", 5));
    r.ConnectDevNum = f.ReadInteger("Setting", "ConnectDevNum", 0);
    r.EnPreFormat = f.ReadInteger("TestItems", "EnPreFormat", 0);
    r.EnDownload = f.ReadInteger("TestItems", "EnDownload", 0);
    // Only the low byte is kept: 259 (0x103) becomes 3, meaning both download bits.
    r.DownloadType = static_cast<std::uint8_t>(f.ReadInteger("TestItems", "DownloadType", 1) & 0xFF);
    r.EnSataTest = f.ReadInteger("TestItems", "EnSataTest", 0);
    r.EnFlashTest = f.ReadInteger("TestItems", "EnFlashTest", 0);
    r.EnRWTest = f.ReadInteger("TestItems", "EnRWTest", 0);
    r.SaveDefTable = f.ReadInteger("TestItems", "SaveDefTable", 0);
    r.EnFlashModule = f.ReadInteger("TestItems", "EnFlashModule", 1);
    r.EnFormat = f.ReadInteger("TestItems", "EnFormat", 0);
    r.DiskLabel = f.ReadString("TestItems", "DiskLabel", "SSD Disk");
    // The low byte is reinterpreted as signed, so 255 becomes -1, which PositionIn later turns
    // into no selection.
    r.DiskFormat = static_cast<std::int8_t>(static_cast<std::uint8_t>(f.ReadInteger("TestItems", "DiskFormat", 0) & 0xFF));
    r.ExtFlashFile = f.ReadString("FlashSetting", "ExtFlashFile", "");
    r.Capacity = f.ReadInteger("FlashSetting", "Capacity", 0);
    r.FlashName = f.ReadString("FlashSetting", "FlashName", "K9WBG08U1M");
    r.Channel = f.ReadInteger("FlashSetting", "Channel", 8);
    r.Bank = f.ReadInteger("FlashSetting", "Bank", 2);
    r.DrvCurrent = f.ReadInteger("FlashSetting", "DrvCurrent", 1);
    // The serial number lives in an 80-byte zero-terminated field: longer values are cut.
    r.SerialNum = Cut(f.ReadString("DeviceSetting", "SerialNum", "VT_0123456789"), kSerialNumMax);
    r.ModelNum = f.ReadString("DeviceSetting", "ModelNum", "Vantrel VTRK8X SSD");
    r.FirmwareVer = f.ReadString("DeviceSetting", "FirmwareVer", "02.10102");
    r.SNAutoInc = f.ReadInteger("DeviceSetting", "SNAutoInc", 0);
    r.SNDecimal = f.ReadInteger("DeviceSetting", "SNDecimal", 0);
    // Computed after SerialNum has been cut, so the check sees what the record holds; with
    // SNDecimal 0 it is always false.
    serial_not_decimal = r.SNDecimal != 0 && !AllDecimal(r.SerialNum);
    r.SNErrReuse = f.ReadInteger("DeviceSetting", "SNErrReuse", 0);
    r.VID = f.ReadString("DeviceSetting", "VID", "3C7E");
    r.PID = f.ReadString("DeviceSetting", "PID", "0B01");
    r.ManufName = f.ReadString("DeviceSetting", "ManufName", "Vantrel");
    r.ProductName = f.ReadString("DeviceSetting", "ProductName", "Vantrel VTRK8X SSD");
    r.EncryptionEnable = f.ReadInteger("DeviceSetting", "EncryptionEnable", 0);
    r.EncryptionString = f.ReadString("DeviceSetting", "EncryptionString", "TRovale");
    // Reads each FwSetting row into its member, in table order.
    for (const auto& k : kFwSettingKeys) r.*k.field = f.ReadInteger("FwSetting", k.key, k.default_value);
    r.TableIn = f.ReadString("RDSetting", "TableIn", "TableIn.txt");
    r.TableOut = f.ReadString("RDSetting", "TableOut", "TableOut.txt");
}

// Returns the stored value when it is a valid item position, otherwise -1 (no selection): 3 in a
// three-item box gives -1.
int PositionIn(const ComboBox& box, int position) {
    return (position >= 0 && position < static_cast<int>(box.Items.size())) ? position : -1;
}

}  // namespace

// Zero or less gives the 5-minute default (300000 ms) and 10 gives 600000. 40000 clamps to 35791,
// which is 2147460000 ms and still fits int32.
std::int32_t TimeOutMinutesToMs(std::int32_t minutes) {
    if (minutes < 1) return 5 * 60000;
    if (minutes > kTimeOutMaxMinutes) minutes = kTimeOutMaxMinutes;
    return minutes * 60000;
}

// Integer division truncates, so 90000 ms gives 1. Values made by TimeOutMinutesToMs always
// convert back to their minutes.
std::int32_t TimeOutMsToMinutes(std::int32_t ms) { return ms / 60000; }

// A relative name such as "a.ini" becomes home/"a.ini"; an absolute name is returned as given.
std::filesystem::path ResolveInHome(const std::filesystem::path& home, std::string_view name) {
    std::filesystem::path p{std::string(name)};
    if (p.is_absolute()) return p;
    return home / p;
}

bool LoadSettings(MainFormModel& form, const std::filesystem::path& path, bool* loaded_but_serial_not_decimal) {
    // Cleared first, so every early return and every exception leaves it false.
    if (loaded_but_serial_not_decimal != nullptr) *loaded_but_serial_not_decimal = false;
    IniState& r = form.ini;

    // Runs before any field of form.ini is touched, so a load that throws here leaves the record
    // unchanged.
    EnsureLogFolder(form.home);

    // The yield counters come from log/VTK8x.log, not from the settings file, and are read even
    // when the settings file turns out to be missing.
    const IniFile counters(form.home / kLogFolderName / kYieldReadFileName);
    r.TotalTestCount = counters.ReadInteger("TestRecord", "TotalTestCount", 0);
    r.NumberOfPass = counters.ReadInteger("TestRecord", "NumberOfPass", 0);

    // Only the file name is shown, not its folder.
    form.INIFileEdit.Text = path.filename().string();

    const IniFile file(path);
    // A missing file returns before any key is read, so form.ini keeps its earlier values except
    // for the yield counters.
    if (!file.exists()) {
        form.op.message_box("Please make sure the file " + path.string() + " exist!\n", "Error");
        return false;
    }

    // One read of the file for every key. A file that is there but cannot be read (a
    // folder, no rights, far too large) must not load as defaults, which the next save
    // would then write over the station's real settings.
    std::string reason;
    auto text = file.Text(&reason);
    if (!text) {
        form.op.message_box("Cannot read the settings file " + path.string() + ": " + reason, "Error");
        return false;
    }
    bool serial_not_decimal = false;
    const IniSnapshot snapshot(std::move(*text));
    // The lock's password is taken with MPVersion, only while the lock is not yet on: once a
    // load has locked the station, a file loaded with "Load INI" (usable while locked) must
    // not bring its own password along and open the lock with it.
    const bool lock_off_before = r.MPVersion == 0;
    ReadRecordKeys(snapshot, r, serial_not_decimal);
    // The station's own lock password, when its engineer has set one (only ever read).
    if (lock_off_before)
        form.LockPassword = LockPassword::FromDigestHex(snapshot.ReadString("Setting", "LockPasswordSHA256", ""))
                                .value_or(LockPassword{});
    // Any model other than "VT" is shown on the panel; "VT" hides it.
    if (r.ProductModel != "VT") {
        form.ProdModalPanel.Caption = r.ProductModel;
        form.ProdModalPanel.Visible = true;
    } else {
        form.ProdModalPanel.Visible = false;
    }
    // Visible only for a non-zero MPVersion, which a later load cannot reset to 0.
    form.RDCheck.Visible = r.MPVersion != 0;
    form.SetText(form.VolumeLabeledEdit, r.DiskLabel);  // shown before the serial number is read
    // Only a message here; the false return for this case comes at the end, after everything else
    // has loaded.
    if (serial_not_decimal) form.op.show_message("Please check the loading Serial Numbers are not Hex.!");

    // Step 6: format boxes and the connection count.
    form.SetChecked(form.FormatChkBox, r.EnFormat != 0);
    // Both follow the format box as set just above.
    form.VolumeLabeledEdit.Enabled = form.FormatChkBox.Checked;
    form.FmtTypeComboBox.Enabled = form.FormatChkBox.Checked;
    // DiskFormat and ConnectDevNum are item positions, and an out-of-range value leaves its box
    // without a selection.
    form.FmtTypeComboBox.ItemIndex = PositionIn(form.FmtTypeComboBox, r.DiskFormat);
    form.ConnectionChkCmbox.ItemIndex = PositionIn(form.ConnectionChkCmbox, r.ConnectDevNum);

    // Step 7: the flash part list, always relative to the home folder.
    if (r.ExtFlashFile.empty()) {
        // Reached only when the name is empty, so the message names no file.
        form.op.message_box("Please make sure the flash file " + r.ExtFlashFile + " exist!\n", "Error");
        return false;
    }
    bool listed = false;
    try {
        // relative_path drops any root, so "/lists/f.txt" is looked up as home/lists/f.txt.
        listed = LoadFlashList(form.home / std::filesystem::path(r.ExtFlashFile).relative_path(), form.flash);
    } catch (const FlashListConversionError& e) {
        // Rethrown with the same message, so callers handle one exception type for an abandoned
        // load.
        throw SettingsLoadError(e.what());
    }
    if (!listed) {
        form.op.message_box("Please make sure the flash file " + r.ExtFlashFile + " format correct!\n", "Error");
        return false;
    }

    // Step 8: flash selection.
    form.SelectFlashFromRecord();
    // When SelectFlashFromRecord leaves no drive current selected, the first item is selected and
    // the record's DrvCurrent becomes 0.
    if (form.DrvCurrentCmBx.ItemIndex < 0) {
        form.DrvCurrentCmBx.ItemIndex = 0;
        r.DrvCurrent = 0;
    }

    // Step 9: show the record; every box runs its own rule when its state changes.
    form.SetText(form.TableInEdit, r.TableIn);
    form.SetText(form.TableOutEdit, r.TableOut);
    form.SetText(form.SerialNumEdit, r.SerialNum);
    form.SetText(form.FirmwareVerEdit, r.FirmwareVer);
    form.SetText(form.ModelNumEdit, r.ModelNum);
    form.SetChecked(form.SNIncChk, r.SNAutoInc != 0);
    form.SetText(form.VendorIDEdit, r.VID);
    form.SetText(form.ProductIDEdit, r.PID);
    form.SetText(form.ManufStrEdit, r.ManufName);
    form.SetText(form.ProdStrEdit, r.ProductName);
    form.SetText(form.LeEncryption, r.EncryptionString);
    form.SetChecked(form.PreFormatChkBox, r.EnPreFormat != 0);
    form.SetChecked(form.DownloadChkBox, r.EnDownload != 0);
    // DownloadType bits: 3 checks both boxes, 2 only UsbBinChk, and 1 only SataBinChk.
    form.SetChecked(form.UsbBinChk, (r.DownloadType & 2) != 0);
    form.SetChecked(form.SataBinChk, (r.DownloadType & 1) != 0);
    form.SetChecked(form.Fun3ChkBox, r.EnSataTest != 0);
    form.SetChecked(form.Fun4ChkBox, r.EnFlashTest != 0);
    form.SetChecked(form.Fun5ChkBox, r.EnRWTest != 0);
    form.SetChecked(form.FlashModuleChkBox, r.EnFlashModule != 0);
    // Checked on every load, whatever the file holds.
    form.SetChecked(form.LaterChk, true);
    form.SetChecked(form.SaveDTabChk, r.SaveDefTable != 0);
    form.CapacityCmBx.ItemIndex = PositionIn(form.CapacityCmBx, r.Capacity);
    form.SetText(form.DefBlkRatioEdit, std::to_string(r.DefPercentage));
    form.SetText(form.ResBlkRatioEdit, std::to_string(r.ResPercentage));
    form.SetText(form.Bch8RdErrThldEdit, std::to_string(r.Bch8ReadErrorThreshold));
    form.SetText(form.Bch15RdErrThldEdit, std::to_string(r.Bch15ReadErrorThreshold));
    form.SetText(form.Bch8EccErrCpyThldEdit, std::to_string(r.Bch8EccErrorCopyThreshold));
    form.SetText(form.Bch15EccErrCpyThldEdit, std::to_string(r.Bch15EccErrorCopyThreshold));
    form.SetText(form.WearLevFreqEdit, std::to_string(r.WearLevelFrequency));
    form.SetChecked(form.SMARTChk, r.SmartEnable != 0);
    form.SetChecked(form.SecurityChk, r.SecurityEnable != 0);
    form.SetChecked(form.SlumberChk, r.SlumberEnable != 0);
    form.SetChecked(form.InterleaveChk, r.InterleaveEnable != 0);
    form.SetChecked(form.ScrambleChk, r.ScrambleEnable != 0);
    form.SetChecked(form.RemapChk, r.RemapEnable != 0);
    form.SetChecked(form.ParalMemChk, r.ParallelMemEnable != 0);
    form.SetChecked(form.SecurityEraseChk, r.SecurityEraseEnable != 0);

    // Step 10: the SATA interface test cannot be chosen in the USB program.
    if (form.flavor == Flavor::Usb) form.SetChecked(form.Fun3ChkBox, false);

    // Step 11: once shown, the encryption group stays.
    if (r.EncryptionEnable != 0) {
        // Nothing here hides the group when EncryptionEnable is 0, so a group shown by an earlier
        // load stays visible.
        form.GroupBox7.Visible = true;
        form.BnKeyFile.Visible = true;
        form.LeEncryption.Visible = true;
    }
    if (loaded_but_serial_not_decimal != nullptr) *loaded_but_serial_not_decimal = serial_not_decimal;
    // True only when every step got through and the serial number passed the decimal check.
    return !serial_not_decimal;
}

// Only the fields set below are copied. ShowTitle, MPVersion, TimeOut, the FwSetting values and
// the other remaining fields keep what the last load put into form.ini.
void CollectSettings(MainFormModel& form) {
    IniState& r = form.ini;
    r.EnFlashModule = form.FlashModuleChkBox.Checked ? 1 : 0;
    r.EnSataTest = form.Fun3ChkBox.Checked ? 1 : 0;
    r.EnFlashTest = form.Fun4ChkBox.Checked ? 1 : 0;
    r.EnPreFormat = form.PreFormatChkBox.Checked ? 1 : 0;
    r.EnDownload = form.DownloadChkBox.Checked ? 1 : 0;
    r.EnRWTest = form.Fun5ChkBox.Checked ? 1 : 0;
    r.EnFormat = form.FormatChkBox.Checked ? 1 : 0;
    r.SaveDefTable = form.SaveDTabChk.Checked ? 1 : 0;
    r.SNAutoInc = form.SNIncChk.Checked ? 1 : 0;
    // The reverse of the load's bit test: SATA adds 1 and USB adds 2, so both checked gives 3.
    r.DownloadType = static_cast<std::uint8_t>((form.SataBinChk.Checked ? 1 : 0) + (form.UsbBinChk.Checked ? 2 : 0));
    // No selection stores -1, which a later load maps back to no selection.
    r.DiskFormat = static_cast<std::int8_t>(form.FmtTypeComboBox.ItemIndex);
    r.DiskLabel = form.VolumeLabeledEdit.Text;

    // A flash box without a selection (typed into) keeps the record's value.
    if (auto part = form.SelectedPart()) r.FlashName = form.flash.FlashParts[static_cast<std::size_t>(*part)].PartNumber;
    // Stores the value at the selected position. With no selection or an index past the list, the
    // field keeps its earlier value.
    const auto pick = [](const ComboBox& box, const auto& values, std::int32_t& field) {
        if (box.ItemIndex >= 0 && static_cast<std::size_t>(box.ItemIndex) < values.size())
            field = values[static_cast<std::size_t>(box.ItemIndex)];
    };
    pick(form.FlashChanCmBx, form.channel_choices, r.Channel);
    pick(form.FlashBankCmBx, form.bank_choices, r.Bank);
    pick(form.DrvCurrentCmBx, DriveCurrentCodes, r.DrvCurrent);
    // The raw position is stored, so -1 is stored when nothing is selected; ConnectDevNum below
    // works the same way.
    r.Capacity = form.CapacityCmBx.ItemIndex;

    r.TableIn = form.TableInEdit.Text;
    r.TableOut = form.TableOutEdit.Text;
    r.FirmwareVer = form.FirmwareVerEdit.Text;
    r.ModelNum = form.ModelNumEdit.Text;
    r.ManufName = form.ManufStrEdit.Text;
    r.ProductName = form.ProdStrEdit.Text;
    r.EncryptionString = form.LeEncryption.Text;
    // Cut to 79 characters before it reaches the record.
    r.SerialNum = Cut(form.SerialNumEdit.Text, kSerialNumMax);
    r.ConnectDevNum = form.ConnectionChkCmbox.ItemIndex;
}

std::vector<IniEntry> SettingsEntries(const IniState& r, Flavor flavor) {
    // Entries are appended in write order; `s` adds a string value and `n` formats an integer with
    // std::to_string.
    std::vector<IniEntry> e;
    const auto s = [&e](const char* section, const char* key, std::string value) {
        e.push_back({section, key, std::move(value)});
    };
    const auto n = [&s](const char* section, const char* key, std::int32_t value) {
        s(section, key, std::to_string(value));
    };
    s("Setting", "ProductModel", r.ProductModel);
    n("Setting", "MPVersion", r.MPVersion);
    // Milliseconds are written back as minutes, so 300000 is written as 5. ShowTitle is read on
    // load but is not among the keys written.
    n("Setting", "TimeOut", TimeOutMsToMinutes(r.TimeOut));
    n("Setting", "ConnectDevNum", r.ConnectDevNum);
    // Only the SATA flavor writes EnSataTest.
    if (flavor == Flavor::Sata) n("TestItems", "EnSataTest", r.EnSataTest);
    n("TestItems", "EnFlashTest", r.EnFlashTest);
    n("TestItems", "EnPreFormat", r.EnPreFormat);
    n("TestItems", "EnDownload", r.EnDownload);
    // The uint8 widens to int32 for `n`, so it is written as a number such as "3", not as a
    // character.
    n("TestItems", "DownloadType", r.DownloadType);
    n("TestItems", "EnRWTest", r.EnRWTest);
    n("TestItems", "EnFormat", r.EnFormat);
    // A DiskFormat of -1 from an empty selection is written as "-1".
    n("TestItems", "DiskFormat", r.DiskFormat);
    s("TestItems", "DiskLabel", r.DiskLabel);
    n("TestItems", "SaveDefTable", r.SaveDefTable);
    s("DeviceSetting", "ModelNum", r.ModelNum);
    s("DeviceSetting", "FirmwareVer", r.FirmwareVer);
    // Cut again here, so a record filled elsewhere still writes at most 79 characters.
    s("DeviceSetting", "SerialNum", Cut(r.SerialNum, kSerialNumMax));
    n("DeviceSetting", "SNAutoInc", r.SNAutoInc);
    n("DeviceSetting", "SNDecimal", r.SNDecimal);
    n("DeviceSetting", "SNErrReuse", r.SNErrReuse);
    s("DeviceSetting", "VID", r.VID);
    s("DeviceSetting", "PID", r.PID);
    s("DeviceSetting", "ManufName", r.ManufName);
    s("DeviceSetting", "ProductName", r.ProductName);
    // EncryptionString is written only while EncryptionEnable is non-zero, and ExtFlashFile below
    // only when it is not empty.
    if (r.EncryptionEnable != 0) s("DeviceSetting", "EncryptionString", r.EncryptionString);
    if (!r.ExtFlashFile.empty()) s("FlashSetting", "ExtFlashFile", r.ExtFlashFile);
    n("FlashSetting", "Capacity", r.Capacity);
    s("FlashSetting", "FlashName", r.FlashName);
    n("FlashSetting", "Channel", r.Channel);
    n("FlashSetting", "Bank", r.Bank);
    n("FlashSetting", "DrvCurrent", r.DrvCurrent);
    // The same table and order as the load.
    for (const auto& k : kFwSettingKeys) n("FwSetting", k.key, r.*k.field);
    s("RDSetting", "TableIn", r.TableIn);
    s("RDSetting", "TableOut", r.TableOut);
    return e;
}

std::string WriteSettingsKeys(const std::filesystem::path& target, const IniState& r, Flavor flavor) {
    IniFile file(target);
    // Returns the writer's error message when the write fails, and an empty string otherwise.
    if (!file.WriteStrings(SettingsEntries(r, flavor))) return file.error();
    return {};
}

bool SaveSettings(const std::filesystem::path& home, std::string_view file_name, IniState record, Flavor flavor,
                  Operator& op) {
    const std::string error = WriteSettingsKeys(ResolveInHome(home, file_name), record, flavor);
    // Success shows nothing; a failure shows the writer's message under the caption "Error".
    if (error.empty()) return true;
    op.message_box(error, "Error");
    return false;
}

}  // namespace stampline::settings
