/*
 * Builds emulated stations and their main forms for tests. FreshHome wipes a folder and builds a
 * one-drive demo station there. StationWith reloads that station file and repeats its first drive
 * across the root-hub ports. FreshStation chains the two and pairs the result with a scaled clock.
 * QuietFormConfig and StartForm assemble and check a main form whose port traces all go to one
 * shared NullTrace. StationWithForm::Open does the same for a station file it opens itself,
 * letting callers wrap the platform or alter the config before the form is built.
 */
#include "support/emulated_station.h"

#include "platform/trace.h"
#include "settings/ini_file.h"
#include "sim/demo_station.h"
#include "sim/station_file.h"

namespace stampline::test {

bool FreshHome(const std::filesystem::path& home, Flavor flavor, std::string& error) {
    // Clears any earlier contents, the settings file included, so each build starts from an empty
    // folder.
    std::filesystem::remove_all(home);
    sim::DemoOptions demo;
    demo.flavor = flavor;
    demo.drives = 1;
    demo.faulty_drive = 0;
    return sim::BuildDemoStation(home, demo, error);
}

std::optional<sim::StationConfig> StationWith(const std::filesystem::path& station_file, int drives,
                                              std::string& error) {
    auto config = sim::LoadStationFile(station_file, error);
    // A file that loads but lists no drives also yields nullopt, without this function writing to
    // `error`.
    if (!config || config->drives.empty()) return std::nullopt;
    // Copied before the clear, since a reference to front() would dangle once the vector is
    // emptied.
    const sim::StationDrive model = config->drives.front();
    config->drives.clear();
    config->external_hubs.clear();  // the root ports they sit on take drives here
    int root = 1, port = 1;
    for (int i = 0; i < drives; ++i) {
        // `root` is 1-based; once it passes the last hub the ports have run out. With hubs of 8
        // and 4 ports, drive 13 finds root 3 and fails.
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
        // After a hub's last port, moves to port 1 of the next hub: on an 8-port first hub, drive
        // 8 takes port 8 and drive 9 goes to root 2, port 1. A `drives` of zero or less leaves the
        // drive list empty without an error.
        if (++port > config->root_hubs[static_cast<std::size_t>(root - 1)].ports) {
            ++root;
            port = 1;
        }
    }
    return config;
}

std::unique_ptr<EmulatedStation> FreshStation(const std::filesystem::path& home, Flavor flavor, int drives,
                                              double time_scale, std::string& error) {
    if (!FreshHome(home, flavor, error)) return nullptr;
    const auto config = StationWith(home / sim::DemoStationFileName, drives, error);
    if (!config) return nullptr;
    return std::make_unique<EmulatedStation>(*config, time_scale);
}

void WriteSetting(const std::filesystem::path& home, const char* section, const char* key, const std::string& value) {
    settings::IniFile(home / "Stampline.ini").WriteString(section, key, value);
}

run::MainFormConfig QuietFormConfig(Flavor flavor, const std::filesystem::path& home, Platform& platform,
                                    Operator& op, run::UiLoop& ui) {
    // One static sink shared by every config and every port, so the lambda needs no capture and
    // the trace outlives any form.
    static NullTrace quiet;
    run::MainFormConfig config;
    config.flavor = flavor;
    config.home = home;
    config.platform = &platform;
    config.op = &op;
    config.ui = &ui;
    config.port_trace = [](int) -> Trace& { return quiet; };
    return config;
}

std::unique_ptr<run::MainForm> StartForm(const run::MainFormConfig& config, int drives, std::string& error) {
    auto form = std::make_unique<run::MainForm>(config);
    // Succeeds only on an exact match; more or fewer identified drives than asked for are both
    // failures.
    if (form->started() && form->IdentifiedCount() == drives) return form;
    error = form->started() ? "the station came up with " + std::to_string(form->IdentifiedCount()) + " of " +
                                  std::to_string(drives) + " drives identified (" +
                                  std::to_string(form->PresentCount()) + " present)"
                            : std::string("the main form did not start");
    return nullptr;
}

bool StationWithForm::Open(const std::filesystem::path& station_file, Flavor flavor,
                           const std::filesystem::path& home, std::string& error,
                           const std::function<void(Platform&)>& wrap,
                           const std::function<void(run::MainFormConfig&)>& configure) {
    station = sim::OpenStation(station_file, clock, error);
    if (!station) return false;
    // Copied into the member so `wrap` can alter it and the config can point at it for the form's
    // lifetime.
    platform = station->platform();
    if (wrap) wrap(platform);
    run::MainFormConfig config = QuietFormConfig(flavor, home, platform, op, loop);
    config.legacy_boot_record = station->legacy_boot_record();
    if (configure) configure(config);
    form = std::make_unique<run::MainForm>(config);
    // Runs the work posted during construction before started() is checked.
    loop.process_pending();
    if (!form->started()) {
        error = "the main form did not start:";
        for (const auto& text : op.texts()) error += " \"" + text + "\"";
        return false;
    }
    form->FormShow();
    // Drops the start-up messages so a test sees only what follows.
    op.shown.clear();
    return true;
}

}  // namespace stampline::test
