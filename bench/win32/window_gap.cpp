// How responsive the Windows window stays during a twelve-drive emulated run: the program
// is started on a station of twelve identical drives (clock at 0.1), START is pressed from
// outside, and while the run goes on a WM_NULL is sent to the main window every few
// milliseconds. The longest time one of them waited for the window's thread is the
// longest gap of its message loop. Reports the figure (target: under 50 ms).
//
//   wine window_gap.exe <stampline-sata.exe> [runs]
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "sim/demo_station.h"
#include "tests/win32/automation.h"

namespace {

using namespace stampline;
using namespace stampline::automation;
using namespace std::chrono;
namespace fs = std::filesystem;

// The demo station's settings with twelve fault-free drives on the first ports of the
// two USB 2.0 root hubs (8 + 4: slots 1 to 12), their data in memory.
bool TwelveDriveStation(const fs::path& dir, std::string& error) {
    sim::DemoOptions demo;
    demo.drives = 1;
    demo.faulty_drive = 0;
    if (!sim::BuildDemoStation(dir, demo, error)) return false;
    const fs::path file = dir / sim::DemoStationFileName;
    std::ifstream in(file);
    std::ostringstream text;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("[Drive", 0) == 0) break;
        if (line.rfind("ExternalHub", 0) == 0) continue;
        text << line << '\n';
    }
    for (int i = 0; i < 12; ++i)
        text << "\n[Drive" << i + 1 << "]\nPort=" << (i < 8 ? 1 : 2) << ':' << (i < 8 ? i + 1 : i - 7)
             << "\nFlashPart=KV32G8A\nChannels=4\nBanks=2\nCapacity=" << demo.capacity_sectors << '\n';
    std::ofstream(file, std::ios::trunc) << text.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_gap <stampline-sata.exe> [runs]\n");
        return 2;
    }
    const std::wstring program = WindowsPath(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    for (int run = 1; run <= runs; ++run) {
        const fs::path home = TempFolder("gap");
        std::string error;
        if (!TwelveDriveStation(home, error)) {
            std::fprintf(stderr, "station: %s\n", error.c_str());
            return 1;
        }
        Process station(program, L"--home \"" + home.wstring() + L"\" --simulate \"" +
                                     (home / sim::DemoStationFileName).wstring() + L"\" --time-scale 0.1");
        HWND main = nullptr;
        WaitFor([&] { return (main = FindTopWindow(station.id(), L"Vantrel K8x", L"StamplineMainForm")) != nullptr; },
                60s);
        HWND list = main ? FindChild(main, L"SysListView32", L"Result list") : nullptr;
        HWND start = main ? FindChild(main, L"Button", L"START") : nullptr;
        if (!list || !start || !WaitFor([&] { return ItemCount(list) == 12 && Enabled(start); }, 120s)) {
            std::fprintf(stderr, "the window did not come up with twelve drives\n");
            return 1;
        }
        Press(start);
        WaitFor([&] { return !Enabled(start); }, 10s);
        const auto began = steady_clock::now();
        double longest = 0, longest_at = 0;
        int pings = 0;
        while (!Enabled(start) && steady_clock::now() - began < 600s) {
            const auto sent = steady_clock::now();
            DWORD_PTR result = 0;
            SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
            const double gap = duration<double, std::milli>(steady_clock::now() - sent).count();
            if (gap > longest) {
                longest = gap;
                longest_at = duration<double>(sent - began).count();
            }
            ++pings;
            std::this_thread::sleep_for(5ms);
        }
        const double seconds = duration<double>(steady_clock::now() - began).count();
        std::wstring passed = ItemText(list, 11, 10);
        std::printf("run %d: longest message-loop gap %.1f ms (at %.2f s) over %d pings during a %.1f s "
                    "twelve-drive run (target < 50 ms); slot 12: %ls\n",
                    run, longest, longest_at, pings, seconds, passed.c_str());
        PostMessageW(main, WM_CLOSE, 0, 0);
        station.Wait(60s);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    return 0;
}
