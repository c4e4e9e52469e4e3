#pragma once
// One emulated K8x drive with its USB front end: the maker's USB-to-SATA bridge (SATA
// flavor: SAT ATA PASS-THROUGH (12) blocks, the bridge's own DF/E0/FF 04 3x blocks) or the
// controller's own USB interface (USB flavor: FF 04 vendor blocks and plain SCSI).
//
// The drive answers pass-through requests like hardware would, and strictly: a command
// block it does not know at its current level, a data phase of the wrong length or
// direction, or a block of the other encoding fails the request (ok = false). Where the
// controller answers through the ATA error register (SATA flavor), the request completes
// and the register read-back (A1 1E) carries the answer.
//
// Levels: the loader (after power-on without firmware and after reset mode 0), the two
// test programs (loaded as images and started), and the production firmware (reset mode 2
// or 4 after a download). Controller state that a real drive keeps in flash (download
// counter, stored firmware and identity, defect table) lasts in a state file beside the
// drive's image; user data lives in a sparse image file.
//
// The class is one drive; its parts live in files of their own:
//   drive.cpp             requests in, dispatch by encoding, plain SCSI, the lasting state
//   drive_bridge.cpp      SATA flavor: the bridge's DF blocks and SAT ATA PASS-THROUGH (12)
//   drive_usb.cpp         USB flavor: the controller's FF 04 vendor blocks
//   drive_controller.cpp  the loader's downloads and the test programs' functions
//   drive_firmware.cpp    the production firmware: start-up, media, identity
//   drive_defects.*       the defect table the pre-format program builds
//   drive_state.*         the state file
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/scsi.h"
#include "sim/drive_config.h"
#include "sim/drive_state.h"
#include "sim/images.h"
#include "sim/sector_store.h"

namespace stampline::sim {

enum class Level { Loader, Gdp, SataTest, Firmware };

// What the tool's steps leave on the drive, as a test or the station sees it.
struct DriveSnapshot {
    Level level = Level::Loader;
    bool firmware_stored = false;
    std::uint8_t download_counter = 0;
    std::uint8_t image_count = 0;
    std::string serial_number;   // from the stored identity
    std::string model_number;
    std::string firmware_revision;
    bool defect_table_present = false;
    std::uint8_t drive_current = 0;
    std::uint8_t last_option = 0;   // option byte of the last program function
    int program_loads = 0;
};

class Drive {
public:
    Drive(DriveConfig config, Clock& clock);
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    // One pass-through request on this drive. Thread-safe.
    PassThroughReply execute(const PassThroughRequest& request);

    const DriveConfig& config() const { return config_; }
    // False when the configured image file could not be opened (the data then lives in
    // memory only).
    bool image_open() const { return image_open_; }
    DriveSnapshot snapshot() const;
    // The stored defect-table image (empty when the drive has none).
    std::vector<std::uint8_t> defect_table() const;
    // The raw 512-byte IDENTIFY data the drive answers at its current level.
    std::array<std::uint8_t, 512> identify_data() const;

    // Power cycle (plugging in): back to the loader, or the stored firmware.
    void power_on();
    // Writes the controller state file now (also done after every change).
    bool save_state() const;

    // The disk as the operating system sees it (used by the station's disk and volume
    // interfaces). Only the running production firmware presents media: sector I/O fails
    // in the loader, while a test program runs and while the firmware is starting or
    // cannot start.
    bool media_present();
    std::uint64_t capacity_sectors() const { return config_.capacity_sectors; }
    bool read_sectors(std::uint64_t lba, std::span<std::uint8_t> out);
    bool write_sectors(std::uint64_t lba, std::span<const std::uint8_t> in);

    // Called (without the drive's lock held) when an "unplug" fault fires; the station
    // removes the drive from its port.
    void set_unplug_handler(std::function<void(const std::string& step)> handler);
    // Station-level steps tell the drive they begin (the format step is not a drive
    // command); true when the drive got pulled by it.
    bool step_begins(const std::string& step);

private:
    struct Download;
    PassThroughReply dispatch(const PassThroughRequest& r);
    PassThroughReply sata(const PassThroughRequest& r);
    PassThroughReply sata_ata(const PassThroughRequest& r);
    PassThroughReply usb_vendor(const PassThroughRequest& r);
    PassThroughReply scsi(const PassThroughRequest& r);
    PassThroughReply bridge_df(const PassThroughRequest& r);

    // Back to the loader with nothing loaded (reset and power-on).
    void restart_controller();
    // The stored firmware image starts up.
    void begin_boot(std::uint8_t image);

    // Shared behaviour of both encodings. Each returns the ATA error byte (0 = fine) or
    // nullopt when the request must fail as a whole.
    std::optional<std::uint8_t> reset(std::uint8_t mode);
    std::optional<std::uint8_t> start_program();
    std::optional<std::uint8_t> download_program(std::span<const std::uint8_t> data);
    std::optional<std::uint8_t> download_firmware(std::uint8_t block, std::span<const std::uint8_t> data);
    std::optional<std::uint8_t> finish_download();
    bool start_function(std::uint8_t function, std::uint8_t option);
    std::uint8_t event_code();
    // 0 pass, else the error byte of a failed step; nullopt: no answer.
    std::optional<std::uint8_t> flash_test_step(std::uint8_t step, std::uint8_t ch_bank, std::uint16_t seed);
    bool program_data(std::uint8_t function, std::uint8_t p1, std::uint8_t p2, std::span<std::uint8_t> out);
    bool vendor_write(std::uint32_t lba, std::uint8_t layout, std::span<const std::uint8_t> data, bool usb_flag_80);
    bool vendor_read(std::uint32_t lba, std::uint8_t layout, std::span<std::uint8_t> out);
    void fill_inquiry(std::span<std::uint8_t> out, std::uint32_t& transferred);
    void fill_identify(std::span<std::uint8_t> out) const;
    bool firmware_ready();
    bool media_ready();
    void store_sample_firmware();
    bool firmware_record_fits() const;
    bool user_io(bool write, std::uint64_t lba, std::uint32_t count, std::span<std::uint8_t> data);
    void build_defect_table(bool later_to_early);
    std::string firmware_info() const;
    void set_ata(std::uint8_t error, std::uint8_t status);
    bool unplug_if(const std::string& step);
    void set_drive_current(std::uint8_t code);
    void load_state();
    bool save_state_locked() const;

    DriveConfig config_;
    Clock& clock_;
    std::unique_ptr<SectorStore> store_;
    bool image_open_ = true;
    mutable std::mutex mutex_;
    // The controller restarts after a reset or a program start and does not answer until
    // it has settled.
    std::chrono::milliseconds settle_until_{0};
    bool settling() const;
    // USB flavor: FF 04 88 00 selects the controller for the reset or start block that
    // must come next; `selected_` tells whether the request being served follows it.
    bool select_armed_ = false;
    bool selected_ = false;
    std::function<void(const std::string&)> unplug_handler_;
    std::string pending_unplug_;
    std::set<std::size_t> unplug_fired_;  // unplug faults that have fired
    bool unplugged_ = false;

    // Runtime state.
    Level level_ = Level::Loader;
    std::vector<std::uint8_t> program_;  // received program image
    bool program_received_ = false;
    std::array<std::uint8_t, 14> ata_{};   // last return descriptor
    std::chrono::milliseconds boot_started_{0};
    bool boot_done_ = false;
    bool marker_enabled_ = false;
    std::unique_ptr<Download> download_;
    // Running program function.
    std::uint8_t function_ = 0;
    std::uint8_t option_ = 0;
    std::uint8_t event_ = 0;
    std::chrono::milliseconds function_started_{0};
    bool function_final_ = false;
    std::array<std::uint8_t, 512> format_report_{};
    std::array<std::uint8_t, 512> flash_test_report_{};
    std::array<std::uint8_t, 8> chip_enable_map_{};
    std::uint8_t chip_map_parts_ = 0;  // bit 0 first half, bit 1 second half
    std::array<int, 4> flash_step_failures_{};
    // A hung flash-test step: the request being served is held this long (outside the
    // drive's lock) before it fails, as a pass-through the drive never completes.
    std::chrono::milliseconds hold_{0};
    std::array<std::vector<std::uint8_t>, 2> sector_buffers_;
    int program_loads_ = 0;

    // Lasting state.
    StoredState stored_;
    std::uint8_t booted_image_ = 0;
};

std::string_view LevelName(Level level);

}  // namespace stampline::sim
