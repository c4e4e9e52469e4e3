/*
 * Adapts the shared step, partition and format functions to the per-drive DriveSteps interface
 * that the port workers call. MakeProductionSteps copies one config into a factory, and each call
 * of that factory builds a ProductionSteps object for one slot. That object owns its own Transport
 * and a Controller built over it, so every step on the drive goes through the same controller and
 * its last recorded failure. The platform and run parameters are dereferenced in the constructor,
 * so they must be set before the factory is first called.
 */
#include "run/production_steps.h"

#include "device/commands.h"
#include "device/transport.h"
#include "format/format_context.h"
#include "format/format_drive.h"
#include "format/partition.h"
#include "run/drive_volume.h"
#include "steps/firmware_download.h"
#include "steps/flash_steps.h"
#include "steps/rw_test.h"

namespace stampline::run {

namespace {

class ProductionSteps : public DriveSteps {
public:
    // Members are built in declaration order, not in the order written here. transport_ is
    // declared before ctl_, so it is ready when ctl_ is built from it. stop is handed to ctl_
    // before it is moved into stop_ only because ctl_ is declared above stop_; reordering them
    // would give ctl_ a moved-from token. The retry budget is copied once, or defaults to 5 when
    // no pointer is given, so later changes to the config's value never reach an existing object.
    ProductionSteps(const ProductionStepsConfig& config, int slot, const PortRecord& record, StopToken stop)
        : platform_(*config.platform),
          run_(*config.run),
          trace_(config.trace(slot)),
          path_(record.DevicePath),
          transport_(*config.platform->scsi, config.flavor, config.cdb_trace),
          ctl_(transport_, *config.platform->clock, trace_, stop),
          retry_budget_(config.format_retry_budget ? *config.format_retry_budget : 5),
          stop_(std::move(stop)) {}

    void PrepareBridge() override { ctl_.PrepareBridge(path_, 1); }
    bool FlashModuleCheck(std::span<std::uint8_t> work) override {
        return steps::FlashModuleCheck(ctl_, path_, run_, work);
    }
    bool RebuildBadBlockMark(std::span<std::uint8_t> work, bool close_after_rebuild) override {
        return steps::RebuildBadBlockMark(ctl_, path_, run_, work, close_after_rebuild);
    }
    bool SataInterfaceTest(std::span<std::uint8_t> work) override {
        return steps::SataInterfaceTest(ctl_, path_, run_, work);
    }
    bool FlashInterfaceTest(std::span<std::uint8_t> work, std::uint32_t& value, std::uint8_t& flag) override {
        return steps::FlashInterfaceTest(ctl_, path_, run_, work, value, flag);
    }
    void CheckDefectTableErase(std::span<std::uint8_t> work) override {
        // Passes true as the final flag; the check's outcome is dropped because this interface
        // method returns nothing.
        steps::CheckDefectTable(ctl_, path_, run_, work, true);
    }
    bool PreFormat(std::span<std::uint8_t> work, bool erase, bool later_to_early, bool repair_used) override {
        return steps::PreFormat(ctl_, path_, run_, work, steps::PreFormatOptions{erase, later_to_early, repair_used});
    }
    void RecoverCodeBlock(std::span<std::uint8_t> work) override { steps::RecoverCodeBlock(ctl_, path_, run_, work); }
    bool DownloadFirmware(std::span<std::uint8_t> work, std::uint8_t drive_current,
                          const std::string& serial_number) override {
        return steps::DownloadFirmware(ctl_, path_, run_, work, drive_current, serial_number);
    }
    bool ReadWriteTest(std::span<std::uint8_t> work) override { return steps::ReadWriteTest(ctl_, path_, run_, work); }
    bool WaitFirmwareReady(std::span<std::uint8_t> work) override {
        return steps::WaitFirmwareReady(ctl_, path_, run_, work);
    }
    // Fails at once when the platform has no layout. The legacy path uses only the layout and
    // device path, while the other also goes through this drive's controller.
    bool PrepareBootRecord(bool legacy) override {
        if (!platform_.layout) return false;
        return legacy ? format::CreatePartitionLegacy(*platform_.layout, path_)
                      : format::CreatePartition(*platform_.layout, ctl_, path_);
    }
    // The letter is kept so that FormatDrive, which receives only the volume path, can pass it on.
    // A FormatDrive before a successful lookup passes 0.
    bool FindDriveLetter(std::string& volume_path, char& drive_letter) override {
        if (!FindDriveVolume(platform_, transport_, trace_, path_, volume_path, drive_letter)) return false;
        letter_ = drive_letter;
        return true;
    }
    // A fresh context is built on each call from the volumes, the clock, this slot's trace (given
    // twice), and the budget and stop token fixed at construction. Missing volumes give
    // FormatFailed without touching the drive.
    int FormatDrive(const std::string& volume_path, bool quick, const std::string& label, int format_type) override {
        if (!platform_.volumes) return format::FormatFailed;
        format::FormatContext context{*platform_.volumes, *platform_.clock, trace_, trace_, retry_budget_, stop_};
        return format::FormatDrive(context, volume_path, letter_, quick, label, format_type);
    }

    // Reads the controller's last recorded failure and traces it under the step's long name. It is
    // returned either way, so nullopt means the controller recorded nothing.
    std::optional<device::CommandFailure> StepFailed(ResultCode step) override {
        auto reason = ctl_.last_failure();
        if (reason)
            tracef(trace_, "%s: %s\n", std::string(ResultLongText(step)).c_str(),
                   device::DescribeFailure(*reason).c_str());
        return reason;
    }

private:
    Platform& platform_;
    const steps::RunParameters& run_;
    Trace& trace_;
    std::string path_;
    device::Transport transport_;
    device::Controller ctl_;
    int retry_budget_;
    StopToken stop_;
    char letter_ = 0;
};

}  // namespace

// The default trace is filled in before the config is captured, so every object the factory makes
// has a trace for its slot. The lambda holds its own copy of the config, but the pointers in it
// still refer to the caller's objects.
DriveStepsFactory MakeProductionSteps(ProductionStepsConfig config) {
    if (!config.trace) config.trace = [](int) -> Trace& { return default_trace(); };
    return [config](int slot, const PortRecord& record, StopToken stop) -> std::unique_ptr<DriveSteps> {
        return std::make_unique<ProductionSteps>(config, slot, record, std::move(stop));
    };
}

}  // namespace stampline::run
