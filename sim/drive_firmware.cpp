// The production firmware: start-up, media, user data and the identity it answers with.
#include "sim/drive.h"

#include <algorithm>

#include "platform/bytes.h"
#include "sim/drive_internal.h"

namespace stampline::sim {

using namespace std::chrono_literals;
using namespace drive_detail;

// ---------------------------------------------------------------------------------
// Production firmware.

bool Drive::firmware_record_fits() const {
    // The firmware reads its parameter record (0xA00 of the image's first block) to find
    // its flash; a record that does not describe the board leaves it hanging at start-up.
    const auto& b = stored_.block0[booted_image_];
    // The record must match what store_sample_firmware writes: the big-endian type, a base of 2
    // for type 0x5000 and 0 otherwise, then the board's channels and banks. A stored first block
    // shorter than Block0Kept never fits.
    if (b.size() < Block0Kept) return false;
    const std::uint8_t* rec = b.data() + ParameterRecordOffset;
    const std::uint16_t type = static_cast<std::uint16_t>((rec[0] << 8) | rec[1]);
    return rec[2] == (type == 0x5000 ? 2 : 0) && rec[3] == config_.flash.channels && rec[4] == config_.flash.banks;
}

bool Drive::firmware_ready() {
    // Disks that are not ours are always ready. For ours, FirmwareNeverReady or an unfitting
    // record keeps the firmware unready however long it runs.
    if (!config_.ours) return true;
    if (level_ != Level::Firmware) return false;
    if (config_.fault(FaultKind::FirmwareNeverReady) || !firmware_record_fits()) return false;
    if (boot_done_) return true;
    // Ready once boot_ms, plus any FirmwareReadyLate delay, have passed since the boot began: 800
    // + 5000 ms gives 5.8 s.
    std::uint32_t boot = config_.boot_ms;
    if (const Fault* f = config_.fault(FaultKind::FirmwareReadyLate)) boot += f->ms;
    return clock_.now() - boot_started_ >= std::chrono::milliseconds(boot);
}

bool Drive::user_io(bool write, std::uint64_t lba, std::uint32_t count, std::span<std::uint8_t> data) {
    // User I/O needs ready firmware, at least one sector, a buffer of exactly count × 512 bytes
    // and a range that ends within capacity.
    if (config_.ours && (level_ != Level::Firmware || !firmware_ready())) return false;
    if (count == 0 || data.size() != static_cast<std::size_t>(count) * 512) return false;
    if (lba + count > config_.capacity_sectors) return false;
    if (write) {
        // Only writes check the "rw" unplug step.
        if (unplug_if("rw")) return false;
        return store_->write(lba, data);
    }
    if (!store_->read(lba, data)) return false;
    // RwCorrupt changes only the returned copy, never the store: byte 10 of the target sector is
    // XORed with 0x5A. Reading 8 sectors from LBA 100 with the fault at 103 alters byte 3 × 512 +
    // 10 = 1546.
    if (const Fault* f = config_.fault(FaultKind::RwCorrupt); f && f->lba >= lba && f->lba < lba + count)
        data[(f->lba - lba) * 512 + 10] ^= 0x5A;
    return true;
}

bool Drive::media_ready() {
    // Only the running production firmware presents the user data; the loader, like a
    // test program, presents no media.
    if (!config_.ours) return true;
    // Takes no lock itself; media_present, read_sectors and write_sectors call it while holding
    // mutex_.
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
    // Writes the record fields that firmware_record_fits checks, so the sample fits the board as
    // it is configured when the sample is stored.
    std::uint8_t* rec = block0.data() + ParameterRecordOffset;
    const std::uint16_t type = config_.flash.type_code;
    rec[0] = static_cast<std::uint8_t>(type >> 8);
    rec[1] = static_cast<std::uint8_t>(type);
    rec[2] = type == 0x5000 ? 2 : 0;
    rec[3] = config_.flash.channels;
    rec[4] = config_.flash.banks;
    stored_.block0[0] = std::move(block0);
    stored_.block0[1].clear();
    stored_.image_count = 1;
    stored_.firmware_stored = true;
    // An earlier counter above 0 is kept; only a fresh drive starts at 1.
    if (stored_.download_counter == 0) stored_.download_counter = 1;
    save_state_locked();
}

bool Drive::read_sectors(std::uint64_t lba, std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    // The length must be a whole number of sectors and the range must end within capacity: 1024
    // bytes at capacity − 2 pass, at capacity − 1 they fail. Unlike user_io, no corruption fault
    // or unplug step applies here.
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
    // Under the firmware, the last stored SATA image supplies bytes 0x200-0x3FF of its first block
    // as the IDENTIFY data; otherwise the loader's own identity is built.
    if (level_ == Level::Firmware)
        for (int i = 0; i < stored_.image_count; ++i)
            if (stored_.block0[i].size() >= Block0Kept && stored_.block0[i][FirmwareKindOffset] == 'S')
                image = &stored_.block0[i];
    if (image) {
        std::copy_n(image->begin() + 0x200, 512, out.begin());
    } else {
        // These are byte offsets into the IDENTIFY page: 20, 46 and 54 are the serial number,
        // firmware revision and model fields (ATA words 10, 23 and 27).
        bytes::put_le16(out, 0, 0x0040);
        put_ata_string(out, 20, 20, "");
        put_ata_string(out, 46, 8, "LDR 1.0");
        put_ata_string(out, 54, 40, "VT Loader 001");
        bytes::put_le16(out, 98, 0x0F00);
        bytes::put_le16(out, 176, 0x203F);
    }
    const std::uint64_t cap = config_.capacity_sectors;
    // Words 60-61 hold the 28-bit count, capped at 0x0FFFFFFF, and words 100-103 hold the 48-bit
    // count. The default 15,626,303 sectors fit both. A 300,000,000-sector drive gets the cap and
    // bit 10 of word 83, which marks 48-bit addressing.
    bytes::put_le32(out, 120, cap > 0x0FFFFFFF ? 0x0FFFFFFFu : static_cast<std::uint32_t>(cap));
    bytes::put_le32(out, 200, static_cast<std::uint32_t>(cap));
    bytes::put_le32(out, 204, static_cast<std::uint32_t>(cap >> 32));
    if (cap > 0x0FFFFFFF) bytes::put_le16(out, 166, static_cast<std::uint16_t>(bytes::le16(out, 166) | 0x0400));
}

std::string Drive::firmware_info() const {
    const auto& b = stored_.block0[booted_image_];
    std::string text;
    // The text runs from byte 0x100 to the first zero byte or 0x200; missing or empty text falls
    // back to a fixed name.
    if (b.size() >= Block0Kept)
        for (std::size_t i = 0x100; i < 0x200 && b[i]; ++i) text += static_cast<char>(b[i]);
    if (text.empty()) text = "Vantrel K8x FW";
    return text;
}

}  // namespace stampline::sim
