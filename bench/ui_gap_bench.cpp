// How well the UI loop is served while the main form does drive work that a window
// starts: Refresh, the confirm pass after a removal, "Get Def. Table", "Auto Detect" and
// the device information, on the emulated station (clock at 1.0, real waits). A timer
// asks to run every 10 ms; the longest real gap between two of its runs during the
// operation is reported as the counter longest_gap_ms (target: at most 50 ms); op 5 is
// the idle loop over as long a time, the machine's own scheduling noise.
//
//   build/bench/ui_gap_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/clock.h"
#include "run/event_loop.h"
#include "run/main_form.h"
#include "settings/ini_file.h"
#include "sim/demo_station.h"
#include "sim/station.h"
#include "sim/station_file.h"
#include "support/emulated_station.h"

namespace {

using namespace stampline;
using Steady = std::chrono::steady_clock;

struct Bench : test::StationWithForm {
    explicit Bench(Flavor flavor) : StationWithForm(1.0) {
        dir = std::filesystem::temp_directory_path() / ("stampline-ui-gap-" + std::to_string(::getpid()));
        sim::DemoOptions options;
        options.flavor = flavor;
        options.drives = 2;
        options.faulty_drive = 0;
        std::string error;
        if (!sim::BuildDemoStation(dir, options, error) ||
            !Open(dir / sim::DemoStationFileName, flavor, dir, error))
            throw std::runtime_error(error);
        // The drives have started up by now: the list as Refresh shows it.
        loop.run_for(std::chrono::milliseconds(1500));
        form->RefreshBtnClick();
    }
    ~Bench() {
        form.reset();
        station.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The longest real gap between two timer runs while `operation` runs.
    template <class F>
    double LongestGapMs(F operation) {
        auto last = Steady::now();
        double longest = 0;
        loop.start_timer(77, std::chrono::milliseconds(10), [&] {
            const auto now = Steady::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        last = Steady::now();
        operation();
        const auto end = Steady::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(end - last).count());
        loop.kill_timer(77);
        return longest;
    }

    std::filesystem::path dir;
};

// Idle: the loop alone for as long as the slower operations last (the machine's own noise).
enum Operation { Refresh, ConfirmAfterRemoval, GetTable, AutoDetect, DeviceInformation, Idle };

void BM_UiGap(benchmark::State& state) {
    const auto flavor = state.range(0) == 0 ? Flavor::Sata : Flavor::Usb;
    const auto operation = static_cast<Operation>(state.range(1));
    Bench b(flavor);
    if (operation == GetTable) {
        b.form->ExecuteBtnClick();  // pre-format builds the table
        b.form->ChooseRd(run::RdAction::GetTable);
    }
    double longest = 0;
    for (auto _ : state) {
        longest = std::max(longest, b.LongestGapMs([&] {
            switch (operation) {
                case Refresh: b.form->RefreshBtnClick(); break;
                case ConfirmAfterRemoval: {
                    b.station->unplug("Drive2");
                    const int before = b.form->refresh_count();
                    b.form->OnDeviceChange(DeviceEvent::RemovalComplete, DeviceInterfaceType);
                    b.loop.run_until([&] { return b.form->refresh_count() > before; });
                    b.station->plug("Drive2");
                    break;
                }
                case GetTable: b.form->ExecuteBtnClick(); break;
                case AutoDetect: b.form->FlashAutoDetectBtnClick(); break;
                case DeviceInformation: b.form->DeviceInformation(0); break;
                case Idle: b.loop.run_for(std::chrono::milliseconds(2400)); break;
            }
        }));
    }
    state.counters["longest_gap_ms"] = longest;
}

}  // namespace

BENCHMARK(BM_UiGap)
    ->ArgsProduct({{0, 1}, {Refresh, ConfirmAfterRemoval, GetTable, AutoDetect, DeviceInformation, Idle}})
    ->ArgNames({"usb", "op"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
