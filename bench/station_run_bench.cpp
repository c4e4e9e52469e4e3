// A whole station run on the emulator, in both programs: START with every test item on,
// one drive and twelve drives, each twice, the emulated clock at 0.1 (a second of the
// station lasts 100 ms). Reports the wall time of one run, the twelve-to-one wall-time
// ratio (how well the port workers run side by side), the one-drive run against its wait
// floor (the sum of the fixed waits its steps sleep, scaled like the clock: how much of a
// run is anything but waiting) and the CPU time the process spends per drive (the
// product's own work plus the emulator's, which runs inside the same calls).
//
//   build/bench/station_run_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_station.h"
#include "platform/clock.h"
#include "run/event_loop.h"
#include "run/main_form.h"
#include "support/scripted_operator.h"

namespace {

using namespace stampline;

constexpr double kTimeScale = 0.1;

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The core's clock: every sleep the tool itself asks for off the UI thread is summed (the
// emulator keeps the raw clock, so the drives' own working time is not counted).
class WaitCountingClock : public Clock {
public:
    explicit WaitCountingClock(Clock& inner) : inner_(inner), ui_thread_(std::this_thread::get_id()) {}
    std::chrono::milliseconds now() const override { return inner_.now(); }
    bool sleep_for(std::chrono::milliseconds duration, StopToken stop = {}) override {
        if (std::this_thread::get_id() != ui_thread_) waited_ms_ += duration.count();
        return inner_.sleep_for(duration, std::move(stop));
    }
    LocalTime local_time() const override { return inner_.local_time(); }
    std::uint64_t ticks() const override { return inner_.ticks(); }
    long long waited_ms() const { return waited_ms_; }

private:
    Clock& inner_;
    std::thread::id ui_thread_;
    std::atomic<long long> waited_ms_{0};
};

double g_wall_one_drive[2] = {0, 0};

void StationRun(benchmark::State& state) {
    const auto flavor = state.range(0) == 0 ? Flavor::Sata : Flavor::Usb;
    const int drives = static_cast<int>(state.range(1));
    const auto home = std::filesystem::temp_directory_path() /
                      ("stampline-bench-" + std::string(flavor_word(flavor)) + "-" + std::to_string(drives));
    double wall_total = 0, cpu_total = 0, floor_total = 0;
    int runs = 0;

    for (auto _ : state) {
        state.PauseTiming();
        auto station = bench::StationOrSkip(state, home, flavor, drives, kTimeScale);
        if (!station) break;
        WaitCountingClock core_clock(station->clock);
        station->platform.clock = &core_clock;
        test::ScriptedOperator op;
        run::EventLoop loop(station->clock);
        auto form = bench::FormOrSkip(state, test::QuietFormConfig(flavor, home, station->platform, op, loop), drives);
        if (!form) break;
        form->FormShow();
        loop.process_pending();
        state.ResumeTiming();

        const double cpu_before = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        form->ExecuteBtnClick();
        loop.process_pending();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ProcessCpuSeconds() - cpu_before;

        state.PauseTiming();
        int passed = 0;
        for (const auto& record : form->ports().snapshot()) passed += record.Identified && record.Overall == 1;
        const bool ran = form->last_start() == run::StartOutcome::Ran;
        form.reset();
        state.ResumeTiming();
        if (!ran || passed != drives) {
            state.SkipWithError("not every drive passed the run");
            break;
        }
        state.SetIterationTime(wall);
        floor_total += static_cast<double>(core_clock.waited_ms()) / drives * kTimeScale / 1000.0;
        wall_total += wall;
        cpu_total += cpu;
        ++runs;
    }
    std::filesystem::remove_all(home);
    if (runs == 0) return;

    const double wall = wall_total / runs;
    state.counters["wall_s"] = wall;
    state.counters["cpu_ms_per_drive"] = 1000.0 * cpu_total / runs / drives;
    state.counters["wait_floor_s"] = floor_total / runs;
    double& one = g_wall_one_drive[flavor == Flavor::Sata ? 0 : 1];
    if (drives == 1) {
        one = wall;
        if (floor_total > 0) state.counters["wall_1_to_floor"] = wall_total / floor_total;
    }
    if (drives == 12 && one > 0) state.counters["wall_12_to_1"] = wall / one;
}

// Per program, one drive first, so the twelve-drive run can report its ratio to it; each
// count runs twice and reports the mean.
BENCHMARK(StationRun)
    ->ArgNames({"usb", "drives"})
    ->Args({0, 1})
    ->Args({0, 12})
    ->Args({1, 1})
    ->Args({1, 12})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
