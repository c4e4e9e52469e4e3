// stampline-simgen: writes the sample images or a whole demo station folder.
//   stampline-simgen images DIR [--old] [--gdp-stamp S] ... [--no-wide-bank]
//   stampline-simgen demo DIR [--usb] [--drives N] [--faulty N] [--fault TEXT] [--keep]
#include <CLI/CLI.hpp>

#include <iostream>

#include "run/tool_version.h"
#include "sim/demo_station.h"
#include "sim/drive_config.h"
#include "sim/images.h"

namespace {

void AddImageOptions(CLI::App& cmd, stampline::sim::ImageOptions& o, bool& old) {
    cmd.add_flag("--old", old, "stamp every image \"080101\" (older than \"080924\": old record layouts)");
    cmd.add_option("--gdp-stamp", o.gdp_stamp, "version stamp of GDP.bin (six characters)");
    cmd.add_option("--satatest-stamp", o.satatest_stamp, "version stamp of satatest.bin");
    cmd.add_option("--sata-stamp", o.sata_fw_stamp, "version stamp of SYS_S.bin");
    cmd.add_option("--usb-stamp", o.usb_fw_stamp, "version stamp of SYS_U.bin");
    cmd.add_option("--fw-version", o.firmware_version, "version shown in the firmware information text");
    cmd.add_flag("!--no-wide-bank", o.wide_bank, "leave out the wide-bank marker of SYS_S.bin");
}

void ApplyOld(stampline::sim::ImageOptions& o, bool old) {
    if (!old) return;
    o.gdp_stamp = o.satatest_stamp = o.sata_fw_stamp = o.usb_fw_stamp = "080101";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace stampline::sim;
    CLI::App app{"Writes sample images and demo stations for the Stampline drive emulator"};
    app.require_subcommand(1);
    app.set_version_flag("--version",
                         std::string("stampline-simgen ") + STAMPLINE_VERSION + "\nTool version " +
                             stampline::run::kToolVersion,
                         "Print the program's version and the tool version of the window title, and exit");

    std::string images_dir;
    ImageOptions image_options;
    bool images_old = false;
    auto* images = app.add_subcommand("images", "write GDP.bin, satatest.bin, SYS_S.bin and SYS_U.bin");
    images->add_option("DIR", images_dir, "folder to write into")->required();
    AddImageOptions(*images, image_options, images_old);

    std::string demo_dir;
    DemoOptions demo;
    bool demo_old = false, usb = false, keep = false;
    auto* demo_cmd = app.add_subcommand("demo", "write a demo station folder (settings, flash list, images, station file)");
    demo_cmd->add_option("DIR", demo_dir, "folder to write into")->required();
    demo_cmd->add_flag("--usb", usb, "drives on the controller's own USB interface (for stampline-usb)");
    demo_cmd->add_option("--drives", demo.drives, "number of drives (1 to 11)")->check(CLI::Range(1, 11));
    demo_cmd->add_option("--faulty", demo.faulty_drive, "the faulty drive (0: none)")->check(CLI::Range(0, 11));
    demo_cmd->add_option("--fault", demo.fault, "its fault, as in the station file");
    demo_cmd->add_flag("--keep", keep, "keep drive images and controller state of an earlier run");
    AddImageOptions(*demo_cmd, demo.images, demo_old);

    CLI11_PARSE(app, argc, argv);
    std::string error;
    if (images->parsed()) {
        ApplyOld(image_options, images_old);
        if (!WriteSampleImages(images_dir, image_options, error)) {
            std::cerr << error << "\n";
            return 1;
        }
        std::cout << "Sample images written to " << images_dir << "\n";
        return 0;
    }
    ApplyOld(demo.images, demo_old);
    demo.flavor = usb ? stampline::Flavor::Usb : stampline::Flavor::Sata;
    demo.fresh = !keep;
    if (demo.faulty_drive > 0 && !ParseFault(demo.fault, error)) {
        std::cerr << "--fault: " << error << "\n";
        return 2;
    }
    if (!BuildDemoStation(demo_dir, demo, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "Demo station written to " << demo_dir << " (station file " << DemoStationFileName << ")\n";
    return 0;
}
