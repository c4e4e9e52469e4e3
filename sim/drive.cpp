#include "sim/drive.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "platform/bytes.h"
#include "platform/record_file.h"

namespace stampline::sim {

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t VendorBase = 0x08000000;
constexpr std::uint32_t SecondBuffer = 0x4000000;
constexpr std::uint32_t MarkerLba = 0x1234FF;
constexpr std::size_t Block0Kept = 0xC00;
// After a reset or a program start the controller answers nothing for this long (the
// tool waits 1200 ms).
constexpr std::chrono::milliseconds SettleTime{1000};

// ATA error bytes the loader answers with.
constexpr std::uint8_t ErrSequence = 0x01;
constexpr std::uint8_t ErrLength = 0x02;
constexpr std::uint8_t ErrHeader = 0x04;
constexpr std::uint8_t ErrEndMarker = 0x08;
constexpr std::uint8_t ErrChecksum = 0x0C;
constexpr std::uint8_t ErrRefused = 0x10;

// Events of the test programs.
constexpr std::uint8_t EvWorking = 0x00;
constexpr std::uint8_t EvTablePresent = 14, EvTableMissing = 15;
constexpr std::uint8_t EvPreFormatPass = 10, EvPreFormatFail = 11;
constexpr std::uint8_t EvTransferDone = 16, EvTransferFail = 17;
constexpr std::uint8_t EvRebuildOk = 18, EvRebuildIncorrect = 20;

PassThroughReply failed() { return {true, false, 0}; }
PassThroughReply done(const PassThroughRequest& r) {
    return {true, true, static_cast<std::uint32_t>(r.data.size())};
}
bool no_data(const PassThroughRequest& r) { return r.direction == DataDirection::Out && r.data.empty(); }
bool data_in(const PassThroughRequest& r, std::size_t n) {
    return r.direction == DataDirection::In && r.data.size() == n;
}
bool data_out(const PassThroughRequest& r, std::size_t n) {
    return r.direction == DataDirection::Out && r.data.size() == n;
}
bool zero(std::span<const std::uint8_t> cdb, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < cdb.size(); ++i)
        if (cdb[i] != 0) return false;
    return true;
}

void put_ata_string(std::span<std::uint8_t> id, std::size_t at, std::size_t size, std::string_view text) {
    for (std::size_t k = 0; k < size; ++k) id[at + (k ^ 1)] = static_cast<std::uint8_t>(k < text.size() ? text[k] : ' ');
}
std::string ata_string(std::span<const std::uint8_t> id, std::size_t at, std::size_t size) {
    std::string s;
    for (std::size_t k = 0; k < size; ++k) s += static_cast<char>(id[at + (k ^ 1)]);
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? std::string{} : s.substr(first, last - first + 1);
}
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    const auto first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string{} : s.substr(first);
}

// The serial number an identity block carries: IDENTIFY words 10-19 of a SATA template,
// the serial-number string descriptor of a USB template.
std::string SerialOfBlock(const std::vector<std::uint8_t>& b) {
    if (b.size() < 0xC00) return {};
    if (b[FirmwareKindOffset] == 'S') return ata_string(b, 0x200 + 20, 20);
    std::string s;
    const std::size_t n = std::min<std::size_t>(b[0x29E] >= 2 ? (b[0x29E] - 2) / 2 : 0, 20);
    for (std::size_t k = 0; k < n; ++k) s += static_cast<char>(b[0x2A0 + 2 * k]);
    return trim(s);
}

std::string hex(std::span<const std::uint8_t> data) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(data.size() * 2);
    for (auto b : data) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
bool unhex(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2) return false;
    out.clear();
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int h = nibble(text[i]), l = nibble(text[i + 1]);
        if (h < 0 || l < 0) return false;
        out.push_back(static_cast<std::uint8_t>(h * 16 + l));
    }
    return true;
}

// A small deterministic generator for the bad-block map.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

}  // namespace

struct Drive::Download {
    std::uint8_t number = 0;
    std::uint8_t images = 1;
    std::uint8_t next_unit = 20;
    std::vector<std::uint8_t> blocks;  // images × 4 × 10240
    bool complete() const { return next_unit == 20 + 20 * images; }
};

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
    if (config_.ours && config_.programmed && !firmware_stored_) store_sample_firmware();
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
    if (firmware_stored_) begin_boot(config_.flavor == Flavor::Usb && image_count_ == 2 ? 1 : 0);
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
    s.firmware_stored = firmware_stored_;
    s.download_counter = download_counter_;
    s.image_count = image_count_;
    s.defect_table_present = !defect_table_.empty();
    s.drive_current = drive_current_;
    s.last_option = option_;
    s.program_loads = program_loads_;
    for (int i = 0; i < image_count_ && i < 2; ++i) {
        const auto& b = stored_block0_[i];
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
    return defect_table_;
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
            reply = failed();
            pulled = std::exchange(pending_unplug_, {});
            handler = unplug_handler_;
        }
    }
    if (!pulled.empty() && handler) handler(pulled);
    // A hung drive keeps the caller's request: it returns, failed, only after the hold.
    if (hold.count() > 0) clock_.sleep_for(hold);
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
        if (!bridge) return failed();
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
            const auto& b = stored_block0_[booted_image_];
            std::string ident = b.size() >= Block0Kept && b[FirmwareKindOffset] == 'U'
                                    ? std::string(b.begin() + 0x22A, b.begin() + 0x242)
                                    : std::string("VT      K8x USB Drive   ");
            vendor = ident.substr(0, 8);
            product = ident.substr(8, 16);
            rev = "1.00";
            // Vendor-specific bytes 44-63 carry the unit serial number.
            put(44, 20, SerialOfBlock(stored_block0_[booted_image_]));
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
// SATA flavor: the bridge's own DF blocks.

PassThroughReply Drive::bridge_df(const PassThroughRequest& r) {
    const auto& c = r.cdb;
    if (c[1] == 0x00) {
        // FLUSH CACHE to the first SATA port: DF 00 .. 00 A0 E7, no data.
        if (!zero(c, 1, 10) || c[10] != 0xA0 || c[11] != 0xE7 || !no_data(r)) return failed();
        if (level_ != Level::Firmware || !firmware_ready()) return failed();
        return done(r);
    }
    if (c[1] != 0x10 || r.direction != DataDirection::In) return failed();
    const std::uint32_t length = (static_cast<std::uint32_t>(c[2]) << 16) | (c[3] << 8) | c[4];
    switch (c[11]) {
        case 0xFF:  // status word
            if (length != 2 || !zero(c, 5, 11) || r.data.size() != 2) return failed();
            if (!config_.status_word) return failed();
            bytes::put_le16(r.data, 0, *config_.status_word);
            return done(r);
        case 0xFD: {  // register read
            if (c[5] != 0 || !zero(c, 8, 11) || length == 0) return failed();
            if (r.data.size() != (length == 1 ? 2u : length)) return failed();
            const std::uint16_t addr = static_cast<std::uint16_t>((c[6] << 8) | c[7]);
            std::fill(r.data.begin(), r.data.end(), 0);
            // Port-presence register: the drive on the first SATA port, and another ATA
            // device on the second one when the station puts one there.
            if (addr == 0x720F) r.data[0] = config_.second_port_sectors ? 0x44 : 0x04;
            return {true, true, length};
        }
        case 0xEC:
        case 0xA1: {  // identification of the device on port A0 (or B0)
            if (length != 512 || !zero(c, 5, 10) || r.data.size() != 512 || c[11] != 0xEC) return failed();
            if (c[10] == 0xB0 && config_.second_port_sectors) {
                std::fill(r.data.begin(), r.data.end(), 0);
                bytes::put_le16(r.data, 0, 0x0040);
                put_ata_string(r.data, 20, 20, "SECONDPORT01");
                put_ata_string(r.data, 46, 8, "1.0");
                put_ata_string(r.data, 54, 40, "Second port disk");
                const auto cap = config_.second_port_sectors;
                bytes::put_le32(r.data, 120, cap > 0x0FFFFFFF ? 0x0FFFFFFFu : static_cast<std::uint32_t>(cap));
                bytes::put_le32(r.data, 200, static_cast<std::uint32_t>(cap));
                return done(r);
            }
            if (c[10] != 0xA0) return failed();
            if (level_ == Level::Firmware && !firmware_ready()) return failed();
            fill_identify(r.data);
            return done(r);
        }
    }
    return failed();
}

// ---------------------------------------------------------------------------------
// SATA flavor: SAT ATA PASS-THROUGH (12).

void Drive::set_ata(std::uint8_t error, std::uint8_t status) {
    ata_.fill(0);
    ata_[0] = 0x09;
    ata_[1] = 0x0C;
    ata_[3] = error;
    ata_[12] = 0xE0;
    ata_[13] = status;
}

PassThroughReply Drive::sata(const PassThroughRequest& r) {
    const auto& c = r.cdb;
    if (c[10] != 0 || c[11] != 0) return failed();
    const std::uint8_t protocol = c[1];
    if (protocol == 0x1E) {
        if (!zero(c, 2, 12) || !data_in(r, 14)) return failed();
        std::copy(ata_.begin(), ata_.end(), r.data.begin());
        return done(r);
    }
    const std::size_t bytes_expected = static_cast<std::size_t>(c[4]) * 512;
    switch (protocol) {
        case 0x06:
            if (c[2] != 0x00 || !no_data(r)) return failed();
            break;
        case 0x08:
        case 0x14:
            if (c[2] != 0x0B || c[4] == 0 || !data_in(r, bytes_expected)) return failed();
            break;
        case 0x0A:
        case 0x16:
            if (c[2] != 0x03 || c[4] == 0 || !data_out(r, bytes_expected)) return failed();
            break;
        default: return failed();
    }
    set_ata(0, 0x50);
    return sata_ata(r);
}

PassThroughReply Drive::sata_ata(const PassThroughRequest& r) {
    const auto& c = r.cdb;
    const std::uint8_t protocol = c[1], features = c[3], count = c[4], lbal = c[5], lbam = c[6], lbah = c[7],
                       dev = c[8], command = c[9];
    const bool non_data = protocol == 0x06, pio_in = protocol == 0x08, pio_out = protocol == 0x0A,
               dma_in = protocol == 0x14, dma_out = protocol == 0x16;
    const std::uint32_t lba28 = lbal | (lbam << 8) | (lbah << 16) | (static_cast<std::uint32_t>(dev & 0x0F) << 24);
    auto answer = [&](std::optional<std::uint8_t> error) {
        if (!error) return failed();
        set_ata(*error, *error ? 0x51 : 0x50);
        return done(r);
    };

    switch (command) {
        case 0xC1:  // reset into a mode
            if (!non_data || dev != 0xE0 || count || lbal || lbam || lbah) return failed();
            return answer(reset(features));
        case 0xC2:  // start the loaded program
            if (!non_data || dev != 0xE0 || features || count || lbal || lbam || lbah) return failed();
            return answer(start_program());
        case 0x92: {
            if (pio_out || dma_out) {
                const bool pio = pio_out;
                const bool program = pio ? features == 0x07 : features == 0x01;
                const bool firmware = pio ? features == 0x08 : features == 0x02;
                if ((!program && !firmware) || dev != 0xE0 || lbah != 0 || lbam != count / 4) return failed();
                if (program) {
                    if (count != 64 || lbal != 0) return failed();
                    return answer(download_program(r.data));
                }
                return answer(download_firmware(lbal, r.data));
            }
            if (!non_data) return failed();
            if (features == 0xFF) {
                if (dev != 0x00 || count || lbal || lbam || lbah) return failed();
                return answer(finish_download());
            }
            if (features == 0x11) {
                if (dev != 0x00 || count || lbal || lbam || lbah || level_ != Level::Loader) return failed();
                set_ata(download_counter_, 0x50);
                return done(r);
            }
            if (features == 0x21) {
                if (dev != 0xE0 || lbal || lbam || lbah || level_ != Level::Loader || count > 3) return failed();
                set_drive_current(count);
                return done(r);
            }
            return failed();
        }
        case 0x8F: {
            if (dev != 0xE0) return failed();
            if (pio_in) {
                if (count != 1 || lbah != 0) return failed();
                return program_data(features, lbal, lbam, r.data) ? done(r) : failed();
            }
            if (!non_data) return failed();
            if (features == 0x11 || features == 0x12) {
                if (level_ != Level::SataTest) return failed();
                const std::size_t at = features == 0x11 ? 0 : 4;
                chip_enable_map_[at] = count;
                chip_enable_map_[at + 1] = lbal;
                chip_enable_map_[at + 2] = lbam;
                chip_enable_map_[at + 3] = lbah;
                chip_map_parts_ |= features == 0x11 ? 1 : 2;
                return done(r);
            }
            if (features == 0x30) {
                if (count || lbal || lbam || lbah) return failed();
                if (level_ != Level::Gdp && level_ != Level::SataTest) return failed();
                set_ata(event_code(), 0x50);
                return done(r);
            }
            if (features == 0x10) {
                const auto result = flash_test_step(count, lbah, static_cast<std::uint16_t>(lbal | (lbam << 8)));
                if (!result) return failed();
                set_ata(*result, *result ? 0x51 : 0x50);
                return done(r);
            }
            if (features == 0x01 || features == 0x03 || features == 0x04) {
                if (lbal || lbam || lbah) return failed();
                return start_function(features, count) ? done(r) : failed();
            }
            return failed();
        }
        case 0xCA:
        case 0xC8: {
            const bool write = command == 0xCA;
            if (write ? !dma_out : !dma_in) return failed();
            if ((dev & 0xF0) != 0xE0) return failed();
            if (lba28 >= VendorBase) {
                if (level_ != Level::SataTest) return failed();
                const bool ok = write ? vendor_write(lba28 - VendorBase, features, r.data, false)
                                      : vendor_read(lba28 - VendorBase, features, r.data);
                return ok ? done(r) : failed();
            }
            if (features != 0) return failed();
            return user_io(write, lba28, count, r.data) ? done(r) : failed();
        }
        case 0x20: {  // READ SECTORS (PIO)
            if (!pio_in || features != 0 || (dev & 0xF0) != 0xE0) return failed();
            if (level_ != Level::Firmware || !firmware_ready()) return failed();
            if (lba28 == MarkerLba && marker_enabled_ && count == 1 &&
                !config_.fault(FaultKind::FirmwareNeverReady)) {
                std::fill(r.data.begin(), r.data.end(), 0);
                r.data[0] = 0xE5;
                r.data[1] = 'V';
                r.data[2] = 'T';
                return done(r);
            }
            return user_io(false, lba28, count, r.data) ? done(r) : failed();
        }
        case 0xEF:  // SET FEATURES (latched while the firmware starts)
            if (!non_data || dev != 0xE0 || level_ != Level::Firmware) return failed();
            if (features == 0xDC && count == 'V') marker_enabled_ = true;
            return done(r);
        case 0xEC:  // IDENTIFY DEVICE
            if (!pio_in || count != 1 || features || lbal || lbam || lbah || dev != 0xE0) return failed();
            if (level_ == Level::Firmware && !firmware_ready()) return failed();
            fill_identify(r.data);
            return done(r);
        case 0xC0:  // firmware information text
            if (!pio_in || count != 1 || features || lbal || lbam || lbah || dev != 0xE0) return failed();
            if (level_ != Level::Firmware || !firmware_ready()) return failed();
            {
                const auto text = firmware_info();
                std::fill(r.data.begin(), r.data.end(), 0);
                std::copy_n(text.begin(), std::min(text.size(), r.data.size() - 1), r.data.begin());
            }
            return done(r);
    }
    return failed();
}

// ---------------------------------------------------------------------------------
// USB flavor: the controller's FF 04 vendor blocks.

PassThroughReply Drive::usb_vendor(const PassThroughRequest& r) {
    const auto& c = r.cdb;
    const std::uint8_t sub = c[2];
    auto answer = [&](std::optional<std::uint8_t> error) { return error && *error == 0 ? done(r) : failed(); };
    switch (sub) {
        case 0x88:  // select prefix
            if (!zero(c, 3, 12) || !no_data(r)) return failed();
            select_armed_ = true;
            return done(r);
        case 0x85:  // reset and start take effect only right after the select prefix
            if (!zero(c, 4, 12) || !no_data(r) || !selected_) return failed();
            return answer(reset(c[3]));
        case 0x84:
            if (!zero(c, 3, 12) || !no_data(r) || !selected_) return failed();
            return answer(start_program());
        case 0x82:
            if (!zero(c, 6, 12) || r.direction != DataDirection::Out) return failed();
            if (c[3] == 0x02) {
                if (c[4] != 0x03 || c[5] != 0 || r.data.size() != ProgramImageSize) return failed();
                return answer(download_program(r.data));
            }
            if (c[3] == 0x01) {
                if (c[5] == 0 || r.data.size() != static_cast<std::size_t>(c[5]) * 4 * 512) return failed();
                return answer(download_firmware(c[4], r.data));
            }
            return failed();
        case 0x83:
            if (!zero(c, 3, 12) || !no_data(r)) return failed();
            return answer(finish_download());
        case 0x80:
            if (!zero(c, 3, 12) || !data_in(r, 28) || level_ != Level::Loader) return failed();
            std::fill(r.data.begin(), r.data.end(), 0);
            r.data[0] = 'K';
            r.data[1] = '8';
            r.data[8] = 0;
            r.data[15] = download_counter_;
            return done(r);
        case 0x8A:
            if (c[3] != 0x1F || c[4] != 0x73 || !zero(c, 6, 12) || !no_data(r)) return failed();
            if (level_ != Level::Loader || c[5] > 3) return failed();
            set_drive_current(c[5]);
            return done(r);
        case 0x00:
            if (!zero(c, 3, 12) || !data_in(r, 8)) return failed();
            if (level_ != Level::Gdp && level_ != Level::SataTest) return failed();
            std::fill(r.data.begin(), r.data.end(), 0);
            r.data[0] = event_code();
            return done(r);
        case 0xC0:
            if (!zero(c, 3, 12) || !data_in(r, 512)) return failed();
            if (level_ != Level::Firmware || !firmware_ready()) return failed();
            {
                const auto text = firmware_info();
                std::fill(r.data.begin(), r.data.end(), 0);
                std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 511), r.data.begin());
            }
            return done(r);
        default: break;
    }
    // Test-program functions: the meaning follows the program that runs.
    if (level_ == Level::SataTest) {
        switch (sub) {
            case 0x01:  // chip-enable map, all eight bytes
                if (!zero(c, 11, 12) || !no_data(r)) return failed();
                std::copy(c.begin() + 3, c.begin() + 11, chip_enable_map_.begin());
                chip_map_parts_ = 3;
                return done(r);
            case 0x04: {  // flash-test step, 2-byte reply
                if (!zero(c, 7, 12) || !data_in(r, 2)) return failed();
                const auto result = flash_test_step(c[3], c[4], static_cast<std::uint16_t>(c[5] | (c[6] << 8)));
                if (!result) return failed();
                r.data[0] = *result ? 1 : 0;
                r.data[1] = *result;
                return done(r);
            }
            case 0x02:  // vendor-area write, 32 KiB, no address
                if (!zero(c, 5, 12) || !data_out(r, 32768) || (c[4] != 0x40 && c[4] != 0x80)) return failed();
                return vendor_write(0, c[3], r.data, c[4] == 0x80) ? done(r) : failed();
            case 0x03:  // vendor-area read
                if (!zero(c, 4, 12) || !data_in(r, 32768)) return failed();
                return vendor_read(0, c[3], r.data) ? done(r) : failed();
            case 0x06:
                if (!zero(c, 5, 12) || !data_in(r, 512)) return failed();
                return program_data(sub, c[3], c[4], r.data) ? done(r) : failed();
        }
        return failed();
    }
    if (level_ == Level::Gdp) {
        switch (sub) {
            case 0x01:
            case 0x03:
            case 0x04:
                if (!zero(c, 4, 12) || !no_data(r)) return failed();
                return start_function(sub, c[3]) ? done(r) : failed();
            case 0x05:
            case 0x06:
            case 0x07:
                if (!zero(c, 5, 12) || !data_in(r, 512)) return failed();
                return program_data(sub, c[3], c[4], r.data) ? done(r) : failed();
        }
    }
    return failed();
}

// ---------------------------------------------------------------------------------
// Loader.

std::optional<std::uint8_t> Drive::reset(std::uint8_t mode) {
    if (mode != 0 && mode != 2 && mode != 4) return std::nullopt;
    restart_controller();
    settle_until_ = clock_.now() + SettleTime;
    if (mode != 0 && firmware_stored_) {
        const std::uint8_t image = mode == 4 ? 1 : 0;
        if (image < image_count_) begin_boot(image);
    }
    return 0;
}

std::optional<std::uint8_t> Drive::download_program(std::span<const std::uint8_t> data) {
    if (level_ != Level::Loader) return std::nullopt;
    if (data.size() != ProgramImageSize) return ErrLength;
    // Our programs carry a checksum; an image that claims to be one and does not add up is
    // refused.
    if (data[0x40] == 'V' && data[0x41] == 'T' && bytes::le32(data, ImageChecksumOffset) != ProgramChecksum(data))
        return ErrChecksum;
    program_.assign(data.begin(), data.end());
    program_received_ = true;
    return 0;
}

std::optional<std::uint8_t> Drive::start_program() {
    if (level_ != Level::Loader || !program_received_) return std::nullopt;
    const auto kind = IdentifyProgram(program_);
    if (kind == ProgramKind::None) return std::nullopt;
    level_ = kind == ProgramKind::Gdp ? Level::Gdp : Level::SataTest;
    function_ = 0;
    event_ = EvWorking;
    option_ = 0;
    chip_map_parts_ = 0;
    flash_step_failures_.fill(0);
    format_report_.fill(0);
    flash_test_report_.fill(0xFF);
    sector_buffers_[0].assign(32768, 0);
    sector_buffers_[1].assign(32768, 0);
    ++program_loads_;
    settle_until_ = clock_.now() + SettleTime;
    return 0;
}

std::optional<std::uint8_t> Drive::download_firmware(std::uint8_t block, std::span<const std::uint8_t> data) {
    if (level_ != Level::Loader) return std::nullopt;
    const Fault* refuse = config_.fault(FaultKind::DownloadRefused);
    auto refused_here = [&](const std::string& where) -> std::optional<std::uint8_t> {
        if (refuse && refuse->at == where) return refuse->error ? refuse->error : ErrRefused;
        return std::nullopt;
    };
    if (block == 1) {
        download_.reset();
        if (data.size() != 2048) return ErrLength;
        if (unplug_if("download")) return std::nullopt;
        static const char tag[] = "CODE BLOCK PARAM:";
        if (std::memcmp(data.data(), tag, 18) != 0) return ErrHeader;
        if (data[18] != static_cast<std::uint8_t>(download_counter_ + 1) || data[19] != 2 || data[20] != 10 ||
            (data[21] != 1 && data[21] != 2))
            return ErrHeader;
        if (auto e = refused_here("header")) return e;
        download_ = std::make_unique<Download>();
        download_->number = data[18];
        download_->images = data[21];
        download_->blocks.assign(static_cast<std::size_t>(download_->images) * FirmwareImageSize, 0xFF);
        return 0;
    }
    if (!download_) return ErrSequence;
    if (data.size() != FirmwareBlockSize) return ErrLength;
    if (block != download_->next_unit || download_->complete()) {
        download_.reset();
        return ErrSequence;
    }
    if (auto e = refused_here(std::to_string(block))) {
        download_.reset();
        return e;
    }
    const std::size_t index = (block - 20) / 5;  // 0..7
    std::copy(data.begin(), data.end(), download_->blocks.begin() + index * FirmwareBlockSize);
    if (index % 4 == 3) {
        // Last block of an image: end marker, then the image's own checksum.
        const std::uint8_t* end = data.data() + FirmwareBlockSize - 4;
        if (end[0] != 0x55 || end[1] != 0xAA || end[2] != 0xEC || end[3] != 0x31) {
            download_.reset();
            return ErrEndMarker;
        }
        std::span<const std::uint8_t> image(download_->blocks.data() + (index - 3) * FirmwareBlockSize,
                                            FirmwareImageSize);
        if (image[0x40] != 'V' || image[0x41] != 'T' ||
            (image[FirmwareKindOffset] != 'S' && image[FirmwareKindOffset] != 'U') ||
            bytes::le32(image, ImageChecksumOffset) != FirmwareChecksum(image.subspan(FirmwareBlockSize))) {
            download_.reset();
            return ErrChecksum;
        }
    }
    download_->next_unit = static_cast<std::uint8_t>(download_->next_unit + 5);
    return 0;
}

std::optional<std::uint8_t> Drive::finish_download() {
    if (level_ != Level::Loader) return std::nullopt;
    auto session = std::move(download_);
    if (!session || !session->complete()) return ErrSequence;
    firmware_stored_ = true;
    image_count_ = session->images;
    for (int i = 0; i < 2; ++i) stored_block0_[i].clear();
    for (int i = 0; i < image_count_; ++i) {
        auto first = session->blocks.begin() + static_cast<std::ptrdiff_t>(i * FirmwareImageSize);
        stored_block0_[i].assign(first, first + Block0Kept);
    }
    download_counter_ = session->number;
    save_state_locked();
    return 0;
}

// ---------------------------------------------------------------------------------
// Test programs.

bool Drive::start_function(std::uint8_t function, std::uint8_t option) {
    if (level_ != Level::Gdp) return false;
    if (function != 0x01 && function != 0x03 && function != 0x04) return false;
    function_ = function;
    option_ = option;
    function_started_ = clock_.now();
    function_final_ = false;
    event_ = EvWorking;
    // The program reads its parameter record: the flash type decides the option base.
    const std::uint16_t type = static_cast<std::uint16_t>((program_[ParameterRecordOffset] << 8) |
                                                          program_[ParameterRecordOffset + 1]);
    const bool base_ok = ((option & 0x02) != 0) == (type == 0x5000);
    if (function == 0x01) {
        function_final_ = true;
        if (!base_ok) {
            event_ = EvTableMissing;
        } else if (option & 0x10) {
            event_ = EvTablePresent;  // code block recovered
        } else if (option & 0x01) {
            defect_table_.clear();
            save_state_locked();
            event_ = EvTablePresent;
        } else {
            event_ = defect_table_.empty() ? EvTableMissing : EvTablePresent;
        }
        return true;
    }
    if (function == 0x03) {
        if (unplug_if("preformat")) return false;
        if (!base_ok || !(option & 0x08)) {
            format_report_.fill(0);
            format_report_[0] = 1;
            format_report_[1] = 6;  // defect table could not be built
            event_ = EvPreFormatFail;
            function_final_ = true;
        }
        return true;
    }
    if (!base_ok) {
        event_ = EvRebuildIncorrect;
        function_final_ = true;
    }
    return true;
}

std::uint8_t Drive::event_code() {
    if (function_final_ || function_ == 0) return event_;
    const auto elapsed = clock_.now() - function_started_;
    if (function_ == 0x03) {
        if (config_.fault(FaultKind::PreFormatHang)) return EvWorking;
        if (elapsed < std::chrono::milliseconds(config_.preformat_ms)) return EvWorking;
        function_final_ = true;
        format_report_.fill(0);
        if (const Fault* f = config_.fault(FaultKind::PreFormatFail)) {
            std::size_t n = 0;
            for (auto code : f->codes) {
                if (n >= 35) break;
                auto* rec = format_report_.data() + 1 + 14 * n;
                rec[0] = code;
                rec[1] = static_cast<std::uint8_t>(n % std::max<int>(1, config_.flash.channels));
                rec[2] = 0;
                rec[3] = 0;
                std::uint16_t number = 0;
                if (code == 1 || code == 2) number = static_cast<std::uint16_t>(n % 3);
                if (code == 3) number = 120;
                if (code == 5) number = 900;
                rec[4] = static_cast<std::uint8_t>(number >> 8);
                rec[5] = static_cast<std::uint8_t>(number);
                ++n;
            }
            format_report_[0] = static_cast<std::uint8_t>(n);
            event_ = EvPreFormatFail;
            return event_;
        }
        build_defect_table((option_ & 0x04) != 0);
        event_ = format_report_[0] == 0 ? EvPreFormatPass : EvPreFormatFail;
        return event_;
    }
    // Bad-block mark rebuild: works from the defect table.
    if (elapsed < std::chrono::milliseconds(config_.rebuild_ms)) return EvWorking;
    function_final_ = true;
    event_ = defect_table_.empty() ? EvRebuildIncorrect : EvRebuildOk;
    return event_;
}

void Drive::build_defect_table(bool later_to_early) {
    const std::uint8_t* rec = program_.data() + ParameterRecordOffset;
    const std::uint8_t channels = rec[4], banks = rec[5], def_per_mille = rec[7];
    const auto& flash = config_.flash;
    std::size_t records = 0;
    auto add_record = [&](std::uint8_t code, std::uint8_t ch, std::uint8_t bank, std::uint8_t die, std::uint16_t n) {
        if (records >= 35) return;
        auto* r = format_report_.data() + 1 + 14 * records++;
        r[0] = code;
        r[1] = ch;
        r[2] = bank;
        r[3] = die;
        r[4] = static_cast<std::uint8_t>(n >> 8);
        r[5] = static_cast<std::uint8_t>(n);
        format_report_[0] = static_cast<std::uint8_t>(records);
    };
    if (channels == 0 || banks == 0 || channels > flash.channels || banks > flash.banks || channels > 16) {
        add_record(6, 0, 0, 0, 0);
        return;
    }
    std::vector<std::uint8_t> table(32768, 0);
    const std::uint32_t blocks = std::max<std::uint32_t>(flash.blocks_per_chip, 16);
    const std::uint32_t per_die = blocks / 2;
    const std::uint32_t limit = def_per_mille ? per_die * def_per_mille / 1000 : per_die;
    for (std::uint8_t ch = 0; ch < channels; ++ch) {
        std::size_t at = 2048u * ch;
        const std::size_t end = at + 2048;
        const std::uint8_t header[16] = {0xE9, 0x86, 0xAA, 0x55, 'V', 'T', 'R', 'K', '8', 'X', '-', 'V', '0', '0', '1', 0};
        std::copy(std::begin(header), std::end(header), table.begin() + static_cast<std::ptrdiff_t>(at));
        at += 16;
        for (std::uint8_t bank = 0; bank < banks; ++bank) {
            std::set<std::uint16_t> bad;
            const std::uint32_t base = mix(flash.early_bad_seed * 7919u + ch * 131u + bank);
            for (std::uint32_t i = 0; i < flash.early_bad_per_chip; ++i)
                bad.insert(static_cast<std::uint16_t>(mix(base + i) % std::min<std::uint32_t>(blocks, 0xE800)));
            if (later_to_early)
                for (std::uint32_t i = 0; i < flash.later_bad_per_chip; ++i)
                    bad.insert(static_cast<std::uint16_t>(mix(base ^ (0xA5A5u + i)) % std::min<std::uint32_t>(blocks, 0xE800)));
            if (at + 3 > end - 2) {
                add_record(6, ch, bank, 0, 0);
                return;
            }
            table[at++] = 0xFB;
            table[at++] = 0xA0;
            table[at++] = bank;
            std::array<std::uint16_t, 2> die_count{};
            for (auto block : bad) {
                const std::uint8_t die = block >= per_die ? 1 : 0;
                ++die_count[die];
                if (at + 3 > end - 2) {
                    add_record(6, ch, bank, die, 0);
                    return;
                }
                table[at++] = static_cast<std::uint8_t>(block >> 8);
                table[at++] = static_cast<std::uint8_t>(block);
                table[at++] = die;
            }
            for (std::uint8_t die = 0; die < 2; ++die)
                if (die_count[die] > limit) add_record(3, ch, bank, die, die_count[die]);
        }
        table[at++] = 0xFE;
        table[at++] = 0xD1;
    }
    if (records == 0) {
        defect_table_ = std::move(table);
        save_state_locked();
    }
}

std::optional<std::uint8_t> Drive::flash_test_step(std::uint8_t step, std::uint8_t ch_bank, std::uint16_t seed) {
    if (level_ != Level::SataTest) return std::nullopt;
    if (step < 1 || step > 3) return std::nullopt;
    if (step == 1 && unplug_if("flash")) return std::nullopt;
    const auto& flash = config_.flash;
    const std::uint8_t actual = static_cast<std::uint8_t>((flash.channels << 4) | (flash.banks & 0x0F));
    // The report: 4-byte entries (channel, bank, fault kind, 0) up to the stored 500 bytes,
    // then FF bytes, which end the list.
    auto report = [&](std::span<const FlashTestEntry> entries) {
        flash_test_report_.fill(0xFF);
        std::size_t at = 0;
        for (const auto& e : entries) {
            if (at + 4 > 500) break;
            flash_test_report_[at] = e.channel;
            flash_test_report_[at + 1] = e.bank;
            flash_test_report_[at + 2] = e.kind;
            flash_test_report_[at + 3] = 0;
            at += 4;
        }
    };
    auto report_one = [&](FlashTestEntry e) { report(std::span(&e, 1)); };
    if (const Fault* f = config_.fault(FaultKind::FlashTestHang); f && f->step == step) {
        hold_ = std::chrono::milliseconds(f->ms);
        return std::nullopt;
    }
    if (const Fault* f = config_.fault(FaultKind::FlashTestFail); f && f->step == step) {
        if (f->times < 0 || flash_step_failures_[step] < f->times) {
            ++flash_step_failures_[step];
            report(f->entries);
            if (f->error == 0) return std::nullopt;  // the step does not answer
            return f->error;
        }
    }
    if (step == 1) {
        if (ch_bank != 0 || seed != 0) {
            report_one({0, 0, 10});
            return 0xE1;
        }
        return 0;
    }
    if (chip_map_parts_ != 3) {
        report_one({0, 0, 10});
        return 0xE0;
    }
    if (ch_bank != actual) {
        // Chips the settings name but the board lacks do not answer their ID.
        report_one({static_cast<std::uint8_t>((ch_bank >> 4) > flash.channels ? flash.channels : 0),
                    static_cast<std::uint8_t>((ch_bank & 0x0F) > flash.banks ? flash.banks : 0), 2});
        return 0x21;
    }
    if (step == 3 && (seed < 0x100 || seed > 0x6FF)) {
        report_one({0, 0, 11});
        return 0xE3;
    }
    return 0;
}

bool Drive::program_data(std::uint8_t function, std::uint8_t p1, std::uint8_t p2, std::span<std::uint8_t> out) {
    if (out.size() != 512) return false;
    const bool sata = config_.flavor == Flavor::Sata;
    const auto& flash = config_.flash;
    if (level_ == Level::Gdp) {
        if (function == 0x05 && p1 == 0 && p2 == 0) {
            if (unplug_if("module")) return false;
            std::fill(out.begin(), out.end(), 0);
            std::copy(flash.id.begin(), flash.id.end(), out.begin());
            out[7] = flash.channels;
            out[8] = flash.banks;
            out[9] = flash.chip_enables;
            if (const Fault* f = config_.fault(FaultKind::ModuleMismatch)) {
                out[7] = f->channels;
                out[8] = f->banks;
            }
            return true;
        }
        if (function == (sata ? 0x06 : 0x07)) {
            if (p1 >= flash.channels || p2 >= flash.banks) return false;
            std::fill(out.begin(), out.end(), 0);
            std::copy(flash.id.begin(), flash.id.end(), out.begin());
            if (const Fault* f = config_.fault(FaultKind::WrongChipId))
                for (const auto& chip : f->chips)
                    if (chip.channel == p1 && chip.bank == p2) std::copy(f->id.begin(), f->id.end(), out.begin());
            out[7] = flash.channels;
            out[8] = flash.banks;
            out[9] = flash.chip_enables;
            return true;
        }
        if (function == (sata ? 0x31 : 0x06) && p1 == 0 && p2 == 0) {
            std::copy(format_report_.begin(), format_report_.end(), out.begin());
            return true;
        }
        return false;
    }
    if (level_ == Level::SataTest && function == (sata ? 0x32 : 0x06) && p1 == 0 && p2 == 0) {
        std::copy(flash_test_report_.begin(), flash_test_report_.end(), out.begin());
        return true;
    }
    return false;
}

bool Drive::vendor_write(std::uint32_t address, std::uint8_t layout, std::span<const std::uint8_t> data,
                         bool usb_flag_80) {
    const bool sata = config_.flavor == Flavor::Sata;
    if (sata && layout == 0 && (address == 0x220 || address == 0x220 + SecondBuffer)) {
        if (data.size() > 32768) return false;
        if (unplug_if("sata")) return false;
        auto& buffer = sector_buffers_[address == 0x220 ? 0 : 1];
        std::copy(data.begin(), data.end(), buffer.begin());
        return true;
    }
    // The defect table lives at vendor-area address 0 (the USB blocks carry no address).
    if (data.size() != 32768 || address != 0) return false;
    // The layout byte must describe this drive's flash.
    const bool wide_type = (config_.flash.type_code & 0x38) != 0;
    bool fine = (layout & 0x0F) == config_.flash.channels;
    if (sata) fine = fine && (((layout & 0x80) != 0) == wide_type);
    else fine = fine && usb_flag_80 == wide_type;
    if (!fine || config_.fault(FaultKind::DefectTransferFail)) {
        event_ = EvTransferFail;
        return true;
    }
    defect_table_.assign(data.begin(), data.end());
    save_state_locked();
    event_ = EvTransferDone;
    return true;
}

bool Drive::vendor_read(std::uint32_t address, std::uint8_t layout, std::span<std::uint8_t> out) {
    const bool sata = config_.flavor == Flavor::Sata;
    if (sata && layout == 0 && (address == 0x4020 || address == 0x4020 + SecondBuffer)) {
        if (out.size() > 32768) return false;
        const auto& buffer = sector_buffers_[address == 0x4020 ? 0 : 1];
        std::copy_n(buffer.begin(), out.size(), out.begin());
        return true;
    }
    if (out.size() != 32768 || address != 0) return false;
    std::fill(out.begin(), out.end(), 0);
    if ((layout & 0x0F) != config_.flash.channels || defect_table_.empty() ||
        config_.fault(FaultKind::DefectTransferFail)) {
        event_ = EvTransferFail;
        return true;
    }
    std::copy(defect_table_.begin(), defect_table_.end(), out.begin());
    event_ = EvTransferDone;
    return true;
}

// ---------------------------------------------------------------------------------
// Production firmware.

bool Drive::firmware_record_fits() const {
    // The firmware reads its parameter record (0xA00 of the image's first block) to find
    // its flash; a record that does not describe the board leaves it hanging at start-up.
    const auto& b = stored_block0_[booted_image_];
    if (b.size() < Block0Kept) return false;
    const std::uint8_t* rec = b.data() + ParameterRecordOffset;
    const std::uint16_t type = static_cast<std::uint16_t>((rec[0] << 8) | rec[1]);
    return rec[2] == (type == 0x5000 ? 2 : 0) && rec[3] == config_.flash.channels && rec[4] == config_.flash.banks;
}

bool Drive::firmware_ready() {
    if (!config_.ours) return true;
    if (level_ != Level::Firmware) return false;
    if (config_.fault(FaultKind::FirmwareNeverReady) || !firmware_record_fits()) return false;
    if (boot_done_) return true;
    std::uint32_t boot = config_.boot_ms;
    if (const Fault* f = config_.fault(FaultKind::FirmwareReadyLate)) boot += f->ms;
    return clock_.now() - boot_started_ >= std::chrono::milliseconds(boot);
}

bool Drive::user_io(bool write, std::uint64_t lba, std::uint32_t count, std::span<std::uint8_t> data) {
    if (config_.ours && (level_ != Level::Firmware || !firmware_ready())) return false;
    if (count == 0 || data.size() != static_cast<std::size_t>(count) * 512) return false;
    if (lba + count > config_.capacity_sectors) return false;
    if (write) {
        if (unplug_if("rw")) return false;
        return store_->write(lba, data);
    }
    if (!store_->read(lba, data)) return false;
    if (const Fault* f = config_.fault(FaultKind::RwCorrupt); f && f->lba >= lba && f->lba < lba + count)
        data[(f->lba - lba) * 512 + 10] ^= 0x5A;
    return true;
}

bool Drive::media_ready() {
    // Only the running production firmware presents the user data; the loader, like a
    // test program, presents no media.
    if (!config_.ours) return true;
    return level_ == Level::Firmware && firmware_ready();
}

bool Drive::media_present() {
    std::lock_guard lock(mutex_);
    return !unplugged_ && media_ready();
}

void Drive::store_sample_firmware() {
    const bool usb = config_.flavor == Flavor::Usb;
    const auto image = MakeFirmwareImage(usb ? 'U' : 'S', "090415", true, "VT1.0", FirmwareImageSize);
    std::vector<std::uint8_t> block0(image.begin(), image.begin() + Block0Kept);
    std::uint8_t* rec = block0.data() + ParameterRecordOffset;
    const std::uint16_t type = config_.flash.type_code;
    rec[0] = static_cast<std::uint8_t>(type >> 8);
    rec[1] = static_cast<std::uint8_t>(type);
    rec[2] = type == 0x5000 ? 2 : 0;
    rec[3] = config_.flash.channels;
    rec[4] = config_.flash.banks;
    stored_block0_[0] = std::move(block0);
    stored_block0_[1].clear();
    image_count_ = 1;
    firmware_stored_ = true;
    if (download_counter_ == 0) download_counter_ = 1;
    save_state_locked();
}

bool Drive::read_sectors(std::uint64_t lba, std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    if (unplugged_ || !media_ready() || out.size() % 512 || lba + out.size() / 512 > config_.capacity_sectors)
        return false;
    return store_->read(lba, out);
}

bool Drive::write_sectors(std::uint64_t lba, std::span<const std::uint8_t> in) {
    std::lock_guard lock(mutex_);
    if (unplugged_ || !media_ready() || in.size() % 512 || lba + in.size() / 512 > config_.capacity_sectors)
        return false;
    return store_->write(lba, in);
}

void Drive::fill_identify(std::span<std::uint8_t> out) const {
    std::fill(out.begin(), out.end(), 0);
    const std::vector<std::uint8_t>* image = nullptr;
    if (level_ == Level::Firmware)
        for (int i = 0; i < image_count_; ++i)
            if (stored_block0_[i].size() >= Block0Kept && stored_block0_[i][FirmwareKindOffset] == 'S')
                image = &stored_block0_[i];
    if (image) {
        std::copy_n(image->begin() + 0x200, 512, out.begin());
    } else {
        bytes::put_le16(out, 0, 0x0040);
        put_ata_string(out, 20, 20, "");
        put_ata_string(out, 46, 8, "LDR 1.0");
        put_ata_string(out, 54, 40, "VT Loader 001");
        bytes::put_le16(out, 98, 0x0F00);
        bytes::put_le16(out, 176, 0x203F);
    }
    const std::uint64_t cap = config_.capacity_sectors;
    bytes::put_le32(out, 120, cap > 0x0FFFFFFF ? 0x0FFFFFFFu : static_cast<std::uint32_t>(cap));
    bytes::put_le32(out, 200, static_cast<std::uint32_t>(cap));
    bytes::put_le32(out, 204, static_cast<std::uint32_t>(cap >> 32));
    if (cap > 0x0FFFFFFF) bytes::put_le16(out, 166, static_cast<std::uint16_t>(bytes::le16(out, 166) | 0x0400));
}

std::string Drive::firmware_info() const {
    const auto& b = stored_block0_[booted_image_];
    std::string text;
    if (b.size() >= Block0Kept)
        for (std::size_t i = 0x100; i < 0x200 && b[i]; ++i) text += static_cast<char>(b[i]);
    if (text.empty()) text = "Vantrel K8x FW";
    return text;
}

// ---------------------------------------------------------------------------------
// Lasting state: "<image>.state", one key=value per line.

void Drive::load_state() {
    const auto path = config_.state_file();
    if (path.empty()) return;
    std::ifstream in(path);
    if (!in) return;  // a fresh drive
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        std::vector<std::uint8_t> bytes_value;
        try {
            if (key == "DownloadCounter") download_counter_ = static_cast<std::uint8_t>(std::stoi(value) & 0xFF);
            else if (key == "DriveCurrent") drive_current_ = static_cast<std::uint8_t>(std::stoi(value) & 3);
            else if (key == "ImageCount") image_count_ = static_cast<std::uint8_t>(std::clamp(std::stoi(value), 0, 2));
            else if ((key == "Image0" || key == "Image1") && unhex(value, bytes_value) &&
                     bytes_value.size() == Block0Kept)
                stored_block0_[key[5] - '0'] = bytes_value;
            else if (key == "DefectTable" && unhex(value, bytes_value) && bytes_value.size() <= 32768) {
                bytes_value.resize(32768, 0);  // stored without its trailing zeros
                defect_table_ = bytes_value;
            }
        } catch (const std::exception&) {
            // a damaged value reads as absent
        }
    }
    firmware_stored_ = image_count_ > 0;
    for (int i = 0; i < image_count_; ++i)
        if (stored_block0_[i].size() != Block0Kept) firmware_stored_ = false;
    if (!firmware_stored_) image_count_ = 0;
}

void Drive::set_drive_current(std::uint8_t code) {
    if (drive_current_ == code) return;
    drive_current_ = code;
    save_state_locked();
}

bool Drive::save_state() const {
    std::lock_guard lock(mutex_);
    return save_state_locked();
}

bool Drive::save_state_locked() const {
    const auto path = config_.state_file();
    if (path.empty()) return true;
    std::ostringstream out;
    out << "# Emulated K8x controller state\n";
    out << "DownloadCounter=" << static_cast<int>(download_counter_) << "\n";
    out << "DriveCurrent=" << static_cast<int>(drive_current_) << "\n";
    out << "ImageCount=" << static_cast<int>(firmware_stored_ ? image_count_ : 0) << "\n";
    for (int i = 0; i < image_count_ && firmware_stored_; ++i)
        out << "Image" << i << "=" << hex(stored_block0_[i]) << "\n";
    if (!defect_table_.empty()) {
        std::size_t used = defect_table_.size();
        while (used > 0 && defect_table_[used - 1] == 0) --used;
        out << "DefectTable=" << hex(std::span(defect_table_).first(used)) << "\n";
    }
    return ReplaceRecordFile(path, out.str()).ok;
}

}  // namespace stampline::sim
