// The window's event loop during a twelve-drive emulated run: the window is shown and a
// 1 ms timer ticks on the UI thread while START runs; the longest gap between two ticks is
// how long the window went without serving its events (drawing, clicks, the port
// time-outs). The emulated clock runs at 0.1. Runs on the offscreen platform unless
// QT_QPA_PLATFORM names another.
//
//   build/bench/window_event_gap_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "app/gui/main_window.h"
#include "app/gui/qt_operator.h"
#include "app/gui/qt_ui_loop.h"
#include "bench_station.h"
#include "run/main_form.h"

namespace {

using namespace stampline;

constexpr double kTimeScale = 0.1;

void WindowEventGap(benchmark::State& state) {
    const auto flavor = state.range(0) == 0 ? Flavor::Sata : Flavor::Usb;
    const int drives = 12;
    const auto home = std::filesystem::temp_directory_path() /
                      ("stampline-gap-bench-" + std::string(flavor_word(flavor)));
    double worst_ms = 0, worst_at = 0, total_wall = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto station = bench::StationOrSkip(state, home, flavor, drives, kTimeScale);
        if (!station) break;
        gui::QtOperator op;
        gui::QtUiLoop loop(kTimeScale);
        auto form = bench::FormOrSkip(state, test::QuietFormConfig(flavor, home, station->platform, op, loop), drives);
        if (!form) break;
        auto window = std::make_unique<gui::MainWindow>(*form);
        op.set_owner(window.get());
        form->FormShow();
        window->SyncFromModel();
        window->show();
        QApplication::processEvents();

        QElapsedTimer since_tick, wall;
        double longest = 0, longest_at = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const double gap = static_cast<double>(since_tick.nsecsElapsed()) / 1e6;
            if (gap > longest) {
                longest = gap;
                longest_at = static_cast<double>(wall.nsecsElapsed()) / 1e9;
            }
            since_tick.restart();
        });
        state.ResumeTiming();

        wall.start();
        since_tick.start();
        ticker.start();
        form->ExecuteBtnClick();
        ticker.stop();
        const double wall_s = static_cast<double>(wall.nsecsElapsed()) / 1e9;

        state.PauseTiming();
        int passed = 0;
        for (const auto& record : form->ports().snapshot()) passed += record.Identified && record.Overall == 1;
        window.reset();
        form.reset();
        state.ResumeTiming();
        if (passed != drives) {
            state.SkipWithError("not every drive passed the run");
            break;
        }
        state.SetIterationTime(wall_s);
        if (longest > worst_ms) {
            worst_ms = longest;
            worst_at = longest_at;
        }
        total_wall += wall_s;
        ++runs;
    }
    std::filesystem::remove_all(home);
    if (runs == 0) return;
    state.counters["longest_gap_ms"] = worst_ms;
    state.counters["longest_gap_end_s"] = worst_at;  // seconds into START when it ended
    state.counters["wall_s"] = total_wall / runs;
}

BENCHMARK(WindowEventGap)->ArgName("usb")->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
