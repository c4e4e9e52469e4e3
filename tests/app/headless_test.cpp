// The headless program's contract on a station home folder: exit statuses, messages on
// standard error, and the files that start-up, the actions and the exit leave behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <streambuf>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/headless.h"
#include "app/home.h"
#include "platform/stop_signal.h"
#include "settings/digest.h"
#include "settings/ini_file.h"
#include "sim/demo_station.h"
#include "support/temp_dir.h"

namespace stampline::app {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

constexpr const char* kFlashList =
    "[Vendor]\r\nName0=Korvan\r\nName1=No\r\n"
    "[Korvan]\r\n"
    "Name0=VXW K9WBG08U1M K9WBG08U1M 1 2 16 0 0 0x3C 0xD3 0x51 0x95 0x58 0\r\n"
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

Result RunProgram(const std::vector<std::string>& args, Flavor flavor = Flavor::Sata,
                  std::ostream* err_stream = nullptr) {
    std::vector<std::string> full{ProgramName(flavor)};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const auto& a : full) argv.push_back(a.c_str());
    std::ostringstream out, err;
    Result r;
    auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), flavor, out, err);
    std::ostream& e = err_stream ? *err_stream : err;
    r.status = parsed.options ? RunHeadless(*parsed.options, flavor, argv[0], out, e, err_stream != nullptr)
                              : parsed.exit_status;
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
    // A station without drives, so the test never talks to the machine's own USB disks.
    write_file(dir / "empty.ini", "[Station]\nRootHub1=8\n");

    const auto r = RunProgram({"--headless", "--home", home.string(), "--simulate", (dir / "empty.ini").string(),
                               "--save-ini", out_ini.string()});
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

// "Save INI" names the settings file that the exit saves to; "Stampline.ini" in the home
// folder is saved as well unless that name (letter case counts) is part of it.
TEST(Headless, ExitSavesStamplineIniUnlessTheSettingsFileIsNamedSo) {
    struct Case {
        const char* chosen;  // below the test folder
        bool home_saved;
    };
    for (const Case c : {Case{"out.ini", true}, Case{"other/Stampline.ini", false}, Case{"other/stampline.ini", true}}) {
        SCOPED_TRACE(c.chosen);
        TempDir dir;
        const auto home = dir / "home";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(dir / "other");
        write_file(home / "Stampline.ini", kSettings);
        write_file(home / "flash.ini", kFlashList);
        write_file(dir / "empty.ini", "[Station]\nRootHub1=8\n");
        const auto chosen = dir / c.chosen;

        const auto r = RunProgram({"--headless", "--home", home.string(), "--simulate",
                                   (dir / "empty.ini").string(), "--save-ini", chosen.string()});
        EXPECT_EQ(r.status, ExitOk) << r.err;
        EXPECT_EQ(Layout(read_file(chosen)), kTableLayout);
        const auto home_file = read_file(home / "Stampline.ini");
        EXPECT_EQ(home_file == kSettings, !c.home_saved) << home_file;
    }
}

TEST(Headless, StartUpFailuresExitWithThree) {
    TempDir dir;
    const auto station = (dir / "empty.ini").string();
    write_file(station, "[Station]\nRootHub1=8\n");
    // A station file that is not there.
    auto r = RunProgram({"--headless", "--home", dir.path().string(), "--simulate", (dir / "none.ini").string()});
    EXPECT_EQ(r.status, ExitStartupFailed);
    EXPECT_NE(r.err.find("none.ini"), std::string::npos) << r.err;

    // A home folder that is not there: nothing is created in its place.
    r = RunProgram({"--headless", "--home", (dir / "typo" / "home").string(), "--simulate", station});
    EXPECT_EQ(r.status, ExitStartupFailed);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "typo"));

    // No settings file at all.
    r = RunProgram({"--headless", "--home", dir.path().string(), "--simulate", station});
    EXPECT_EQ(r.status, ExitStartupFailed);
    EXPECT_NE(r.err.find("Please make sure the file "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Stampline.ini exist!"), std::string::npos) << r.err;

    // A settings file whose flash list is missing.
    write_file(dir / "Stampline.ini", kSettings);
    r = RunProgram({"--headless", "--home", dir.path().string(), "--simulate", station}, Flavor::Usb);
    EXPECT_EQ(r.status, ExitStartupFailed);
    EXPECT_NE(r.err.find("Please make sure the flash file flash.ini format correct!"), std::string::npos) << r.err;
}

// --load-ini before the action: a file that cannot be loaded whole is refused with exit
// status 3, no action runs and the station's settings come out as they went in; a good
// one is loaded and becomes the settings file.
TEST(Headless, LoadIniIsAllOrNothing) {
    TempDir dir;
    const auto home = dir / "home";
    std::filesystem::create_directories(home);
    write_file(home / "Stampline.ini", kSettings);
    write_file(home / "flash.ini", kFlashList);
    write_file(dir / "empty.ini", "[Station]\nRootHub1=8\n");
    const std::vector<std::string> station{"--headless", "--home", home.string(), "--simulate",
                                           (dir / "empty.ini").string()};
    const auto run = [&](std::vector<std::string> more) {
        auto args = station;
        args.insert(args.end(), more.begin(), more.end());
        return RunProgram(args);
    };
    // The settings as a station without a load leaves them at exit.
    ASSERT_EQ(run({}).status, ExitOk);
    const std::string baseline = read_file(home / "Stampline.ini");

    std::filesystem::create_directories(dir / "folder.ini");
    static constexpr char kGarbage[] = "\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe[\x01\x02";
    write_file(dir / "garbage.ini", std::string(kGarbage, sizeof kGarbage - 1));
    write_file(dir / "sectionless.ini", "SerialNum=999\nTimeOut=1\n");
    write_file(dir / "lost_list.ini", "[FlashSetting]\nExtFlashFile=absent.ini\n[Setting]\nTimeOut=9\n");
    for (const char* file : {"folder.ini", "garbage.ini", "sectionless.ini", "lost_list.ini"}) {
        SCOPED_TRACE(file);
        const auto r = run({"--load-ini", (dir / file).string(), "--save-ini", (dir / "saved.ini").string()});
        EXPECT_EQ(r.status, ExitStartupFailed) << r.err;
        EXPECT_NE(r.err.find("Load INI refused: " + (dir / file).string()), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "saved.ini"));
        EXPECT_EQ(read_file(home / "Stampline.ini"), baseline);
    }

    write_file(dir / "product.ini", std::string(kSettings) + "[DeviceSetting]\nModelNum=PRODUCT-B\n");
    const auto r = run({"--load-ini", (dir / "product.ini").string()});
    EXPECT_EQ(r.status, ExitOk) << r.err;
    EXPECT_NE(read_file(dir / "product.ini").find("ModelNum=PRODUCT-B"), std::string::npos);
    EXPECT_NE(read_file(home / "Stampline.ini").find("ModelNum=PRODUCT-B"), std::string::npos);
}

TEST(Headless, HomeIsTheExecutablesFolderUnlessGiven) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(ResolveHome(std::nullopt, "ignored").folder, self.parent_path());  // the build tree is writable
    const auto given = ResolveHome(std::filesystem::path("station/../home"), nullptr).folder;
    EXPECT_TRUE(given.is_absolute());
    EXPECT_EQ(given.filename(), "home");
}

TEST(Headless, MakeDemoStationLaysOutTheProgramsKindOfStation) {
    TempDir dir;
    for (Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        const auto folder = dir / ProgramName(flavor);
        std::string name = ProgramName(flavor), option = "--make-demo-station", target = folder.string();
        char* argv[] = {name.data(), option.data(), target.data()};
        EXPECT_EQ(program_main(3, argv, flavor), ExitOk);
        const auto station = read_file(folder / sim::DemoStationFileName);
        EXPECT_NE(station.find(flavor == Flavor::Sata ? "Flavor=SATA" : "Flavor=USB"), std::string::npos) << station;
        for (const char* file : {"Stampline.ini", "GDP.bin", "satatest.bin", "SYS_S.bin", "SYS_U.bin"})
            EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
    }
}

// The demo station of the Quick start: four drives on slots 1 to 4, the fourth failing
// its pre-format unless built without a fault.
class DemoStation {
public:
    explicit DemoStation(Flavor flavor, int faulty_drive = 4) : home_(dir_ / "station") {
        sim::DemoOptions options;
        options.flavor = flavor;
        options.faulty_drive = faulty_drive;
        std::string error;
        EXPECT_TRUE(sim::BuildDemoStation(home_, options, error)) << error;
    }
    const std::filesystem::path& home() const { return home_; }
    void set(const char* section, const char* key, const char* value) {
        settings::IniFile(home_ / "Stampline.ini").WriteString(section, key, value);
    }
    std::vector<std::string> args(std::vector<std::string> action) const {
        std::vector<std::string> a{"--headless", "--home", home_.string(), "--simulate",
                                   (home_ / sim::DemoStationFileName).string(), "--time-scale", "0.01"};
        a.insert(a.end(), action.begin(), action.end());
        return a;
    }

private:
    TempDir dir_;
    std::filesystem::path home_;
};

nlohmann::json Json(const Result& r) {
    try {
        return nlohmann::json::parse(r.out);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "no JSON document on standard output: " << e.what() << "\n" << r.out << r.err;
        return {};
    }
}

TEST(HeadlessStation, RefreshIdentifiesTheDemoDrivesInBothPrograms) {
    for (Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        SCOPED_TRACE(ProgramName(flavor));
        DemoStation station(flavor);
        const auto r = RunProgram(station.args({"--refresh", "--json"}), flavor);
        EXPECT_EQ(r.status, ExitOk) << r.err;
        EXPECT_EQ(r.err.find("[--] "), std::string::npos) << r.err;  // trace lines only with --verbose
        const auto doc = Json(r);
        ASSERT_EQ(doc["rows"].size(), 12u);
        for (int slot = 1; slot <= 12; ++slot) {
            const auto& row = doc["rows"][slot - 1];
            EXPECT_EQ(row["slot"], slot);
            if (slot <= 4) {
                EXPECT_EQ(row["connect"], "YES") << slot;
                EXPECT_GT(row["capacity_mib"].get<int>(), 0) << slot;
                EXPECT_EQ(row["cap_serial"], std::to_string(row["capacity_mib"].get<int>()) + " MB") << slot;
            } else {
                EXPECT_EQ(row["connect"], "") << slot;
            }
            EXPECT_EQ(row["status"], "");
        }
    }
}

TEST(HeadlessStation, StartExitStatusFollowsTheDrives) {
    struct Case {
        Flavor flavor;
        int faulty_drive;
        int exit_status;
        const char* pass_total;
    };
    for (const Case c : {Case{Flavor::Sata, 4, ExitDriveFailed, "3 / 4"}, Case{Flavor::Usb, 4, ExitDriveFailed, "3 / 4"},
                         Case{Flavor::Sata, 0, ExitOk, "4 / 4"}}) {
        SCOPED_TRACE(ProgramName(c.flavor) + " faulty " + std::to_string(c.faulty_drive));
        DemoStation station(c.flavor, c.faulty_drive);
        const auto cdb = station.home() / "cdb.txt";
        const auto r = RunProgram(station.args({"--start", "--json", "--verbose", "--cdb-trace", cdb.string()}),
                                  c.flavor);
        EXPECT_EQ(r.status, c.exit_status) << r.err;
        const auto doc = Json(r);
        EXPECT_EQ(doc["pass_total"], c.pass_total);
        EXPECT_EQ(doc["exit_status"], c.exit_status);
        ASSERT_EQ(doc["rows"].size(), 12u);
        for (int slot = 1; slot <= 4; ++slot) {
            const auto& row = doc["rows"][slot - 1];
            EXPECT_FALSE(row["serial"].get<std::string>().empty()) << slot;
            EXPECT_EQ(row["cap_serial"], row["serial"]) << slot;
            if (slot == c.faulty_drive) {
                EXPECT_EQ(row["status"], "Fail (C00)");
                EXPECT_EQ(row["result_code"], 4);
                EXPECT_EQ(row["steps"]["pre_format"], "Fail");
                EXPECT_EQ(row["steps"]["format"], "Fail");
            } else {
                EXPECT_EQ(row["status"], "Pass") << slot;
                EXPECT_EQ(row["result_code"], 0) << slot;
                EXPECT_EQ(row["steps"]["format"], "Pass") << slot;
            }
        }
        EXPECT_EQ(doc["rows"][4]["status"], "");

        // One log line per drive after the header, and the counters written at exit.
        std::vector<std::filesystem::path> logs;
        for (const auto& e : std::filesystem::directory_iterator(station.home() / "log"))
            if (e.path().extension() == ".txt") logs.push_back(e.path());
        ASSERT_EQ(logs.size(), 1u);
        const auto log = read_file(logs[0]);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
        EXPECT_NE(read_file(station.home() / "log" / "VTSSD.log").find("TotalTestCount=4"), std::string::npos);

        // --cdb-trace: whole lines of four fields; --verbose: trace lines prefixed by slot.
        std::istringstream lines(read_file(cdb));
        int count = 0;
        const std::regex record(R"(/sim/dev/[^\t]+\t(in|out)\t[0-9]+\t([0-9A-F]{2} ){11}[0-9A-F]{2})");
        for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(std::regex_match(line, record)) << line;
        EXPECT_GT(count, 100);
        EXPECT_NE(r.err.find("\n[ 4] "), std::string::npos);
    }
}

// A stand-alone station leaves one run record a run, naming what each drive was built with
// and the port it sat in; --yield --by-port counts them per port and day.
TEST(HeadlessStation, EveryRunLeavesARecordOfItsRecipeAndTheYieldByPort) {
    DemoStation station(Flavor::Sata, 4);
    for (int run = 0; run < 2; ++run) ASSERT_EQ(RunProgram(station.args({"--start"})).status, ExitDriveFailed);
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(station.home() / "log"))
        if (e.path().extension() == ".jsonl") files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    std::istringstream lines(read_file(files[0]));
    std::vector<nlohmann::json> runs;
    for (std::string line; std::getline(lines, line);) runs.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(runs.size(), 2u);
    const auto& recipe = runs[1]["recipe"];
    EXPECT_EQ(recipe["program"].get<std::string>().rfind("stampline-sata ", 0), 0u);
    EXPECT_EQ(recipe["images_sha256"]["GDP.bin"], settings::Sha256Hex(read_file(station.home() / "GDP.bin")));
    EXPECT_EQ(recipe["settings_file"], "Stampline.ini");
    EXPECT_EQ(recipe["settings_sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(recipe, runs[0]["recipe"]);  // nothing changed between the runs but the serial numbers
    ASSERT_EQ(runs[1]["drives"].size(), 4u);
    EXPECT_NE(runs[1]["drives"][0]["serial"], runs[0]["drives"][0]["serial"]);

    const auto r = RunProgram(station.args({"--yield", "--by-port", "--json"}));
    ASSERT_EQ(r.status, ExitOk) << r.err;
    const auto rows = Json(r)["rows"];
    ASSERT_EQ(rows.size(), 4u);
    std::set<std::string> ports;
    for (const auto& row : rows) {
        ports.insert(row["port_path"].get<std::string>());
        EXPECT_EQ(row["tested"], 2);
    }
    EXPECT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports.count(""), 0u);
    // The faulty drive's port passed nothing.
    const std::string faulty = runs[1]["drives"][3]["port_path"];
    for (const auto& row : rows) EXPECT_EQ(row["passed"], row["port_path"] == faulty ? 0 : 2) << row.dump();
}

// The boxes that --start ticks reach the drive: the first drive's program functions as the
// command-block trace shows them (SATA blocks: function in byte 3, option in byte 4;
// pre-format is function 3 and always has "Later -> Early", the defect-table check and the
// code-block recovery are function 1).
TEST(HeadlessStation, StartOptionsTickTheirBoxes) {
    struct Case {
        const char* option;
        std::vector<std::string> sent, not_sent;
    };
    const Case cases[] = {
        {"", {"A1 06 00 03 0C "}, {"A1 06 00 01 "}},
        {"--erase-early-bad", {"A1 06 00 01 01 ", "A1 06 00 03 0D "}, {"A1 06 00 03 0C "}},
        {"--repair-used", {"A1 06 00 03 1C "}, {"A1 06 00 03 0C ", "A1 06 00 01 "}},
        {"--recover-code-block", {"A1 06 00 01 10 ", "A1 06 00 03 0C "}, {"A1 06 00 01 01 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        DemoStation station(Flavor::Sata);
        const auto cdb = station.home() / "cdb.txt";
        std::vector<std::string> action{"--start", "--cdb-trace", cdb.string()};
        if (*c.option != '\0') action.emplace_back(c.option);
        EXPECT_EQ(RunProgram(station.args(action)).status, ExitDriveFailed);  // the fourth drive fails
        std::vector<std::string> blocks;  // the first drive's command blocks
        std::istringstream lines(read_file(cdb));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("/sim/dev/Drive1\t", 0) == 0) blocks.push_back(line.substr(line.rfind('\t') + 1));
        const auto sent = [&](const std::string& prefix) {
            return std::any_of(blocks.begin(), blocks.end(), [&](const std::string& b) { return b.rfind(prefix, 0) == 0; });
        };
        for (const auto& prefix : c.sent) EXPECT_TRUE(sent(prefix)) << prefix;
        for (const auto& prefix : c.not_sent) EXPECT_FALSE(sent(prefix)) << prefix;
    }
}

TEST(HeadlessStation, RefusedStartExitsWithTwoAndItsMessage) {
    struct Case {
        std::vector<std::array<const char*, 3>> settings;
        const char* message;
    };
    const Case cases[] = {
        {{{"TestItems", "DownloadType", "0"}}, "At lease one bin file needed!"},
        {{{"FwSetting", "RemapEnable", "1"}, {"FwSetting", "DefPercentage", "61"}},
         "Maximum of Defect Ratio is 6% when remap enable"},
        // The start-up refresh runs before the settings load, so START is enabled and refuses.
        {{{"Setting", "ConnectDevNum", "3"}}, "Please Make sure the Connection devices Number!!"},
        {{{"TestItems", "EnSataTest", "0"}, {"TestItems", "EnFlashTest", "0"}, {"TestItems", "EnPreFormat", "0"},
          {"TestItems", "EnDownload", "0"}, {"TestItems", "EnRWTest", "0"}, {"TestItems", "EnFormat", "0"},
          {"TestItems", "EnFlashModule", "0"}},
         "Nothing to run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        DemoStation station(Flavor::Sata);
        for (const auto& [section, key, value] : c.settings) station.set(section, key, value);
        const auto r = RunProgram(station.args({"--start"}));
        EXPECT_EQ(r.status, ExitRefused);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");  // no run, no list
        EXPECT_FALSE(std::filesystem::exists(station.home() / "drives" / "drive1.img.state"));
    }

    // Without "GDP.bin" START stays disabled: the window greys the button, the front end says why.
    DemoStation station(Flavor::Usb);
    std::filesystem::remove(station.home() / "GDP.bin");
    const auto r = RunProgram(station.args({"--start"}), Flavor::Usb);
    EXPECT_EQ(r.status, ExitRefused);
    EXPECT_NE(r.err.find("<WARNING> Can't find file : "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("START is not enabled: a required file is missing."), std::string::npos) << r.err;
}

TEST(HeadlessStation, EngineeringActions) {
    DemoStation station(Flavor::Sata);
    const auto home = station.home();

    // A drive that was never pre-formatted has no table to read: the partial file goes.
    auto r = RunProgram(station.args({"--rd", "get"}));
    EXPECT_EQ(r.status, ExitDriveFailed);
    EXPECT_NE(r.err.find("Get Def. Table Fail"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(home / "TableIn.txt"));

    // After a production run the first drive has its table: read it, then write it back.
    EXPECT_EQ(RunProgram(station.args({"--start"})).status, ExitDriveFailed);  // the fourth drive fails
    r = RunProgram(station.args({"--rd", "get"}));
    EXPECT_EQ(r.status, ExitOk) << r.err;
    EXPECT_GT(std::filesystem::file_size(home / "TableIn.txt"), 0u);
    station.set("RDSetting", "TableOut", "TableIn.txt");
    r = RunProgram(station.args({"--rd", "put"}));
    EXPECT_EQ(r.status, ExitOk) << r.err;
    EXPECT_NE(r.err.find("Put Def. Table O.K."), std::string::npos) << r.err;

    // The flash of the first drive, selected and stored in "Stampline.ini".
    station.set("FlashSetting", "FlashName", "none");
    r = RunProgram(station.args({"--detect-flash"}));
    EXPECT_EQ(r.status, ExitOk) << r.err;
    EXPECT_NE(r.out.find("Flash Auto Detect Result"), std::string::npos);
    EXPECT_NE(r.out.find("Channel / Bank : 4 / 2"), std::string::npos) << r.out;
    EXPECT_NE(read_file(home / "Stampline.ini").find("FlashName=KV32G8A"), std::string::npos);

    // The key file only where the settings offer it.
    r = RunProgram(station.args({"--key-file"}));
    EXPECT_EQ(r.status, ExitRefused);
    station.set("DeviceSetting", "EncryptionEnable", "1");
    r = RunProgram(station.args({"--key-file"}));
    EXPECT_EQ(r.status, ExitOk) << r.err;
    EXPECT_NE(r.err.find("Generate the key file successfully"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(home / "KeyFile.dat"), 128u);

    // The production lock keeps the settings pages, and so "Save INI" and the RD page, shut.
    station.set("Setting", "MPVersion", "1");
    r = RunProgram(station.args({"--save-ini", (home / "copy.ini").string()}));
    EXPECT_EQ(r.status, ExitRefused) << r.err;
    EXPECT_FALSE(std::filesystem::exists(home / "copy.ini"));
    EXPECT_EQ(RunProgram(station.args({"--rd", "get"})).status, ExitRefused);
}

// Rebuild with "Close AP after Rebuild ": the first drive passed, so the window closes
// after the run, and the list is printed before the program ends.
TEST(HeadlessStation, RebuildClosesTheWindowAfterTheRun) {
    DemoStation station(Flavor::Usb);
    const auto r = RunProgram(station.args({"--rd", "rebuild", "--close-after-rebuild", "--json"}), Flavor::Usb);
    EXPECT_EQ(r.status, ExitOk) << r.err;
    EXPECT_NE(r.err.find("Rebuild O.K., Close the AP"), std::string::npos) << r.err;
    const auto doc = Json(r);
    EXPECT_EQ(doc["action"], "rd-rebuild");
    EXPECT_EQ(doc["rows"][0]["status"], "Pass");
}

// Standard error that asks the process to terminate, once, when a trace line of slot 1
// goes by: an operator's Ctrl-C in the middle of a run.
class InterruptingStream : public std::streambuf {
public:
    explicit InterruptingStream(int signal) : signal_(signal) {}
    std::string text;

protected:
    int overflow(int c) override {
        if (c == EOF) return 0;
        text += static_cast<char>(c);
        if (!sent_ && text.find("[ 1] ") != std::string::npos) {
            sent_ = true;
            ::kill(::getpid(), signal_);
        }
        return c;
    }

private:
    int signal_;
    bool sent_ = false;
};

TEST(HeadlessStation, InterruptClosesTheWindowWithoutLoggingTheRun) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        DemoStation station(Flavor::Sata);
        InterruptingStream buffer(signal);
        std::ostream err(&buffer);
        const auto r = RunProgram(station.args({"--start", "--verbose"}), Flavor::Sata, &err);
        EXPECT_EQ(r.status, ExitInterrupted);
        EXPECT_NE(buffer.text.find("Interrupted: the window was closed"), std::string::npos);
        // The stopped run is not logged, but the window's exit saved the counters and settings.
        for (const auto& e : std::filesystem::directory_iterator(station.home() / "log"))
            EXPECT_NE(e.path().extension(), ".txt") << e.path();
        EXPECT_TRUE(std::filesystem::exists(station.home() / "log" / "VTSSD.log"));
    }
}

// Standard output that asks the process to terminate once `lists` lists went by, or after
// a minute at the latest, so that a missing refresh fails the test instead of hanging it.
class TerminatingAfterLists : public std::streambuf {
public:
    explicit TerminatingAfterLists(int lists)
        : lists_(lists), watchdog_([this](StopToken stop) {
              // The station's own watcher must be the one to hear the signal.
              sigset_t signals;
              sigemptyset(&signals);
              sigaddset(&signals, SIGTERM);
              sigaddset(&signals, SIGINT);
              pthread_sigmask(SIG_BLOCK, &signals, nullptr);
              if (stop.wait_for(std::chrono::seconds(60)) && !sent_.exchange(true))
                  ::kill(::getpid(), SIGTERM);
          }) {}
    std::string text;
    int lists() const {
        int n = 0;
        for (auto at = text.find("Pass/Total: "); at != std::string::npos; at = text.find("Pass/Total: ", at + 1)) ++n;
        return n;
    }

protected:
    int overflow(int c) override {
        if (c == EOF) return 0;
        text += static_cast<char>(c);
        if (c == '\n' && lists() >= lists_ && !sent_.exchange(true)) ::kill(::getpid(), SIGTERM);
        return c;
    }

private:
    int lists_;
    std::atomic<bool> sent_{false};
    StoppableThread watchdog_;
};

// --watch in both programs: drive 2 is pulled and put back by the station file while the
// station watches; each gives exactly one rescan (one printed list after the start-up's
// one), and SIGTERM ends the watch as "Close" does.
TEST(HeadlessStation, WatchRefreshesOnceForAnUnplugAndOnceForAPlug) {
    for (const Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        DemoStation station(flavor, 0);
        const auto station_file = station.home() / sim::DemoStationFileName;
        settings::IniFile(station_file).WriteString("Drive2", "UnplugAtMs", "30000");
        settings::IniFile(station_file).WriteString("Drive2", "PlugAtMs", "150000");
        TerminatingAfterLists buffer(3);
        std::ostream out(&buffer);
        std::ostringstream err;
        auto args = station.args({"--watch"});
        args.insert(args.begin(), ProgramName(flavor));
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream help;
        auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), flavor, help, help);
        ASSERT_TRUE(parsed.options) << help.str();
        const int status = RunHeadless(*parsed.options, flavor, argv[0], out, err, true);
        EXPECT_EQ(status, ExitOk) << err.str();
        ASSERT_EQ(buffer.lists(), 3) << buffer.text;

        // Each list's "Connect " cells: start-up four drives, then drive 2 gone, then back.
        std::vector<int> present;
        std::istringstream lines(buffer.text);
        int yes = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" | YES ") != std::string::npos) ++yes;
            if (line.rfind("Pass/Total: ", 0) == 0) {
                present.push_back(yes);
                yes = 0;
            }
        }
        EXPECT_EQ(present, (std::vector<int>{4, 3, 4})) << buffer.text;
        EXPECT_EQ(err.str().find("Interrupted"), std::string::npos) << err.str();
        EXPECT_TRUE(std::filesystem::exists(station.home() / "log" / "VTSSD.log"));
    }
}

}  // namespace
}  // namespace stampline::app
