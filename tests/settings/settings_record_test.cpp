/*
 * Exercises loading, collecting and saving the station's settings file through MainFormModel,
 * inside a temporary folder with a scripted operator that records each message and answers file
 * dialogs. LoadSettings reads the file into the form's record (form.ini) and its boxes, reading
 * the flash list named by ExtFlashFile after the keys. CollectSettings copies the boxes back into
 * the record, and SaveSettings writes the record, updating an existing file in place or building a
 * fresh one in a fixed key order. The tests follow that order: load, collect, then save.
 */
#include <gtest/gtest.h>

#include "settings/ini_file.h"
#include "settings/main_form_model.h"
#include "settings/settings_record.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace stampline::settings {
namespace {

using stampline::test::ScriptedOperator;

using test::read_file;
using test::TempDir;
using test::write_file;

// Flash list of two vendors: [Vendor] names them, and each vendor's section holds one line per
// part, whose third field is the FlashName the settings file selects.
constexpr const char* kFlashList =
    "[Vendor]\r\nName0=Vex\r\nName1=Qor\r\n"
    "[Vex]\r\nName0=VXG x K9WBG08U1M 0x2A89 2 32 0 0 0xE7 0xD3 0x51 0x95 0x58 0\r\n"
    "Name1=VXL x VX16G08A 0x2081 1 16 0 0 0xE7 0xD5 0 0 0 0\r\n"
    "[Qor]\r\nName0=Q27 x QR27T08B 0x1234 1 8 0 0 0xA9 0xD3 0 0 0 0\r\n";

// Every key the SATA program writes, hand-formatted, with comments, blank lines, unknown keys
// and sections, the three keys that are only read, LF line ends and no final line end.
constexpr const char* kFullFile =
    "; station 4, line B\n"
    "[Setting]\n"
    "ProductModel=VT\n"
    "MPVersion=0\n"
    "TimeOut = 5\n"
    "ConnectDevNum=0\n"
    "ShowTitle=0\n"
    "\n"
    "[TestItems]\n"
    "EnSataTest=1\n"
    "EnFlashModule=1\n"
    "EnFlashTest=1\n"
    "EnPreFormat=0\n"
    "EnDownload=1\n"
    "DownloadType=1\n"
    "EnRWTest=1\n"
    "EnFormat=1\n"
    "DiskFormat=0\n"
    "DiskLabel=\"SSD Disk\"\n"
    "SaveDefTable=0\n"
    "OperatorNote=keep me\n"
    "\n"
    "[DeviceSetting]\n"
    "ModelNum=Vantrel VTRK8X SSD\n"
    "FirmwareVer=02.10102\n"
    "SerialNum=VT_0123456789\n"
    "SNAutoInc=1\n"
    "SNDecimal=0\n"
    "SNErrReuse=0\n"
    "VID=3C7E\n"
    "PID=0B01\n"
    "ManufName=Vantrel\n"
    "ProductName=Vantrel VTRK8X SSD\n"
    "EncryptionString=old secret\n"
    "[FlashSetting]\n"
    "ExtFlashFile=flash.ini\n"
    "Capacity=0\n"
    "FlashName=VX16G08A\n"
    "Channel=8\n"
    "Bank=2\n"
    "DrvCurrent=1\n"
    "[FwSetting]\n"
    "DefPercentage=28\n"
    "ResPercentage=67\n"
    "Bch8ReadErrorThreshold=5\n"
    "Bch15ReadErrorThreshold=10\n"
    "Bch8EccErrorCopyThreshold=2\n"
    "Bch15EccErrorCopyThreshold=5\n"
    "WearLevelFrequency=128\n"
    "SmartEnable=1\n"
    "SecurityEnable=0\n"
    "SlumberEnable=0\n"
    "InterleaveEnable=0\n"
    "ScrambleEnable=0\n"
    "RemapEnable=0\n"
    "ParallelMemEnable=0\n"
    "SecurityEraseEnable=0\n"
    "UsbRemovable=0\n"
    "UsbLedP14=0\n"
    "[Line]\n"
    "Owner=B\n"
    "[RDSetting]\n"
    "TableIn=TableIn.txt\n"
    "TableOut=TableOut.txt";

// Each test gets a fresh temporary folder and operator, so messages and files never carry over
// between tests.
class Settings : public ::testing::Test {
protected:
    TempDir dir;
    ScriptedOperator op;

    // Every settings file written by WriteSettings names flash.ini, so the list must exist before
    // any load.
    Settings() { write_file(dir / "flash.ini", kFlashList); }

    MainFormModel Form(Flavor flavor = Flavor::Sata, ImageStamps stamps = {}) {
        return MainFormModel(flavor, dir.path(), std::move(stamps), op);
    }
    // A settings file holding the flash list name and the given lines (section headers included).
    void WriteSettings(const std::string& body, const std::string& name = "Stampline.ini") {
        // Body lines without a section header continue [FlashSetting];
        // SelectionFromTheRecordAndCollectBack relies on that.
        write_file(dir / name, "[FlashSetting]\r\nExtFlashFile=flash.ini\r\n" + body);
    }
    bool Load(MainFormModel& form, const std::string& name = "Stampline.ini") {
        // Returns false when the load is refused; conversion and log folder errors are thrown
        // instead, as LoadIsAbandonedByConversionAndLogFolderErrors shows.
        return LoadSettings(form, dir / name);
    }
    // Collect and save to `name`, as START and "Save INI" do.
    void Save(MainFormModel& form, const std::string& name) {
        CollectSettings(form);
        // The name is joined to the folder unless it is absolute; a false result means the
        // operator has already been shown the write error.
        ASSERT_TRUE(SaveSettings(dir.path(), name, form.ini, form.flavor, op));
    }
};

// A load followed by an unchanged save must give back the exact bytes: LF line ends, the comment,
// the spaces in "TimeOut = 5", the unknown OperatorNote key, the [Line] section and the missing
// final line end all survive.
TEST_F(Settings, RoundTripKeepsEveryByteAndChangesOnlyWhatChanged) {
    write_file(dir / "Stampline.ini", kFullFile);
    auto form = Form();
    ASSERT_TRUE(Load(form));
    // A clean load shows no message at all.
    EXPECT_TRUE(op.shown.empty());
    Save(form, "Stampline.ini");
    EXPECT_EQ(read_file(dir / "Stampline.ini"), kFullFile);

    form.SetText(form.VolumeLabeledEdit, "DATA");
    form.SelectItem(form.FlashChanCmBx, 0);  // 4 channels
    Save(form, "Stampline.ini");
    std::string expected = kFullFile;
    // Only the two changed values are rewritten, each in its own line: "DiskLabel=\"SSD Disk\"" is
    // 10 + 10 = 20 characters and becomes the unquoted DiskLabel=DATA; "Channel=8" is 9 characters
    // and becomes Channel=4.
    expected.replace(expected.find("DiskLabel=\"SSD Disk\""), 20, "DiskLabel=DATA");
    expected.replace(expected.find("Channel=8"), 9, "Channel=4");
    EXPECT_EQ(read_file(dir / "Stampline.ini"), expected);
}

// A save to a name with no file behind it writes only the program's keys, in this order, leaving
// out the keys that are only read.
TEST_F(Settings, FreshFileHasExactlyTheKeysInTheirOrder) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> layout = {
        {"Setting", {"ProductModel", "MPVersion", "TimeOut", "ConnectDevNum"}},
        {"TestItems",
         {"EnSataTest", "EnFlashTest", "EnPreFormat", "EnDownload", "DownloadType", "EnRWTest", "EnFormat",
          "DiskFormat", "DiskLabel", "SaveDefTable"}},
        {"DeviceSetting",
         {"ModelNum", "FirmwareVer", "SerialNum", "SNAutoInc", "SNDecimal", "SNErrReuse", "VID", "PID", "ManufName",
          "ProductName"}},
        {"FlashSetting", {"ExtFlashFile", "Capacity", "FlashName", "Channel", "Bank", "DrvCurrent"}},
        {"FwSetting",
         {"DefPercentage", "ResPercentage", "Bch8ReadErrorThreshold", "Bch15ReadErrorThreshold",
          "Bch8EccErrorCopyThreshold", "Bch15EccErrorCopyThreshold", "WearLevelFrequency", "SmartEnable",
          "SecurityEnable", "SlumberEnable", "InterleaveEnable", "ScrambleEnable", "RemapEnable",
          "ParallelMemEnable", "SecurityEraseEnable", "UsbRemovable", "UsbLedP14"}},
        {"RDSetting", {"TableIn", "TableOut"}},
    };
    // A hand-edited file sets the three keys that are only read.
    WriteSettings("[Setting]\r\nShowTitle=2\r\n[TestItems]\r\nEnFlashModule=0\r\n");
    for (Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        auto form = Form(flavor);
        ASSERT_TRUE(Load(form));
        // EnFlashModule=0 from the file unticks the box even though the key is never written back.
        EXPECT_FALSE(form.FlashModuleChkBox.Checked);
        Save(form, "fresh.ini");
        const std::string text = read_file(dir / "fresh.ini");
        // 24 characters are "[Setting]" (9), CRLF (2) and "ProductModel=" (13), so the file starts
        // with that section and no blank line or comment.
        EXPECT_EQ(text.substr(0, 24), "[Setting]\r\nProductModel=");
        IniFile fresh(dir / "fresh.ini");
        std::vector<std::string> sections;
        for (const auto& [section, keys] : layout) {
            sections.push_back(section);
            auto want = keys;
            // The Usb program does not write EnSataTest, the first TestItems key.
            if (flavor == Flavor::Usb && section == "TestItems") want.erase(want.begin());
            EXPECT_EQ(fresh.Keys(section), want) << section;
        }
        EXPECT_EQ(fresh.Sections(), sections);

        // Loading the saved file gives the defaults of the keys it does not hold.
        auto again = Form(flavor);
        ASSERT_TRUE(Load(again, "fresh.ini"));
        // ShowTitle, EnFlashModule and EncryptionEnable are absent from the saved file, so their
        // defaults 0, 1 and 0 come back rather than the ShowTitle 2 and EnFlashModule 0 the
        // hand-edited file held.
        EXPECT_EQ(again.ini.ShowTitle, 0);
        EXPECT_EQ(again.ini.EnFlashModule, 1);
        EXPECT_EQ(again.ini.EncryptionEnable, 0);
        EXPECT_TRUE(again.FlashModuleChkBox.Checked);
        // Removed so the next flavour's save builds a fresh file again instead of updating this
        // one.
        std::filesystem::remove(dir / "fresh.ini");
    }
}

// TimeOut is kept in minutes in the file and in milliseconds in the record. Zero, negative and
// non-numeric values fall back to 5 minutes (300000 ms), and "0x0A" reads as 10. 35791 × 60000 =
// 2147460000 still fits a 32-bit int while 35792 × 60000 = 2147520000 would not, so 99999 is
// clamped to 35791.
TEST_F(Settings, TimeOutMinutesToMillisecondsAndBack) {
    const std::tuple<const char*, std::int32_t, const char*> cases[] = {
        {"0", 300000, "5"},
        {"-3", 300000, "5"},
        {"0x0A", 600000, "10"},
        {"abc", 300000, "5"},
        {"35791", 35791 * 60000, "35791"},
        {"99999", 35791 * 60000, "35791"},  // clamped: more does not fit the milliseconds
    };
    for (const auto& [value, ms, minutes] : cases) {
        WriteSettings(std::string("[Setting]\r\nTimeOut=") + value + "\r\n");
        auto form = Form();
        ASSERT_TRUE(Load(form));
        EXPECT_EQ(form.ini.TimeOut, ms) << value;
        Save(form, "out.ini");
        EXPECT_EQ(IniFile(dir / "out.ini").ReadString("Setting", "TimeOut", ""), minutes) << value;
    }
}

// Bit 0 of DownloadType ticks the SATA bin box and bit 1 the USB one, read from the low eight bits
// only: 258 is 0x102, whose low byte 2 ticks only USB, and collecting gives back 2.
TEST_F(Settings, DownloadTypeLowEightBitsAndDiskFormatSigned) {
    const std::tuple<const char*, bool, bool, int> cases[] = {
        {"3", true, true, 3},
        {"258", false, true, 2},
        {"1", true, false, 1},
        {"0", false, false, 0},
    };
    for (const auto& [value, sata, usb, collected] : cases) {
        WriteSettings(std::string("[TestItems]\r\nEnDownload=1\r\nDownloadType=") + value + "\r\n");
        auto form = Form();
        ASSERT_TRUE(Load(form));
        EXPECT_EQ(form.SataBinChk.Checked, sata) << value;
        EXPECT_EQ(form.UsbBinChk.Checked, usb) << value;
        CollectSettings(form);
        EXPECT_EQ(form.ini.DownloadType, collected) << value;
    }
    // DiskFormat is taken as a signed byte, so 255 comes back as -1.
    WriteSettings("[TestItems]\r\nDiskFormat=255\r\n");
    auto form = Form();
    ASSERT_TRUE(Load(form));
    EXPECT_EQ(form.ini.DiskFormat, -1);
}

// Once a load sets MPVersion to 1, a later file saying 0 does not clear it, and RDCheck stays
// visible.
TEST_F(Settings, MPVersionStaysOnceSet) {
    WriteSettings("[Setting]\r\nMPVersion=1\r\n", "a.ini");
    WriteSettings("[Setting]\r\nMPVersion=0\r\n", "b.ini");
    auto form = Form();
    ASSERT_TRUE(Load(form, "a.ini"));
    ASSERT_TRUE(Load(form, "b.ini"));
    EXPECT_EQ(form.ini.MPVersion, 1);
    EXPECT_TRUE(form.RDCheck.Visible);
}

// The Usb program disables and clears the SATA test box whatever the file says and collects 0, yet
// the file line EnSataTest=1 is left as it was because that program does not write the key.
TEST_F(Settings, UsbProgramKeepsTheSataTestLineAndClearsItsBox) {
    WriteSettings("[TestItems]\r\nEnSataTest=1\r\nEnFlashTest=1\r\n");
    auto form = Form(Flavor::Usb);
    EXPECT_FALSE(form.Fun3ChkBox.Enabled);
    ASSERT_TRUE(Load(form));
    EXPECT_FALSE(form.Fun3ChkBox.Checked);
    EXPECT_FALSE(form.Fun3ChkBox.Enabled);
    Save(form, "Stampline.ini");
    EXPECT_EQ(form.ini.EnSataTest, 0);
    EXPECT_EQ(IniFile(dir / "Stampline.ini").ReadString("TestItems", "EnSataTest", ""), "1");
    EXPECT_NE(read_file(dir / "Stampline.ini").find("[TestItems]\r\nEnSataTest=1\r\n"), std::string::npos);
}

// Loading drives the same rules as the operator's clicks, so box states depend on each other
// rather than on the file alone.
TEST_F(Settings, LoadRunsTheRulesOfTheBoxesItChanges) {
    WriteSettings(
        "[TestItems]\r\nEnPreFormat=1\r\nEnDownload=1\r\nDownloadType=2\r\nEnFormat=1\r\n"
        "DiskLabel=ABCDEFGHIJKL\r\n"
        "[DeviceSetting]\r\nVID=3c7e99\r\nManufName=ABCDEFGHIJKLMNOPQRST\r\n");
    auto form = Form(Flavor::Sata, ImageStamps{"090101", "090202", "", "", false});
    ASSERT_TRUE(Load(form));
    // "Pre-Format" ticked locks "Download Program", which enables the bin boxes and the strings.
    EXPECT_FALSE(form.DownloadChkBox.Enabled);
    EXPECT_TRUE(form.SataBinChk.Enabled && form.UsbBinChk.Enabled);
    // DownloadType=2 selects the USB bin, so the name shows the second image stamp.
    EXPECT_EQ(form.BinFileEdit.Text, "SYS_U.bin (090202)");
    EXPECT_TRUE(form.ManufStrEdit.Enabled && form.SerialNumEdit.Enabled);
    EXPECT_FALSE(form.FirmwareVerEdit.Enabled);
    EXPECT_TRUE(form.VolumeLabeledEdit.Enabled);
    // Text limits and the label cut, as an operator's paste would get them.
    EXPECT_EQ(form.ManufStrEdit.Text, "ABCDEFGHIJKLMNOP");
    // The vendor ID is cut to four characters in the record too, not only in the box.
    EXPECT_EQ(form.VendorIDEdit.Text, "3c7e");
    EXPECT_EQ(form.ini.VID, "3c7e");
    EXPECT_EQ(form.VolumeLabeledEdit.Text, "ABCDEFGHIJK");
    // The label cut to 11 characters brings exactly one message; the other cuts are silent.
    EXPECT_EQ(op.texts(), std::vector<std::string>{"FAT32 only support Volume label 11 characters!"});
}

// A load can show the encryption boxes but never hide them; whether EncryptionString is saved
// follows the record's EncryptionEnable, not the boxes' visibility.
TEST_F(Settings, EncryptionStringOnlyWhileEnabled) {
    WriteSettings("[DeviceSetting]\r\nEncryptionEnable=1\r\nEncryptionString=abc\r\n");
    auto form = Form();
    ASSERT_TRUE(Load(form));
    EXPECT_TRUE(form.GroupBox7.Visible && form.BnKeyFile.Visible && form.LeEncryption.Visible);
    Save(form, "on.ini");
    EXPECT_EQ(IniFile(dir / "on.ini").ReadString("DeviceSetting", "EncryptionString", "-"), "abc");

    WriteSettings("[DeviceSetting]\r\nEncryptionEnable=0\r\n", "off.ini");
    ASSERT_TRUE(Load(form, "off.ini"));
    EXPECT_TRUE(form.GroupBox7.Visible);  // never hidden again by a load
    Save(form, "off_saved.ini");
    EXPECT_FALSE(IniFile(dir / "off_saved.ini").ValueExists("DeviceSetting", "EncryptionString"));
}

// Each refused load returns false with exactly one message, yet still reads the log counters and
// shows the file name in INIFileEdit.
TEST_F(Settings, LoadFailuresAndTheirMessages) {
    struct Case {
        const char* name;
        std::string settings;  // empty: no settings file
        std::string flash;
        const char* message;
        const char* caption;
        bool read = true;  // the file's keys are taken
    };
    // Both expected texts embed the full path, so they are built from the test's own folder.
    const std::string missing_path = (dir / "Stampline.ini").string();
    const std::string too_large = "Cannot read the settings file " + missing_path + ": larger than " +
                                  std::to_string(kIniMaxFileBytes) + " bytes";
    // An empty ExtFlashFile leaves two spaces in "flash file  exist"; a malformed part line is
    // reported with the same text as a missing list; the decimal serial check has an empty
    // caption.
    const Case cases[] = {
        {"no settings file", "", kFlashList, nullptr, "Error"},
        {"no flash list name", "[TestItems]\r\nDiskLabel=X\r\n", kFlashList,
         "Please make sure the flash file  exist!\n", "Error"},
        {"flash list missing", "[FlashSetting]\r\nExtFlashFile=none.ini\r\n[TestItems]\r\nDiskLabel=X\r\n",
         kFlashList, "Please make sure the flash file none.ini format correct!\n", "Error"},
        {"flash list malformed", "[FlashSetting]\r\nExtFlashFile=flash.ini\r\n[TestItems]\r\nDiskLabel=X\r\n",
         "[Vendor]\r\nName0=V\r\n[V]\r\nName0=A x P-1 1 1 8 0 0 1 2 3 4 5 0\r\n",
         "Please make sure the flash file flash.ini format correct!\n", "Error"},
        {"hexadecimal serial while decimal",
         "[FlashSetting]\r\nExtFlashFile=flash.ini\r\n[DeviceSetting]\r\nSNDecimal=1\r\n[TestItems]\r\nDiskLabel=X\r\n",
         kFlashList, "Please check the loading Serial Numbers are not Hex.!", ""},
        // Far too large to be settings: refused at once, not loaded as defaults.
        {"settings file too large",
         "[FlashSetting]\r\nExtFlashFile=flash.ini\r\n[TestItems]\r\nDiskLabel=X\r\n" +
             std::string(kIniMaxFileBytes, ';'),
         kFlashList, too_large.c_str(), "Error", false},
    };
    for (const auto& c : cases) {
        // Each case starts from no settings file, so an empty settings string really means the
        // file is missing.
        std::filesystem::remove(dir / "Stampline.ini");
        if (!c.settings.empty()) write_file(dir / "Stampline.ini", c.settings);
        write_file(dir / "flash.ini", c.flash);
        std::filesystem::create_directories(dir / "log");
        // The log counters come from log/VTK8x.log in the program folder, which every case
        // provides.
        write_file(dir / "log" / "VTK8x.log", "[TestRecord]\r\nTotalTestCount=7\r\nNumberOfPass=6\r\n");
        ScriptedOperator seen;
        MainFormModel form(Flavor::Sata, dir.path(), {}, seen);
        EXPECT_FALSE(LoadSettings(form, dir / "Stampline.ini")) << c.name;
        ASSERT_EQ(seen.shown.size(), 1u) << c.name;
        EXPECT_EQ(seen.shown[0].text,
                  c.message ? std::string(c.message) : "Please make sure the file " + missing_path + " exist!\n")
            << c.name;
        EXPECT_EQ(seen.shown[0].caption, c.caption) << c.name;
        EXPECT_EQ(form.ini.TotalTestCount, 7) << c.name;
        EXPECT_EQ(form.ini.NumberOfPass, 6) << c.name;
        EXPECT_EQ(form.INIFileEdit.Text, "Stampline.ini") << c.name;
        // The keys are taken before the flash list is read; a missing file takes nothing.
        EXPECT_EQ(form.ini.DiskLabel, c.settings.empty() || !c.read ? "" : "X") << c.name;
    }
}

// These failures throw SettingsLoadError instead of returning false: a non-integer field ("12G")
// in the flash list, and a plain file standing where the log folder must be created.
TEST_F(Settings, LoadIsAbandonedByConversionAndLogFolderErrors) {
    write_file(dir / "flash.ini", "[Vendor]\r\nName0=V\r\n[V]\r\nName0=A x P 1 1 12G 0 0 1 2 3 4 5 0\r\n");
    WriteSettings("");
    auto form = Form();
    try {
        Load(form);
        FAIL() << "no error";
    } catch (const SettingsLoadError& e) {
        EXPECT_STREQ(e.what(), "'12G' is not a valid integer value");
    }

    TempDir other_home;
    // A file named log blocks creating the folder of that name.
    write_file(other_home / "log", "a file where the folder belongs");
    MainFormModel blocked(Flavor::Sata, other_home.path(), {}, op);
    try {
        LoadSettings(blocked, other_home / "Stampline.ini");
        FAIL() << "no error";
    } catch (const SettingsLoadError& e) {
        EXPECT_STREQ(e.what(), "Cannot create log directory.");
    }
}

// The record keeps at most 79 characters of the serial number, and the box shows at most 20 of
// those.
TEST_F(Settings, LoadCreatesTheLogFolderAndCutsOverLongSerialNumbers) {
    WriteSettings("[DeviceSetting]\r\nSerialNum=" + std::string(100, '7') + "\r\n");
    auto form = Form();
    ASSERT_TRUE(Load(form));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "log"));
    EXPECT_EQ(form.ini.SerialNum, std::string(79, '7'));
    EXPECT_EQ(form.SerialNumEdit.Text, std::string(20, '7'));  // the box's own limit
}

// Each case loads a flash selection, checks the boxes, then collects them back. DrvCurrent stores
// the list position: 3 shows " 8 mA" and collects 3, while 7 has no entry and falls to position 0,
// " 2 mA".
TEST_F(Settings, SelectionFromTheRecordAndCollectBack) {
    struct Case {
        const char* lines;
        const char* vendor;
        const char* code;
        const char* channel;
        const char* bank;
        const char* current;
        const char* flash_name;
        int channel_out, bank_out, current_out;
    };
    const Case cases[] = {
        {"FlashName=QR27T08B\r\nChannel=4\r\nBank=4\r\nDrvCurrent=3\r\n", "Qor", "Q27  /  QR27T08B (x1)", "4",
         "4", " 8 mA", "QR27T08B", 4, 4, 3},
        // No such part: the first part of the first vendor; values outside their lists show position 0.
        {"FlashName=NOPE\r\nChannel=6\r\nBank=8\r\nDrvCurrent=7\r\n", "Vex", "VXG  /  K9WBG08U1M (x2)", "4", "1",
         " 2 mA", "K9WBG08U1M", 4, 1, 0},
    };
    for (const auto& c : cases) {
        WriteSettings(c.lines);  // the lines continue the file's "FlashSetting" section
        auto form = Form();
        ASSERT_TRUE(Load(form));
        EXPECT_EQ(form.FlashVendorCmbx.Text(), c.vendor);
        EXPECT_EQ(form.FlashCodeCmBx.Text(), c.code);
        EXPECT_EQ(form.FlashChanCmBx.Text(), c.channel);
        EXPECT_EQ(form.FlashBankCmBx.Text(), c.bank);
        EXPECT_EQ(form.DrvCurrentCmBx.Text(), c.current);
        CollectSettings(form);
        EXPECT_EQ(form.ini.FlashName, c.flash_name);
        EXPECT_EQ(form.ini.Channel, c.channel_out);
        EXPECT_EQ(form.ini.Bank, c.bank_out);
        EXPECT_EQ(form.ini.DrvCurrent, c.current_out);
    }
}

// TimeOut 600000 ms is written as 10 minutes, and an absolute name ignores the folder; a directory
// in the way makes the save return false with an "Error" message quoting the system's reason.
TEST_F(Settings, SaveTargetsAndWriteFailure) {
    IniState record;
    record.TimeOut = 600000;
    ASSERT_TRUE(SaveSettings(dir.path(), "sub.ini", record, Flavor::Sata, op));
    EXPECT_EQ(IniFile(dir / "sub.ini").ReadInteger("Setting", "TimeOut", 0), 10);

    TempDir elsewhere;
    const auto absolute = (elsewhere / "abs.ini").string();
    ASSERT_TRUE(SaveSettings(dir.path(), absolute, record, Flavor::Sata, op));
    EXPECT_TRUE(std::filesystem::exists(absolute));

    std::filesystem::create_directories(dir / "folder.ini");
    EXPECT_FALSE(SaveSettings(dir.path(), "folder.ini", record, Flavor::Sata, op));
    ASSERT_EQ(op.shown.size(), 1u);
    EXPECT_EQ(op.shown[0].text, "Unable to write to " + (dir / "folder.ini").string() + ": Is a directory");
    EXPECT_EQ(op.shown[0].caption, "Error");
}

// The Save INI button makes the saved file current; a refused Load INI keeps both the current file
// and the boxes; a cancelled dialog does nothing.
TEST_F(Settings, LoadAndSaveButtonsChangeTheCurrentFile) {
    WriteSettings("[TestItems]\r\nDiskLabel=FROMFILE\r\n");
    auto form = Form();
    ASSERT_TRUE(Load(form));

    op.file_choices = {std::string("copy")};  // the dialog adds ".ini"
    form.INISaveBtnClick();
    EXPECT_EQ(form.SettingsFile, dir / "copy.ini");
    EXPECT_EQ(IniFile(dir / "copy.ini").ReadString("TestItems", "DiskLabel", ""), "FROMFILE");

    op.file_choices = {(dir / "gone.ini").string()};
    form.INILoadBtnClick();
    EXPECT_EQ(form.SettingsFile, dir / "copy.ini");  // a refused load changes nothing
    EXPECT_EQ(op.texts().back().rfind("Load INI refused: " + (dir / "gone.ini").string() + " cannot be read", 0), 0u)
        << op.texts().back();
    EXPECT_EQ(form.VolumeLabeledEdit.Text, "FROMFILE");

    op.file_choices = {std::nullopt};  // cancelled
    form.INISaveBtnClick();
    EXPECT_EQ(form.SettingsFile, dir / "copy.ini");
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.ini"));
}

// LockPasswordSHA256 is taken only as exactly 64 hexadecimal digits; a short value, or one with a
// sign or other non-digit, leaves the factory password in force. The save leaves the file's own
// line untouched, and matching is case-sensitive.
TEST_F(Settings, StationLockPasswordIsReadAsDigestAndNeverWritten) {
    // The digest of "line7" replaces the factory password; a malformed one keeps it.
    const std::string own =
        "[Setting]\r\nLockPasswordSHA256=d6155173a5c070699767ecae8573889ed1d570ffaa0276dbbf86c252476baab4\r\n";
    const std::string malformed = "[Setting]\r\nLockPasswordSHA256=d615\r\n";
    // Right length, but a sign and a non-digit where digits belong.
    const std::string not_hex =
        "[Setting]\r\nLockPasswordSHA256=+6155173a5c070699767ecae8573889ed1d570ffaa0276dbbf86c252476baabzz\r\n";
    for (const auto& [body, password, other] :
         {std::tuple{own, "line7", "vexdorp"}, std::tuple{malformed, "vexdorp", "line7"},
          std::tuple{not_hex, "vexdorp", "line7"}}) {
        WriteSettings(body);
        auto form = Form();
        ASSERT_TRUE(Load(form));
        EXPECT_TRUE(form.LockPassword.Matches(password)) << body;
        EXPECT_FALSE(form.LockPassword.Matches(other)) << body;
        Save(form, "Stampline.ini");
        // substr(10) starts at the newline after "[Setting]", so the key's whole line must remain.
        EXPECT_NE(read_file(dir / "Stampline.ini").find(body.substr(10)), std::string::npos) << "kept as set";
    }
    EXPECT_FALSE(settings::LockPassword::FromPlainText("line7").Matches("Line7"));
}

// A load made while MPVersion is 1 keeps the current password even if the file brings another;
// only a load made while unlocked can bring one, and the lock then keeps it.
TEST_F(Settings, ALockedStationKeepsItsPasswordAcrossLoads) {
    // "Load INI" stays usable while locked: a file of the operator's making must not bring
    // the password that opens the lock.
    const std::string line7 = "LockPasswordSHA256=d6155173a5c070699767ecae8573889ed1d570ffaa0276dbbf86c252476baab4\r\n";
    WriteSettings("[Setting]\r\nMPVersion=1\r\n", "locked.ini");
    WriteSettings("[Setting]\r\nMPVersion=0\r\n" + line7, "own.ini");
    auto form = Form();
    ASSERT_TRUE(Load(form, "locked.ini"));
    ASSERT_TRUE(Load(form, "own.ini"));
    EXPECT_TRUE(form.LockPassword.Matches("vexdorp"));
    EXPECT_FALSE(form.LockPassword.Matches("line7"));

    // While the lock is off, the load that turns it on brings its password.
    WriteSettings("[Setting]\r\nMPVersion=1\r\n" + line7, "own_locked.ini");
    auto open = Form();
    ASSERT_TRUE(Load(open, "own.ini"));
    ASSERT_TRUE(Load(open, "own_locked.ini"));
    EXPECT_TRUE(open.LockPassword.Matches("line7"));
    ASSERT_TRUE(Load(open, "locked.ini"));
    EXPECT_TRUE(open.LockPassword.Matches("line7"));
}

}  // namespace
}  // namespace stampline::settings
