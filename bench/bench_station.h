#pragma once
// The emulated station of one benchmark iteration: a benchmark whose station cannot be
// built, or whose main form does not come up with every drive, is skipped with the reason.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "run/main_form.h"
#include "support/emulated_station.h"

namespace stampline::bench {

inline std::unique_ptr<test::EmulatedStation> StationOrSkip(benchmark::State& state, const std::filesystem::path& home,
                                                            Flavor flavor, int drives, double time_scale) {
    std::string error;
    auto station = test::FreshStation(home, flavor, drives, time_scale, error);
    if (!station) state.SkipWithError(error.c_str());
    return station;
}

inline std::unique_ptr<run::MainForm> FormOrSkip(benchmark::State& state, const run::MainFormConfig& config,
                                                 int drives) {
    std::string error;
    auto form = test::StartForm(config, drives, error);
    if (!form) state.SkipWithError(error.c_str());
    return form;
}

}  // namespace stampline::bench
