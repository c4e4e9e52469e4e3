// The Windows window driven from outside its process, as Windows automation drives it:
// both programs on the emulated demo station (four drives, the fourth failing
// pre-format), their controls found by class and caption, the list read across the
// process boundary, and the results compared with a headless run of the same station.
//
//   window_test <stampline-sata.exe> <stampline-usb.exe>   (under wine, with a display)
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "automation.h"
#include "sim/demo_station.h"

namespace {

using namespace stampline;
using namespace stampline::automation;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::array<std::wstring, 2> g_programs;  // SATA, USB

constexpr auto kStartUp = 60s;
constexpr auto kRun = 180s;
constexpr const char* kFactoryPassword = "vexdorp";

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Every key of an INI file as "Section/Key" -> value.
std::map<std::string, std::string> IniKeys(const fs::path& p) {
    std::map<std::string, std::string> keys;
    std::istringstream in(ReadFile(p));
    std::string line, section;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
        } else if (const auto eq = line.find('='); eq != std::string::npos) {
            keys[section + "/" + line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return keys;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class WindowTest : public ::testing::TestWithParam<Flavor> {
protected:
    const std::wstring& program() const { return g_programs[GetParam() == Flavor::Sata ? 0 : 1]; }
    std::string word() const { return GetParam() == Flavor::Sata ? "SATA" : "USB"; }
    std::wstring title() const { return Wide("Vantrel K8x " + word() + " M.P. Tool B.2.2"); }

    // The demo station in a fresh folder of its own.
    fs::path Station(const std::string& name) {
        const fs::path dir = TempFolder(name + "-" + word());
        folders_.push_back(dir);
        sim::DemoOptions options;
        options.flavor = GetParam();
        std::string error;
        EXPECT_TRUE(sim::BuildDemoStation(dir, options, error)) << error;
        return dir;
    }
    static std::wstring StationArguments(const fs::path& home, const char* time_scale = "0.01") {
        return L"--home \"" + home.wstring() + L"\" --simulate \"" + (home / sim::DemoStationFileName).wstring() +
               L"\" --time-scale " + Wide(time_scale);
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& dir : folders_) fs::remove_all(dir, ec);
    }

private:
    std::vector<fs::path> folders_;
};

// One program with its window open.
struct Window {
    Window(const std::wstring& program, const std::wstring& arguments, const std::wstring& title)
        : process(program, arguments) {
        WaitFor([&] { return (main = FindTopWindow(process.id(), title, L"StamplineMainForm")) != nullptr; }, kStartUp);
        list = FindChild(main, L"SysListView32", L"Result list");
    }
    HWND button(const std::wstring& caption) const { return FindChild(main, L"Button", caption); }
    HWND yield_box() const { return GetWindow(FindChild(main, L"Button", L"Pass/Total"), GW_HWNDNEXT); }
    HWND settings_file_box() const { return GetWindow(button(L"Save INI"), GW_HWNDNEXT); }
    bool start_usable() const { return Enabled(button(L"START")); }
    // The start-up scan has filled the list.
    bool WaitReady() const {
        return WaitFor([&] { return ItemCount(list) == 12 && start_usable(); }, kStartUp);
    }
    // A dialog of this program with this title (the system's standard dialog class).
    HWND WaitDialog(const std::wstring& dialog_title) const {
        HWND found = nullptr;
        WaitFor([&] { return (found = FindTopWindow(process.id(), dialog_title, L"#32770")) != nullptr; }, 30s);
        return found;
    }
    // A dialog of this program other than the main window whose title is not `except`.
    HWND WaitAnyDialog() const {
        HWND found = nullptr;
        WaitFor([&] { return (found = FindTopWindow(process.id(), L"", L"#32770")) != nullptr; }, 30s);
        return found;
    }
    std::optional<DWORD> Close() {
        PostMessageW(main, WM_CLOSE, 0, 0);
        auto status = process.Wait(60s);
        // What kept the program open: the windows it still shows.
        if (!status)
            for (HWND left : TopWindows(process.id())) {
                const std::wstring what = ClassOf(left) + L" \"" + TextOf(left) + L"\": " + MessageText(left);
                ADD_FAILURE() << "still open: " << std::string(what.begin(), what.end());
            }
        return status;
    }

    Process process;
    HWND main = nullptr;
    HWND list = nullptr;
};

TEST_P(WindowTest, StartShowsWhatAHeadlessRunOfTheSameStationReports) {
    // The same station run headless.
    const fs::path headless_home = Station("headless");
    const fs::path output = headless_home / "list.json";
    {
        Process headless(program(), L"--headless --json --start " + StationArguments(headless_home), output);
        ASSERT_TRUE(headless.Wait(kRun).has_value());
    }
    const auto expected = nlohmann::json::parse(ReadFile(output));

    const fs::path home = Station("window");
    Window w(program(), StationArguments(home), title());
    ASSERT_TRUE(w.main) << "no main window";
    ASSERT_TRUE(w.WaitReady());
    Press(w.button(L"START"));
    const std::string pass_total = expected["pass_total"];
    ASSERT_TRUE(WaitFor([&] { return TextOf(w.yield_box()) == Wide(pass_total) && w.start_usable(); }, kRun))
        << "the yield box shows " << std::string(TextOf(w.yield_box()).begin(), TextOf(w.yield_box()).end());

    static const char* const steps[] = {"module", "sata", "flash", "pre_format", "download", "rw", "format"};
    int failed_row = -1;
    for (int r = 0; r < 12; ++r) {
        const auto& row = expected["rows"][static_cast<std::size_t>(r)];
        SCOPED_TRACE("row " + std::to_string(r + 1));
        EXPECT_EQ(ItemText(w.list, r, 0), std::to_wstring(r + 1));
        EXPECT_EQ(ItemText(w.list, r, 1), Wide(row["connect"]));
        EXPECT_EQ(ItemText(w.list, r, 2), Wide(row["cap_serial"]));
        for (int s = 0; s < 7; ++s) EXPECT_EQ(ItemText(w.list, r, 3 + s), Wide(row["steps"][steps[s]]));
        EXPECT_EQ(ItemText(w.list, r, 10), Wide(row["status"]));
        if (ItemText(w.list, r, 10).rfind(L"Fail", 0) == 0) failed_row = r;
    }

    // The failed drive's error report names the drive; Copy gives the whole report.
    ASSERT_GE(failed_row, 0);
    HWND report = nullptr;
    for (int attempt = 0; attempt < 3 && !report; ++attempt) {
        DoubleClickRow(w.list, failed_row);
        WaitFor([&] { return (report = FindTopWindow(w.process.id(), L"Error", L"#32770")) != nullptr; }, 5s);
    }
    ASSERT_TRUE(report) << "no error report";
    const std::wstring drive = L"Port " + std::to_wstring(failed_row + 1) + L", S/N " +
                               Wide(expected["rows"][static_cast<std::size_t>(failed_row)]["serial"]);
    EXPECT_NE(TextOf(report).find(drive), std::wstring::npos);
    const std::wstring text = TextOf(Children(report, L"Edit").front());
    EXPECT_FALSE(text.empty());
    Press(FindChild(report, L"Button", L"Copy"));
    std::wstring copied;
    EXPECT_TRUE(WaitFor([&] { return (copied = ClipboardText()).find(drive) == 0; }, 10s));
    EXPECT_NE(copied.find(text.substr(0, text.find(L'\r'))), std::wstring::npos);
    Press(FindChild(report, L"Button", L"Close"));
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(report); }, 10s));

    // The operator view shows the same run as large tiles, in place of the list.
    HWND view = w.button(L"Operator View (F11)");
    ASSERT_TRUE(view);
    Press(view);
    HWND tile = FindChild(w.main, L"StamplinePortTile", L"Port " + std::to_wstring(failed_row + 1));
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(tile) && !IsWindowVisible(w.list); }, 10s));
    Press(view);
    EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(tile) && IsWindowVisible(w.list); }, 10s));

    // Closing saves the settings (the serial number moved on) and the counters as the
    // headless run did.
    EXPECT_EQ(w.Close(), std::optional<DWORD>(0));
    EXPECT_EQ(IniKeys(home / "Stampline.ini")["DeviceSetting/SerialNum"],
              IniKeys(headless_home / "Stampline.ini")["DeviceSetting/SerialNum"]);
    EXPECT_EQ(IniKeys(home / "log" / "VTSSD.log"), IniKeys(headless_home / "log" / "VTSSD.log"));
    EXPECT_FALSE(IniKeys(home / "log" / "VTSSD.log").empty());
}

TEST_P(WindowTest, ClosingDuringARunAsksFirst) {
    // Slow enough that the drives are still running when the question is answered (finding
    // the question box and answering it takes about 2 s under wine).
    const fs::path home = Station("close");
    Window w(program(), StationArguments(home, "0.5"), title());
    ASSERT_TRUE(w.main && w.WaitReady());
    auto close_during_run = [&](int answer) {
        Press(w.button(L"START"));
        ASSERT_TRUE(WaitFor([&] { return !w.start_usable(); }, 30s)) << "no run";
        // The close comes once the drives are at work (the question is about them), not
        // while START is still looking for them.
        ASSERT_TRUE(WaitFor(
            [&] {
                for (int r = 0; r < ItemCount(w.list); ++r)
                    if (ItemText(w.list, r, 3) == L"Running") return true;
                return false;
            },
            30s))
            << "no drive at work";
        PostMessageW(w.main, WM_CLOSE, 0, 0);
        HWND box = w.WaitDialog(L"Confirm");
        ASSERT_TRUE(box) << "no question";
        EXPECT_NE(MessageText(box).find(L"drives are still running. Stop them and close?"), std::wstring::npos);
        Press(GetDlgItem(box, answer));
    };
    close_during_run(IDNO);
    // No: the run goes on to its end and is counted.
    ASSERT_TRUE(WaitFor([&] { return w.start_usable() && TextOf(w.yield_box()) == L"3 / 4"; }, kRun));
    ASSERT_TRUE(IsWindow(w.main));
    // "Reset" asks too before it clears the counters.
    auto reset = [&](int answer) {
        Press(w.button(L"Reset"));
        HWND box = w.WaitDialog(L"Confirm");
        ASSERT_TRUE(box) << "Reset did not ask";
        Press(GetDlgItem(box, answer));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }, 10s));
    };
    reset(IDNO);
    EXPECT_TRUE(WaitFor([&] { return TextOf(w.yield_box()) == L"3 / 4"; }, 5s));
    reset(IDYES);
    EXPECT_TRUE(WaitFor([&] { return TextOf(w.yield_box()) == L"0 / 0"; }, 5s));
    // Yes: the drives are stopped, the window closes, the stopped run is not counted.
    close_during_run(IDYES);
    EXPECT_EQ(w.process.Wait(60s), std::optional<DWORD>(0));
    auto counters = IniKeys(home / "log" / "VTSSD.log");
    EXPECT_EQ(counters["TestRecord/TotalTestCount"], "0");
}

TEST_P(WindowTest, LoadIniOfAMissingOrForeignFileChangesNothing) {
    const fs::path home = Station("load");
    // The settings as the station writes them when it closes without a load.
    {
        Window plain(program(), StationArguments(home), title());
        ASSERT_TRUE(plain.main && plain.WaitReady());
        ASSERT_EQ(plain.Close(), std::optional<DWORD>(0));
    }
    const auto before = IniKeys(home / "Stampline.ini");
    std::string garbage(4096, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + 7) % 256);
    WriteFile(home / "garbage.ini", garbage);

    Window w(program(), StationArguments(home), title());
    ASSERT_TRUE(w.main && w.WaitReady());
    const std::wstring shown = TextOf(w.settings_file_box());
    for (const char* name : {"missing.ini", "garbage.ini"}) {
        SCOPED_TRACE(name);
        Press(w.button(L"Load INI"));
        HWND open = w.WaitAnyDialog();
        ASSERT_TRUE(open) << "no file dialog";
        // The system's dialog: its file name box, then Open (again, should the dialog not
        // have been ready for the first answer).
        for (int attempt = 0; attempt < 3 && IsWindow(open); ++attempt) {
            std::this_thread::sleep_for(500ms);
            HWND name_box = Children(open, L"Edit").front();
            SendMessageW(name_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>((home / name).wstring().c_str()));
            Press(GetDlgItem(open, IDOK));
            WaitFor([&] { return !IsWindow(open); }, 5s);
        }
        ASSERT_FALSE(IsWindow(open)) << "the file dialog stayed";
        // The station refuses the file with a message naming it.
        HWND message = w.WaitAnyDialog();
        ASSERT_TRUE(message) << "no message";
        const std::wstring said = MessageText(message);
        EXPECT_NE(said.find(Wide(name)), std::wstring::npos) << std::string(said.begin(), said.end());
        Press(GetDlgItem(message, IDOK) ? GetDlgItem(message, IDOK) : FindChild(message, L"Button", L"OK"));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(message); }, 10s));
        EXPECT_EQ(TextOf(w.settings_file_box()), shown);
    }
    EXPECT_EQ(w.Close(), std::optional<DWORD>(0));
    EXPECT_EQ(IniKeys(home / "Stampline.ini"), before);
}

TEST_P(WindowTest, TheProductionLockOpensOnlyWithThePassword) {
    const fs::path home = Station("lock");
    {
        std::string ini = ReadFile(home / "Stampline.ini");
        ini.replace(ini.find("MPVersion=0"), 11, "MPVersion=1");
        WriteFile(home / "Stampline.ini", ini);
    }
    Window w(program(), StationArguments(home), title());
    ASSERT_TRUE(w.main && w.WaitReady());
    HWND rd = w.button(L"RD Version");
    HWND flash_test = w.button(L"Flash Test");
    ASSERT_TRUE(rd && flash_test);
    EXPECT_FALSE(Enabled(flash_test));
    EXPECT_FALSE(Enabled(w.button(L"Save INI")));

    auto answer = [&](const char* password) {
        Press(rd);
        HWND box = w.WaitDialog(L"Please Input the Password");
        ASSERT_TRUE(box);
        HWND edit = Children(box, L"Edit").front();
        EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD);  // typed characters show as "*"
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(password).c_str()));
        Press(GetDlgItem(box, IDOK));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }, 10s));
    };
    answer("wrong");
    WaitFor([&] { return SendMessageW(rd, BM_GETCHECK, 0, 0) == BST_UNCHECKED; }, 5s);
    EXPECT_EQ(SendMessageW(rd, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_FALSE(Enabled(flash_test));

    answer(kFactoryPassword);
    EXPECT_TRUE(WaitFor([&] { return Enabled(flash_test) && Enabled(w.button(L"Save INI")); }, 5s));
    EXPECT_EQ(SendMessageW(rd, BM_GETCHECK, 0, 0), BST_CHECKED);

    Press(rd);  // locks again without asking
    EXPECT_TRUE(WaitFor([&] { return !Enabled(flash_test); }, 5s));
    EXPECT_EQ(w.Close(), std::optional<DWORD>(0));
}

TEST_P(WindowTest, PlugAndUnplugReachTheWindowAsDeviceChanges) {
    const fs::path home = Station("plug");
    Window w(program(), StationArguments(home), title());
    ASSERT_TRUE(w.main && w.WaitReady());
    HWND drives = FindChild(w.main, L"SysListView32", L"Emulated drives");
    ASSERT_TRUE(drives);
    ASSERT_EQ(ItemText(drives, 0, 0), L"Drive1");
    ASSERT_EQ(ItemText(w.list, 0, 1), L"YES");
    SelectItem(drives, 0);
    Press(w.button(L"Unplug"));
    EXPECT_TRUE(WaitFor([&] { return ItemText(w.list, 0, 1).empty(); }, 30s)) << "slot 1 still shows its drive";
    EXPECT_EQ(ItemText(drives, 0, 2), L"unplugged");
    Press(w.button(L"Plug"));
    EXPECT_TRUE(WaitFor([&] { return ItemText(w.list, 0, 1) == L"YES"; }, 30s)) << "slot 1 shows no drive";
    EXPECT_EQ(w.Close(), std::optional<DWORD>(0));
}

TEST_P(WindowTest, ADeviceNotificationRescansAfterTheSettlingDelay) {
    // At the station's own speed, so the settling delay can be watched.
    const fs::path home = Station("notify");
    Window w(program(), StationArguments(home, "1"), title());
    ASSERT_TRUE(w.main && w.WaitReady());
    DEV_BROADCAST_DEVICEINTERFACE_W arrival{};
    arrival.dbcc_size = sizeof arrival;
    arrival.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // A volume arriving is not a USB device: nothing happens.
    DEV_BROADCAST_HDR volume{sizeof volume, DBT_DEVTYP_VOLUME, 0};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(w.main, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume), SMTO_BLOCK,
                        5000, &result);
    EXPECT_FALSE(WaitFor([&] { return !w.start_usable(); }, 1s));
    // A USB device: START waits for the rescan, which comes after the settling delay.
    SendMessageTimeoutW(w.main, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival), SMTO_BLOCK,
                        5000, &result);
    EXPECT_TRUE(WaitFor([&] { return !w.start_usable(); }, 5s)) << "START stayed usable";
    EXPECT_TRUE(WaitFor([&] { return w.start_usable(); }, 30s)) << "no rescan";
    EXPECT_EQ(ItemText(w.list, 0, 1), L"YES");
    EXPECT_EQ(w.Close(), std::optional<DWORD>(0));
}

// With the screen of a station PC (1366 x 768) at the scale it is often set to (125 %, as
// the test's wine prefix has it): every button, the list's last row and the status bar with
// the progress bar lie on the screen.
TEST_P(WindowTest, FitsTheScreen) {
    const fs::path home = Station("fit");
    Window w(program(), StationArguments(home), title());
    ASSERT_TRUE(w.main && w.WaitReady());
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    auto on_screen = [&](RECT r, const std::wstring& what) {
        EXPECT_TRUE(r.left >= screen.left && r.top >= screen.top && r.right <= screen.right && r.bottom <= screen.bottom)
            << std::string(what.begin(), what.end()) << " at " << r.left << "," << r.top << " - " << r.right << ","
            << r.bottom << " on a screen of " << screen.right << " x " << screen.bottom;
    };
    for (HWND button : Children(w.main, L"Button")) {
        if (!IsWindowVisible(button) || (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX) continue;
        RECT r;
        GetWindowRect(button, &r);
        on_screen(r, L"button " + TextOf(button));
    }
    RECT last = ItemRect(w.list, 11);
    MapWindowPoints(w.list, nullptr, reinterpret_cast<POINT*>(&last), 2);
    on_screen(last, L"the list's last row");
    RECT status;
    GetWindowRect(Children(w.main, L"msctls_statusbar32").front(), &status);
    on_screen(status, L"the status bar with the progress bar");
    EXPECT_EQ(w.Close(), std::optional<DWORD>(0));
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowTest, ::testing::Values(Flavor::Sata, Flavor::Usb),
                         [](const auto& info) { return info.param == Flavor::Sata ? "Sata" : "Usb"; });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_test <stampline-sata.exe> <stampline-usb.exe>\n");
        return 2;
    }
    g_programs = {WindowsPath(argv[1]), WindowsPath(argv[2])};
    // --dpi N: the scale of the wine prefix the programs run in (read by each program as it
    // starts), as a station PC's display setting gives it.
    if (argc > 4 && std::string(argv[3]) == "--dpi") {
        const DWORD dpi = static_cast<DWORD>(std::atoi(argv[4]));
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
    }
    return RUN_ALL_TESTS();
}
