// The headless program's contract on a station home folder: exit statuses, messages on
// standard error, and the files that start-up, the actions and the exit leave behind.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/headless.h"
#include "support/temp_dir.h"

namespace stampline::app {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

constexpr const char* kFlashList =
    "[Vendor]\r\nName0=Samsung\r\nName1=No\r\n"
    "[Samsung]\r\n"
    "Name0=K9WBG08 K9WBG08U1M K9WBG08U1M 1 2 16 0 0 0xEC 0xD3 0x51 0x95 0x58 0\r\n"
    "Name1=No\r\n";

// A settings file as a factory keeps it: a comment, an unknown key, LF line ends.
constexpr const char* kSettings =
    "; station 4, line B\n"
    "[Setting]\n"
    "ProductModel=VT\n"
    "TimeOut=3\n"
    "OperatorNote=keep me\n"
    "[FlashSetting]\n"
    "ExtFlashFile=flash.ini\n"
    "FlashName=K9WBG08U1M\n";

struct Result {
    int status = 0;
    std::string out, err;
};

Result RunProgram(const std::vector<std::string>& args, Flavor flavor = Flavor::Sata) {
    std::vector<std::string> full{ProgramName(flavor)};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const auto& a : full) argv.push_back(a.c_str());
    std::ostringstream out, err;
    Result r;
    auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), flavor, out, err);
    r.status = parsed.options ? RunHeadless(*parsed.options, flavor, argv[0], out, err) : parsed.exit_status;
    r.out = out.str();
    r.err = err.str();
    return r;
}

// "[Section]" and key names in file order.
std::vector<std::string> Layout(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            names.push_back(line);
            continue;
        }
        const auto eq = line.find('=');
        if (eq != std::string::npos) names.push_back(line.substr(0, eq));
    }
    return names;
}

const std::vector<std::string> kTableLayout = {
    "[Setting]", "ProductModel", "MPVersion", "TimeOut", "ConnectDevNum",
    "[TestItems]", "EnSataTest", "EnFlashTest", "EnPreFormat", "EnDownload", "DownloadType", "EnRWTest", "EnFormat",
    "DiskFormat", "DiskLabel", "SaveDefTable",
    "[DeviceSetting]", "ModelNum", "FirmwareVer", "SerialNum", "SNAutoInc", "SNDecimal", "SNErrReuse", "VID", "PID",
    "ManufName", "ProductName",
    "[FlashSetting]", "ExtFlashFile", "Capacity", "FlashName", "Channel", "Bank", "DrvCurrent",
    "[FwSetting]", "DefPercentage", "ResPercentage", "Bch8ReadErrorThreshold", "Bch15ReadErrorThreshold",
    "Bch8EccErrorCopyThreshold", "Bch15EccErrorCopyThreshold", "WearLevelFrequency", "SmartEnable", "SecurityEnable",
    "SlumberEnable", "InterleaveEnable", "ScrambleEnable", "RemapEnable", "ParallelMemEnable", "SecurityEraseEnable",
    "UsbRemovable", "UsbLedP14",
    "[RDSetting]", "TableIn", "TableOut"};

TEST(Headless, SaveIniWritesTheTableAndUpdatesStamplineIniInPlace) {
    TempDir dir;
    const auto home = dir / "home";
    std::filesystem::create_directories(home);
    write_file(home / "Stampline.ini", kSettings);
    write_file(home / "flash.ini", kFlashList);
    const auto out_ini = dir / "out.ini";

    const auto r = RunProgram({"--headless", "--home", home.string(), "--save-ini", out_ini.string()});
    EXPECT_EQ(r.status, ExitOk) << r.err;

    const auto saved = read_file(out_ini);
    EXPECT_EQ(Layout(saved), kTableLayout);
    EXPECT_NE(saved.find("TimeOut=3\r\n"), std::string::npos);  // a new file has CR LF line ends

    // The exit saved into "Stampline.ini" too: its own lines kept byte for byte, its
    // line ends kept, the keys it lacked added to their sections.
    const auto updated = read_file(home / "Stampline.ini");
    EXPECT_EQ(updated.rfind("; station 4, line B\n[Setting]\nProductModel=VT\nTimeOut=3\nOperatorNote=keep me\n", 0),
              0u)
        << updated;
    EXPECT_EQ(updated.find('\r'), std::string::npos);
    EXPECT_NE(updated.find("DiskLabel="), std::string::npos);
    // The yield counters went to the file the next start does not read.
    EXPECT_TRUE(std::filesystem::exists(home / "log" / "VTSSD.log"));
}

TEST(Headless, StartUpFailuresExitWithThree) {
    TempDir dir;
    // No settings file at all.
    auto r = RunProgram({"--headless", "--home", dir.path().string()});
    EXPECT_EQ(r.status, ExitStartupFailed);
    EXPECT_NE(r.err.find("Please make sure the file "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Stampline.ini exist!"), std::string::npos) << r.err;

    // A settings file whose flash list is missing.
    write_file(dir / "Stampline.ini", kSettings);
    r = RunProgram({"--headless", "--home", dir.path().string()}, Flavor::Usb);
    EXPECT_EQ(r.status, ExitStartupFailed);
    EXPECT_NE(r.err.find("Please make sure the flash file flash.ini format correct!"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace stampline::app
