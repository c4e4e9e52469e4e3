/*
 * Builds one emulated drive from the flavor's default configuration, injects the given faults and
 * gives it 4,000,000 sectors, and can back it with an image file in a temporary home folder that
 * also holds the sample images. OneDriveScsi routes requests for `path` to that drive, and a
 * Transport and Controller sit on top with a fake clock and a capturing trace. RunParameters are
 * filled from the drive's flash settings so that steps can run against it. Member declaration
 * order matters: home, clock, config, raw and path are built before scsi, transport and ctl, which
 * take references to them. make_drive may be called again later to swap in a fresh drive behind
 * the same transport.
 */
#pragma once
// One emulated drive wired to the product's own transport and command set, with a
// virtual clock and the sample images in a temporary home folder.
#include <memory>
#include <string>
#include <vector>

#include "device/commands.h"
#include "device/transport.h"
#include "platform/trace.h"
#include "settings/image_stamps.h"
#include "sim/drive.h"
#include "sim/images.h"
#include "steps/download_parameters.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace stampline::sim::test {

// Routes every request on `path` to one drive; any other path cannot be opened.
class OneDriveScsi : public ScsiPassThrough {
public:
    // Holds a reference to the caller's pointer, not a copy, so a drive swapped in by
    // Rig::make_drive is reached without rebuilding the pass-through.
    OneDriveScsi(Drive*& drive, std::string path) : drive_(drive), path_(std::move(path)) {}
    PassThroughReply execute(const PassThroughRequest& r) override {
        // A request for another path, or one made while no drive is set, gets a
        // default-constructed reply.
        if (r.device_path != path_ || drive_ == nullptr) return {};
        return drive_->execute(r);
    }
    // No device number is ever reported, whatever the path.
    std::optional<DeviceNumber> device_number(std::string_view) override { return std::nullopt; }

private:
    Drive*& drive_;
    std::string path_;
};

struct Rig {
    // With on_disk set, the drive is backed by t.img in the home folder; otherwise config.image
    // keeps the default configuration's value.
    explicit Rig(Flavor flavor, std::vector<Fault> faults = {}, bool on_disk = false)
        : flavor(flavor), scsi(raw, path), transport(scsi, flavor), ctl(transport, clock, trace) {
        std::string error;
        // The sample images must exist before the image stamps are read at the end of the
        // constructor and before FirstImage is pointed at one of them.
        WriteSampleImages(home.path(), ImageOptions{}, error);
        config = DefaultDriveConfig(flavor);
        config.name = "t";
        config.faults = std::move(faults);
        config.capacity_sectors = 4'000'000;
        if (on_disk) config.image = home / "t.img";
        make_drive();

        // The download parameters mirror the drive's own flash configuration, so that type code,
        // channels, banks, chip enables and flash ID match what the drive reports.
        auto& p = run.download;
        p.TypeCode = config.flash.type_code;
        p.Channel = config.flash.channels;
        p.Bank = config.flash.banks;
        p.CeCount = config.flash.chip_enables;
        p.FlashId = config.flash.id;
        p.EccMode = 1;
        p.DefPercentage = 28;
        p.FirmwareVer = "FW01";
        p.ModelNum = "VT SSD 8G";
        p.ManufName = "Vantrel";
        p.ProductName = "K8x Disk";
        p.VID = 0x1D5C;
        p.PID = 0x2601;
        p.ImageCount = 1;
        // SATA drives take SYS_S.bin and USB drives take SYS_U.bin, both among the sample images.
        p.FirstImage = home / (flavor == Flavor::Sata ? "SYS_S.bin" : "SYS_U.bin");
        run.chip_enable_map = steps::BuildChipEnableMap(p.Bank, p.CeCount);
        run.stamps = settings::ReadImageStamps(home.path());
        run.home = home.path();
    }

    // raw is cleared first, so while the new drive is being built and the old one destroyed,
    // requests get the empty reply instead of reaching a drive that is going away.
    void make_drive() {
        raw = nullptr;
        drive = std::make_unique<Drive>(config, clock);
        raw = drive.get();
    }

    steps::WorkBuffer buffer() { return work; }

    Flavor flavor;
    stampline::test::TempDir home;
    stampline::test::FakeClock clock;
    DriveConfig config;
    std::unique_ptr<Drive> drive;
    Drive* raw = nullptr;
    std::string path = "/sim/dev/t";
    OneDriveScsi scsi;
    device::Transport transport;
    CapturingTrace trace;
    device::Controller ctl;
    steps::RunParameters run;
    // A 64 KiB (65,536-byte) scratch area.
    std::vector<std::uint8_t> work = std::vector<std::uint8_t>(65536);
};

// Gives each instance of a flavor-parameterized test a readable name.
inline std::string FlavorName(const ::testing::TestParamInfo<Flavor>& info) {
    return info.param == Flavor::Sata ? "Sata" : "Usb";
}

}  // namespace stampline::sim::test
