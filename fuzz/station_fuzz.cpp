// The emulator's own files: a station file (hubs, drives, faults) and a drive's state
// file beside its image, each read as the station opens it.
#include <cstdint>

#include "fuzz_support.h"
#include "sim/drive.h"
#include "sim/drive_config.h"
#include "sim/station_file.h"
#include "support/fake_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stampline;
    fuzz::Input in(data, size);
    const auto dir = fuzz::Scratch() / "station";
    std::filesystem::create_directories(dir);
    const bool usb = in.flag();
    const std::string_view state = in.text();
    fuzz::WriteFile(dir / "station.ini", in.rest());
    std::string error;
    (void)sim::LoadStationFile(dir / "station.ini", error);

    sim::DriveConfig config = sim::DefaultDriveConfig(usb ? Flavor::Usb : Flavor::Sata);
    config.capacity_sectors = 4096;
    config.image = dir / "drive.img";
    fuzz::WriteFile(dir / "drive.img.state", state);
    test::FakeClock clock;
    sim::Drive drive(std::move(config), clock);
    (void)drive.snapshot();
    (void)drive.identify_data();
    return 0;
}
