#pragma once
// The emulated station as the tests and the benchmarks open it: demo home folders,
// stations of one to twelve identical drives, and the main form over them with every
// trace line dropped.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/flavor.h"
#include "platform/operator.h"
#include "platform/platform.h"
#include "run/event_loop.h"
#include "run/main_form.h"
#include "sim/station.h"
#include "support/scripted_operator.h"

namespace stampline::test {

// A fresh demo home folder for `flavor` with one fault-free drive; the station file in it
// is what StationWith copies from.
bool FreshHome(const std::filesystem::path& home, Flavor flavor, std::string& error);

// The station of `station_file` with its drives replaced by `drives` copies of its first
// drive (fault-free, data in memory) on the first ports of the root hubs (8 + 4 ports:
// slots 1 to 12), with no external hub in the way.
std::optional<sim::StationConfig> StationWith(const std::filesystem::path& station_file, int drives,
                                              std::string& error);

// A station of `drives` identical drives (see StationWith) in a fresh demo home folder,
// on a clock of its own.
struct EmulatedStation {
    EmulatedStation(const sim::StationConfig& config, double time_scale)
        : clock(time_scale), station(config, clock), platform(station.platform()) {}
    ScaledClock clock;
    sim::VirtualStation station;
    Platform platform;
};
std::unique_ptr<EmulatedStation> FreshStation(const std::filesystem::path& home, Flavor flavor, int drives,
                                              double time_scale, std::string& error);

// Writes one value into the settings file of `home`.
void WriteSetting(const std::filesystem::path& home, const char* section, const char* key, const std::string& value);

// The main form's configuration: settings and files in `home`, the drives of `platform`,
// every trace line dropped.
run::MainFormConfig QuietFormConfig(Flavor flavor, const std::filesystem::path& home, Platform& platform,
                                    Operator& op, run::UiLoop& ui);

// The main form of `config` once it has started with `drives` drives identified; nullptr
// with `error` saying what came up instead.
std::unique_ptr<run::MainForm> StartForm(const run::MainFormConfig& config, int drives, std::string& error);

// An emulated station with its main form, as the tests and the benchmarks hold them.
class StationWithForm {
public:
    explicit StationWithForm(double time_scale) : clock(time_scale) {}
    StationWithForm(const StationWithForm&) = delete;
    StationWithForm& operator=(const StationWithForm&) = delete;
    ~StationWithForm() { form.reset(); }

    // Opens the station of `station_file` and starts and shows the main form of `flavor`
    // with its settings in `home`; `wrap` may put pieces of its own between the station's
    // platform and the form, `configure` change the form's configuration. False with
    // `error` when the station cannot be opened or the form does not start (the form is
    // kept then, for what it told the operator).
    bool Open(const std::filesystem::path& station_file, Flavor flavor, const std::filesystem::path& home,
              std::string& error, const std::function<void(Platform&)>& wrap = {},
              const std::function<void(run::MainFormConfig&)>& configure = {});

    ScaledClock clock;
    run::EventLoop loop{clock};
    ScriptedOperator op;
    std::unique_ptr<sim::VirtualStation> station;
    Platform platform;
    std::unique_ptr<run::MainForm> form;
};

}  // namespace stampline::test
