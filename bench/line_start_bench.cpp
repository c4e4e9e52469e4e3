// The time START spends on the production line's database, with twelve stations taking
// their numbers and storing their records at once, next to the time of a station's run.
//
// A throw-away PostgreSQL cluster is started for the run (scripts/pg_temp_cluster.sh).
// LineStart: 12 stations, each a thread with its own connection, each START handing out
// 12 numbers in one transaction and, when its run ends, storing 12 records in another;
// reports the median and the 99th percentile of both. StationRun: one emulated station of
// 12 drives with every test item on, in line mode, its emulated clock at 0.1; reports the
// run's length in station time (what a factory waits) and that START's own database time.
//
//   build/bench/line_start_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench_station.h"
#include "line/line_station.h"
#include "platform/clock.h"
#include "run/event_loop.h"
#include "run/main_form.h"
#include "support/run_records.h"
#include "support/scripted_operator.h"

namespace {

using namespace stampline;

// The cluster for the whole benchmark program.
struct Cluster {
    std::string dir;
    std::string connection;
    std::string error;
    Cluster() {
        char name[] = "/tmp/stampline-bench-pg.XXXXXX";
        if (::mkdtemp(name) == nullptr) {
            error = "cannot make a folder for the cluster";
            return;
        }
        dir = name;
        const std::string command =
            std::string(STAMPLINE_SOURCE_DIR) + "/scripts/pg_temp_cluster.sh start " + dir + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        char line[512];
        std::string out;
        while (pipe && std::fgets(line, sizeof line, pipe) != nullptr) out += line;
        if (pipe) ::pclose(pipe);
        if (out.rfind("host=", 0) != 0) {
            error = "no PostgreSQL server could be started: " + out;
            return;
        }
        connection = out.substr(0, out.find('\n'));
    }
    ~Cluster() {
        if (!dir.empty())
            std::system((std::string(STAMPLINE_SOURCE_DIR) + "/scripts/pg_temp_cluster.sh stop " + dir).c_str());
    }
};

Cluster& TheCluster() {
    static Cluster cluster;
    return cluster;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void LineStart(benchmark::State& state) {
    Cluster& cluster = TheCluster();
    if (!cluster.error.empty()) {
        state.SkipWithError(cluster.error.c_str());
        return;
    }
    const int stations = static_cast<int>(state.range(0));
    constexpr int kStartsPerStation = 40;
    const auto folder = std::filesystem::temp_directory_path() / "stampline-bench-line";
    std::filesystem::create_directories(folder);
    std::vector<double> handout_ms, record_ms;
    for (auto _ : state) {
        std::vector<std::vector<double>> handout(static_cast<std::size_t>(stations)),
            record(static_cast<std::size_t>(stations));
        std::vector<std::string> failures(static_cast<std::size_t>(stations));
        std::vector<std::thread> threads;
        for (int s = 0; s < stations; ++s)
            threads.emplace_back([&, s] {
                const auto i = static_cast<std::size_t>(s);
                line::LineStation station(line::LineConfig{"B" + std::to_string(s + 1), cluster.connection},
                                          folder / ("journal" + std::to_string(s + 1) + ".json"));
                test::ScriptedOperator op;
                std::vector<int> slots(SlotCount);
                std::iota(slots.begin(), slots.end(), 0);
                // A recipe as a station sends it with every run (its row is part of the records).
                run::RunRecipe recipe;
                recipe.program = "stampline-sata bench";
                recipe.tool_version = run::kToolVersion;
                recipe.image_sha256.fill(std::string(64, 'a'));
                recipe.flash_list_sha256 = recipe.settings_sha256 = std::string(64, 'b');
                recipe.flash_list = "FlashList.ini";
                recipe.flash_part = "KV32G8A";
                recipe.settings_file = "Stampline.ini";
                for (int n = 0; n < kStartsPerStation; ++n) {
                    const run::SerialRequest request = test::SerialRequestFor("VT0000000001", slots, true, true);
                    const run::SerialBatch batch = station.HandOut(request);
                    if (!batch.ok) {
                        failures[i] = batch.refusal;
                        return;
                    }
                    handout[i].push_back(station.last_handout_time().count() / 1000.0);
                    station.RecordRun(test::FinishedRecords(request, batch), recipe, LocalTime{}, op);
                    record[i].push_back(station.last_record_time().count() / 1000.0);
                }
            });
        for (auto& t : threads) t.join();
        for (const auto& f : failures)
            if (!f.empty()) {
                state.SkipWithError(f.c_str());
                return;
            }
        for (int s = 0; s < stations; ++s) {
            const auto i = static_cast<std::size_t>(s);
            handout_ms.insert(handout_ms.end(), handout[i].begin(), handout[i].end());
            record_ms.insert(record_ms.end(), record[i].begin(), record[i].end());
        }
    }
    std::filesystem::remove_all(folder);
    state.counters["serials_median_ms"] = Percentile(handout_ms, 0.5);
    state.counters["serials_p99_ms"] = Percentile(handout_ms, 0.99);
    state.counters["records_median_ms"] = Percentile(record_ms, 0.5);
    state.counters["records_p99_ms"] = Percentile(record_ms, 0.99);
    state.counters["starts"] = static_cast<double>(handout_ms.size());
}

void StationRun(benchmark::State& state) {
    Cluster& cluster = TheCluster();
    if (!cluster.error.empty()) {
        state.SkipWithError(cluster.error.c_str());
        return;
    }
    constexpr double kTimeScale = 0.1;
    constexpr int kDrives = 12;
    const auto home = std::filesystem::temp_directory_path() / "stampline-bench-line-station";
    for (auto _ : state) {
        // Twelve copies of the demo drive on the root hubs' first twelve ports, in memory.
        auto station = bench::StationOrSkip(state, home, Flavor::Sata, kDrives, kTimeScale);
        if (!station) return;
        test::ScriptedOperator op;
        run::EventLoop loop(station->clock);
        line::LineStation line_station(line::LineConfig{"bench", cluster.connection}, home / "journal.json");
        run::MainFormConfig form_config = test::QuietFormConfig(Flavor::Sata, home, station->platform, op, loop);
        form_config.serial_source = &line_station;
        form_config.record_sink = &line_station;
        auto form = bench::FormOrSkip(state, form_config, kDrives);
        if (!form) return;
        form->FormShow();
        loop.process_pending();
        const auto start = std::chrono::steady_clock::now();
        form->ExecuteBtnClick();
        loop.process_pending();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (form->last_start() != run::StartOutcome::Ran) {
            const std::string why = op.shown.empty() ? std::string() : op.shown.back().text;
            state.SkipWithError(("START did not run: " + why).c_str());
            return;
        }
        state.counters["station_run_s"] = wall / kTimeScale;
        state.counters["start_serials_ms"] = line_station.last_handout_time().count() / 1000.0;
        state.counters["start_records_ms"] = line_station.last_record_time().count() / 1000.0;
        form.reset();
    }
    std::filesystem::remove_all(home);
}

BENCHMARK(LineStart)->Arg(12)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StationRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
