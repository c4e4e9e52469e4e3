#include "sim/drive.h"

#include <algorithm>
#include <utility>

#include "platform/bytes.h"
#include "sim/drive_internal.h"

namespace stampline::sim {

using namespace std::chrono_literals;
using namespace drive_detail;

std::string_view LevelName(Level level) {
    switch (level) {
        case Level::Loader: return "loader";
        case Level::Gdp: return "GDP";
        case Level::SataTest: return "satatest";
        case Level::Firmware: return "firmware";
    }
    return "?";
}

Drive::Drive(DriveConfig config, Clock& clock) : config_(std::move(config)), clock_(clock) {
    if (!config_.image.empty()) {
        store_ = FileSectorStore::open(config_.image, config_.capacity_sectors);
        image_open_ = store_ != nullptr;
    }
    if (!store_) store_ = std::make_unique<MemorySectorStore>();
    load_state();
    if (config_.ours && config_.programmed && !stored_.firmware_stored) store_sample_firmware();
    power_on();
    // A drive that is already in its port when the station comes up with stored firmware
    // has long finished starting it: its media is there at once.
    std::lock_guard lock(mutex_);
    boot_done_ = true;
}

Drive::~Drive() = default;

void Drive::set_unplug_handler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    unplug_handler_ = std::move(handler);
}

void Drive::power_on() {
    std::lock_guard lock(mutex_);
    unplugged_ = false;
    restart_controller();
    if (stored_.firmware_stored) begin_boot(config_.flavor == Flavor::Usb && stored_.image_count == 2 ? 1 : 0);
}

void Drive::restart_controller() {
    program_.clear();
    program_received_ = false;
    download_.reset();
    function_ = 0;
    event_ = EvWorking;
    marker_enabled_ = false;
    chip_map_parts_ = 0;
    level_ = Level::Loader;
}

void Drive::begin_boot(std::uint8_t image) {
    level_ = Level::Firmware;
    booted_image_ = image;
    boot_started_ = clock_.now();
    boot_done_ = false;
}

DriveSnapshot Drive::snapshot() const {
    std::lock_guard lock(mutex_);
    DriveSnapshot s;
    s.level = level_;
    s.firmware_stored = stored_.firmware_stored;
    s.download_counter = stored_.download_counter;
    s.image_count = stored_.image_count;
    s.defect_table_present = !stored_.defect_table.empty();
    s.drive_current = stored_.drive_current;
    s.last_option = option_;
    s.program_loads = program_loads_;
    for (int i = 0; i < stored_.image_count && i < 2; ++i) {
        const auto& b = stored_.block0[i];
        if (b.size() < Block0Kept) continue;
        if (b[FirmwareKindOffset] == 'S') {
            s.serial_number = SerialOfBlock(b);
            s.firmware_revision = ata_string(b, 0x200 + 46, 8);
            s.model_number = ata_string(b, 0x200 + 54, 40);
        } else if (s.serial_number.empty()) {
            s.serial_number = SerialOfBlock(b);
            s.model_number = trim(std::string(b.begin() + 0x22A, b.begin() + 0x242));
        }
    }
    return s;
}

std::vector<std::uint8_t> Drive::defect_table() const {
    std::lock_guard lock(mutex_);
    return stored_.defect_table;
}

std::array<std::uint8_t, 512> Drive::identify_data() const {
    std::lock_guard lock(mutex_);
    std::array<std::uint8_t, 512> id{};
    fill_identify(id);
    return id;
}

PassThroughReply Drive::execute(const PassThroughRequest& request) {
    PassThroughReply reply;
    std::string pulled;
    std::function<void(const std::string&)> handler;
    std::chrono::milliseconds hold{0};
    {
        std::lock_guard lock(mutex_);
        if (unplugged_) return {false, false, 0};
        reply = dispatch(request);
        if (!reply.ok) reply.transferred = 0;
        hold = std::exchange(hold_, std::chrono::milliseconds{0});
        if (unplugged_) {
            reply = PassThroughReply{true, false, 0};  // the device went away under the request
            pulled = std::exchange(pending_unplug_, {});
            handler = unplug_handler_;
        }
    }
    if (!pulled.empty() && handler) handler(pulled);
    // A hung drive keeps the caller's request: it returns, failed, only after the hold,
    // as the platform reports a request that ran out of time.
    if (hold.count() > 0) {
        clock_.sleep_for(hold);
        if (!reply.ok) {
            reply = PassThroughReply{true, false, 0};
            reply.timed_out = true;
        }
    }
    return reply;
}

bool Drive::step_begins(const std::string& step) {
    std::string pulled;
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (!unplug_if(step)) return false;
        pulled = std::exchange(pending_unplug_, {});
        handler = unplug_handler_;
    }
    if (handler) handler(pulled);
    return true;
}

bool Drive::unplug_if(const std::string& step) {
    if (unplugged_) return false;
    for (std::size_t i = 0; i < config_.faults.size(); ++i) {
        const auto& f = config_.faults[i];
        if (f.kind != FaultKind::Unplug || f.step_name != step || unplug_fired_.count(i)) continue;
        // Fires once: a drive put back into its port keeps working.
        unplug_fired_.insert(i);
        unplugged_ = true;
        pending_unplug_ = step;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------
// Dispatch by encoding.

bool Drive::settling() const { return clock_.now() < settle_until_; }

PassThroughReply Drive::dispatch(const PassThroughRequest& r) {
    // The selection is for the controller's own next block. The standard commands that the
    // system's disk driver or a scan of the station sends to any disk at any time (TEST UNIT
    // READY, REQUEST SENSE, INQUIRY, READ CAPACITY) pass by without taking it.
    const bool standard = !r.cdb.empty() && (r.cdb[0] == 0x00 || r.cdb[0] == 0x03 || r.cdb[0] == 0x12 || r.cdb[0] == 0x25);
    selected_ = standard ? false : std::exchange(select_armed_, false);
    if (r.cdb.size() != 12) return failed();
    // A one-byte data phase does not get through the USB link: the transport widens it
    // to two bytes.
    if (r.data.size() == 1) return failed();
    const auto op = r.cdb[0];
    // While the controller restarts only the bridge chip answers (its own commands and
    // the registers of the last ATA command).
    if (config_.ours && settling()) {
        const bool bridge = config_.flavor == Flavor::Sata &&
                            (op == 0x12 || op == 0xE0 || (op == 0xDF && r.cdb[11] != 0xEC && r.cdb[11] != 0xE7) ||
                             (op == 0xFF && r.cdb[1] == 0x04 && (r.cdb[2] == 0x30 || r.cdb[2] == 0x32)) ||
                             (op == 0xA1 && r.cdb[1] == 0x1E));
        if (!bridge) return not_ready();
    }
    if (!config_.ours) {
        if (op == 0x12 || op == 0x25 || op == 0x28 || op == 0x2A) return scsi(r);
        return failed();
    }
    if (op == 0x12) return scsi(r);
    if (op == 0x25 || op == 0x28 || op == 0x2A) {
        // The bridge takes the tool's disk commands only in their ATA pass-through form;
        // plain READ CAPACITY / READ(10) / WRITE(10) are the controller's own USB encoding.
        if (config_.flavor == Flavor::Sata) return failed();
        return scsi(r);
    }
    if (config_.flavor == Flavor::Sata) {
        if (op == 0xA1) return sata(r);
        if (op == 0xDF) return bridge_df(r);
        if (op == 0xE0) {
            // The bridge's version read: E0 F4 E7, 12 bytes.
            if (r.cdb[1] != 0xF4 || r.cdb[2] != 0xE7 || !zero(r.cdb, 3, 12) || !data_in(r, 12)) return failed();
            if (!config_.version_reply) return failed();
            std::copy(config_.version_reply->begin(), config_.version_reply->end(), r.data.begin());
            return done(r);
        }
        if (op == 0xFF && r.cdb[1] == 0x04 && r.cdb[2] == 0x30) {
            // Revision read: FF 04 30 08, the first 8 bytes are the revision text.
            if (r.cdb[3] != 0x08 || !zero(r.cdb, 4, 12) || r.direction != DataDirection::In || r.data.size() < 8)
                return failed();
            std::fill(r.data.begin(), r.data.end(), 0);
            for (std::size_t i = 0; i < 8 && i < config_.revision.size(); ++i)
                r.data[i] = static_cast<std::uint8_t>(config_.revision[i]);
            return done(r);
        }
        if (op == 0xFF && r.cdb[1] == 0x04 && r.cdb[2] == 0x32) {
            if (!zero(r.cdb, 4, 12) || !no_data(r)) return failed();
            return done(r);
        }
        return failed();
    }
    if (op == 0xFF && r.cdb[1] == 0x04) return usb_vendor(r);
    return failed();
}

// ---------------------------------------------------------------------------------
// Plain SCSI: INQUIRY (bridge or controller), READ CAPACITY(10), READ(10), WRITE(10).

void Drive::fill_inquiry(std::span<std::uint8_t> out, std::uint32_t& transferred) {
    std::array<std::uint8_t, 96> data{};
    std::size_t available = config_.inquiry_length;
    data[0] = 0x00;
    data[1] = config_.removable ? 0x80 : 0x00;
    data[2] = 0x02;
    data[3] = 0x02;
    auto put = [&](std::size_t at, std::size_t size, std::string_view text) {
        for (std::size_t i = 0; i < size; ++i)
            data[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
    };
    std::string vendor = config_.inquiry_vendor, product = config_.inquiry_product, rev = "0100";
    if (config_.ours && config_.flavor == Flavor::Usb) {
        if (level_ == Level::Firmware) {
            const auto& b = stored_.block0[booted_image_];
            std::string ident = b.size() >= Block0Kept && b[FirmwareKindOffset] == 'U'
                                    ? std::string(b.begin() + 0x22A, b.begin() + 0x242)
                                    : std::string("VT      K8x USB Drive   ");
            vendor = ident.substr(0, 8);
            product = ident.substr(8, 16);
            rev = "1.00";
            // Vendor-specific bytes 44-63 carry the unit serial number.
            put(44, 20, SerialOfBlock(stored_.block0[booted_image_]));
            available = std::max<std::size_t>(available, 64);
        } else {
            vendor = "Vantrel ";
            product = "Flash CR Loader ";
            rev = "0001";
        }
    }
    put(8, 8, vendor);
    put(16, 16, product);
    put(32, 4, rev);
    for (std::size_t i = 0; i < 4; ++i)
        data[36 + i] = static_cast<std::uint8_t>(i < config_.code_text.size() ? config_.code_text[i] : ' ');
    available = std::min(available, data.size());
    data[4] = static_cast<std::uint8_t>(available - 5);
    std::fill(out.begin(), out.end(), 0);
    const std::size_t n = std::min(available, out.size());
    std::copy_n(data.begin(), n, out.begin());
    transferred = static_cast<std::uint32_t>(n);
}

PassThroughReply Drive::scsi(const PassThroughRequest& r) {
    const auto& c = r.cdb;
    switch (c[0]) {
        case 0x12: {
            if (!zero(c, 1, 4) || !zero(c, 5, 12) || r.direction != DataDirection::In || r.data.size() != c[4] ||
                c[4] == 0)
                return failed();
            if (config_.fault(FaultKind::InquiryRefused)) return failed();
            if (config_.ours && config_.flavor == Flavor::Usb && level_ == Level::Firmware && !firmware_ready())
                return failed();
            PassThroughReply reply{true, true, 0};
            fill_inquiry(r.data, reply.transferred);
            return reply;
        }
        case 0x25: {
            if (!zero(c, 1, 12) || !data_in(r, 8)) return failed();
            // The controller reports its capacity at every level but while the firmware
            // starts (the tool lists it for a fresh drive); the data itself needs the firmware.
            if (config_.ours && level_ == Level::Firmware && !firmware_ready()) return failed();
            const std::uint64_t last = config_.capacity_sectors ? config_.capacity_sectors - 1 : 0;
            bytes::put_be32(r.data, 0, last > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(last));
            bytes::put_be32(r.data, 4, 512);
            return done(r);
        }
        case 0x28:
        case 0x2A: {
            const bool write = c[0] == 0x2A;
            if (c[1] != 0 || c[6] != 0 || !zero(c, 9, 12)) return failed();
            const std::uint32_t lba = bytes::be32(c, 2);
            const std::uint32_t count = bytes::be16(c, 7);
            if (count == 0) return failed();
            if (write ? !data_out(r, count * 512ull) : !data_in(r, count * 512ull)) return failed();
            if (!user_io(write, lba, count, r.data)) return failed();
            return done(r);
        }
    }
    return failed();
}

// ---------------------------------------------------------------------------------
// Lasting state (its file: sim/drive_state.h).

void Drive::load_state() {
    const auto path = config_.state_file();
    if (path.empty()) return;
    stored_ = LoadStoredState(path);
}

void Drive::set_drive_current(std::uint8_t code) {
    if (stored_.drive_current == code) return;
    stored_.drive_current = code;
    save_state_locked();
}

bool Drive::save_state() const {
    std::lock_guard lock(mutex_);
    return save_state_locked();
}

bool Drive::save_state_locked() const {
    const auto path = config_.state_file();
    if (path.empty()) return true;
    return SaveStoredState(path, stored_);
}

}  // namespace stampline::sim
