// A whole station run on the emulator: START with every test item on, one drive and twelve
// drives, the emulated clock at 0.1 (a second of the station lasts 100 ms). Reports the
// wall time of one run, the twelve-to-one wall-time ratio (how well the port workers run
// side by side) and the CPU time the process spends per drive (the product's own work
// plus the emulator's, which runs inside the same calls).
//
//   build/bench/station_run_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/operator.h"
#include "platform/trace.h"
#include "run/event_loop.h"
#include "run/main_form.h"
#include "sim/demo_station.h"
#include "sim/station.h"
#include "sim/station_file.h"

namespace {

using namespace stampline;

constexpr double kTimeScale = 0.1;

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Plug `drives` copies of the demo station's first drive into the first ports of the
// USB 2.0 root hubs (8 + 4 ports: slots 1 to 12), each with its data in memory and no
// external hub in the way.
std::optional<sim::StationConfig> StationWith(const std::filesystem::path& station_file, int drives,
                                              std::string& error) {
    auto config = sim::LoadStationFile(station_file, error);
    if (!config || config->drives.empty()) return std::nullopt;
    const sim::StationDrive model = config->drives.front();
    config->drives.clear();
    config->external_hubs.clear();  // the root ports they sit on take drives here
    int root = 1, port = 1;
    for (int i = 0; i < drives; ++i) {
        if (root > static_cast<int>(config->root_hubs.size())) {
            error = "not enough root-hub ports for " + std::to_string(drives) + " drives";
            return std::nullopt;
        }
        sim::StationDrive d = model;
        d.drive.name = "Drive" + std::to_string(i + 1);
        d.drive.image.clear();
        d.drive.faults.clear();
        d.port = sim::PortAddress{root, port, 0};
        config->drives.push_back(d);
        if (++port > config->root_hubs[static_cast<std::size_t>(root - 1)].ports) {
            ++root;
            port = 1;
        }
    }
    return config;
}

double g_wall_one_drive = 0;

void StationRun(benchmark::State& state) {
    const int drives = static_cast<int>(state.range(0));
    const auto home = std::filesystem::temp_directory_path() / ("stampline-bench-" + std::to_string(drives));
    double wall_total = 0, cpu_total = 0;
    int runs = 0;

    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(home);
        sim::DemoOptions demo;
        demo.drives = 1;
        demo.faulty_drive = 0;
        std::string error;
        if (!sim::BuildDemoStation(home, demo, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        auto config = StationWith(home / sim::DemoStationFileName, drives, error);
        if (!config) {
            state.SkipWithError(error.c_str());
            break;
        }
        ScaledClock clock(kTimeScale);
        sim::VirtualStation station(*config, clock);
        Platform platform = station.platform();
        ScriptedOperator op;
        NullTrace trace;
        run::EventLoop loop(clock);
        run::MainFormConfig form_config;
        form_config.flavor = Flavor::Sata;
        form_config.home = home;
        form_config.platform = &platform;
        form_config.op = &op;
        form_config.ui = &loop;
        form_config.port_trace = [&trace](int) -> Trace& { return trace; };
        auto form = std::make_unique<run::MainForm>(form_config);
        if (!form->started() || form->IdentifiedCount() != drives) {
            const std::string why = "the station came up with " + std::to_string(form->IdentifiedCount()) + " of " +
                                    std::to_string(drives) + " drives identified (" +
                                    std::to_string(form->PresentCount()) + " present)";
            state.SkipWithError(why.c_str());
            break;
        }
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
        wall_total += wall;
        cpu_total += cpu;
        ++runs;
    }
    std::filesystem::remove_all(home);
    if (runs == 0) return;

    const double wall = wall_total / runs;
    state.counters["wall_s"] = wall;
    state.counters["cpu_ms_per_drive"] = 1000.0 * cpu_total / runs / drives;
    if (drives == 1) g_wall_one_drive = wall;
    if (drives == 12 && g_wall_one_drive > 0) state.counters["wall_12_to_1"] = wall / g_wall_one_drive;
}

// One drive first, so the twelve-drive run can report its ratio to it.
BENCHMARK(StationRun)->Arg(1)->Arg(12)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
