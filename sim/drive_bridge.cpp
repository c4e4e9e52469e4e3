// The SATA flavor's front end: the bridge chip's own DF blocks and the ATA commands it
// passes to the controller in SAT ATA PASS-THROUGH (12) blocks.
#include "sim/drive.h"

#include <algorithm>

#include "platform/bytes.h"
#include "sim/drive_internal.h"

namespace stampline::sim {

using namespace std::chrono_literals;
using namespace drive_detail;

// ---------------------------------------------------------------------------------
// SATA flavor: the bridge's own DF blocks.

PassThroughReply Drive::bridge_df(const PassThroughRequest& r) {
    const auto& c = r.cdb;
    // Only two DF sub-blocks exist. DF 00 carries a no-data FLUSH CACHE to the first port and
    // succeeds only while the production firmware runs and is ready. DF 10 reads data in, with a
    // 24-bit byte length in bytes 2..4 and the operation chosen by byte 11.
    if (c[1] == 0x00) {
        // FLUSH CACHE to the first SATA port: DF 00 .. 00 A0 E7, no data.
        if (!zero(c, 1, 10) || c[10] != 0xA0 || c[11] != 0xE7 || !no_data(r)) return failed();
        if (level_ != Level::Firmware || !firmware_ready()) return failed();
        return done(r);
    }
    if (c[1] != 0x10 || r.direction != DataDirection::In) return failed();
    // The length is big-endian: bytes 00 02 00 give 512.
    const std::uint32_t length = (static_cast<std::uint32_t>(c[2]) << 16) | (c[3] << 8) | c[4];
    switch (c[11]) {
        case 0xFF:  // status word
            if (length != 2 || !zero(c, 5, 11) || r.data.size() != 2) return failed();
            // The status word exists only when the configuration supplies one. It is written
            // little-endian into the 2-byte buffer.
            if (!config_.status_word) return failed();
            bytes::put_le16(r.data, 0, *config_.status_word);
            return done(r);
        case 0xFD: {  // register read
            if (c[5] != 0 || !zero(c, 8, 11) || length == 0) return failed();
            // A length of 1 still needs a 2-byte buffer. Any other length must match the buffer
            // exactly: length 1 takes 2 bytes, length 4 takes 4.
            if (r.data.size() != (length == 1 ? 2u : length)) return failed();
            // The register address is big-endian in bytes 6 and 7.
            const std::uint16_t addr = static_cast<std::uint16_t>((c[6] << 8) | c[7]);
            std::fill(r.data.begin(), r.data.end(), 0);
            // Port-presence register: the drive on the first SATA port, and another ATA
            // device on the second one when the station puts one there.
            if (addr == 0x720F) r.data[0] = config_.second_port_sectors ? 0x44 : 0x04;
            // The reply is built here with the requested length, which for a one-byte read is 1
            // while two buffer bytes were cleared.
            return {true, true, length};
        }
        case 0xEC:
        case 0xA1: {  // identification of the device on port A0 (or B0)
            if (length != 512 || !zero(c, 5, 10) || r.data.size() != 512 || c[11] != 0xEC) return failed();
            // Byte 10 selects the port. A0 is the emulated drive. B0 answers only when the station
            // configures a second-port disk.
            if (c[10] == 0xB0 && config_.second_port_sectors) {
                std::fill(r.data.begin(), r.data.end(), 0);
                bytes::put_le16(r.data, 0, 0x0040);
                put_ata_string(r.data, 20, 20, "SECONDPORT01");
                put_ata_string(r.data, 46, 8, "1.0");
                put_ata_string(r.data, 54, 40, "Second port disk");
                const auto cap = config_.second_port_sectors;
                // Words 60-61 hold the 28-bit count, capped at 0x0FFFFFFF. For 0x20000000 sectors
                // they read 0x0FFFFFFF, while bytes 200-203 (the low half of the 48-bit count) get
                // the full value truncated to 32 bits.
                bytes::put_le32(r.data, 120, cap > 0x0FFFFFFF ? 0x0FFFFFFFu : static_cast<std::uint32_t>(cap));
                bytes::put_le32(r.data, 200, static_cast<std::uint32_t>(cap));
                return done(r);
            }
            if (c[10] != 0xA0) return failed();
            // The loader and the test programs answer identification without the readiness check.
            // The firmware answers only once it is ready.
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
    // Builds the SAT ATA Status Return descriptor (code 09h, additional length 0Ch) with the error
    // register in byte 3, device E0 in byte 12 and status in byte 13. A later A1 1E request copies
    // it out unchanged.
    ata_.fill(0);
    ata_[0] = 0x09;
    ata_[1] = 0x0C;
    ata_[3] = error;
    ata_[12] = 0xE0;
    ata_[13] = status;
}

PassThroughReply Drive::sata(const PassThroughRequest& r) {
    const auto& c = r.cdb;
    // Bytes 10 and 11 must be zero for every protocol, including the read-back.
    if (c[10] != 0 || c[11] != 0) return failed();
    const std::uint8_t protocol = c[1];
    if (protocol == 0x1E) {
        // The read-back returns the descriptor left by the last command. A request that fails
        // inside sata() before reaching set_ata leaves the previous one in place.
        if (!zero(c, 2, 12) || !data_in(r, 14)) return failed();
        std::copy(ata_.begin(), ata_.end(), r.data.begin());
        return done(r);
    }
    // The data length is the count byte in 512-byte sectors: count 64 expects 32768 bytes. For
    // data protocols a count of 0 is refused rather than meaning 256.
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
    // Each request that passes the protocol checks resets the descriptor to error 0 and status 50h
    // first. A command that completes without its own set_ata therefore reads back as success.
    set_ata(0, 0x50);
    return sata_ata(r);
}

PassThroughReply Drive::sata_ata(const PassThroughRequest& r) {
    const auto& c = r.cdb;
    const std::uint8_t protocol = c[1], features = c[3], count = c[4], lbal = c[5], lbam = c[6], lbah = c[7],
                       dev = c[8], command = c[9];
    const bool non_data = protocol == 0x06, pio_in = protocol == 0x08, pio_out = protocol == 0x0A,
               dma_in = protocol == 0x14, dma_out = protocol == 0x16;
    // The device byte's low nibble supplies LBA bits 24-27: lbal 00, lbam 10, lbah 00 and dev E1
    // give 0x01001000.
    const std::uint32_t lba28 = lbal | (lbam << 8) | (lbah << 16) | (static_cast<std::uint32_t>(dev & 0x0F) << 24);
    // A nullopt fails the whole request. A byte becomes the error register, with status 51h (error
    // bit set) when it is nonzero and 50h when it is zero.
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
                // PIO downloads use features 07 for a program and 08 for firmware; DMA uses 01 and
                // 02. lbam must equal count/4, so count 64 needs lbam 16. For firmware, lbal
                // carries the block number.
                const bool program = pio ? features == 0x07 : features == 0x01;
                const bool firmware = pio ? features == 0x08 : features == 0x02;
                if ((!program && !firmware) || dev != 0xE0 || lbah != 0 || lbam != count / 4) return failed();
                if (program) {
                    // A program image always arrives as exactly 64 sectors in block 0.
                    if (count != 64 || lbal != 0) return failed();
                    return answer(download_program(r.data));
                }
                return answer(download_firmware(lbal, r.data));
            }
            if (!non_data) return failed();
            // The no-data 92 subcommands use device byte 00, except drive current (21), which uses
            // E0.
            if (features == 0xFF) {
                if (dev != 0x00 || count || lbal || lbam || lbah) return failed();
                return answer(finish_download());
            }
            if (features == 0x11) {
                if (dev != 0x00 || count || lbal || lbam || lbah || level_ != Level::Loader) return failed();
                // The download counter travels in the error register, yet status stays 50h, so the
                // read-back shows no error bit.
                set_ata(stored_.download_counter, 0x50);
                return done(r);
            }
            if (features == 0x21) {
                if (dev != 0xE0 || lbal || lbam || lbah || level_ != Level::Loader || count > 3) return failed();
                // The drive-current code rides in the count byte and is limited to 0..3.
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
            // Features 11 fills chip-map bytes 0-3 and features 12 fills bytes 4-7, taken from
            // count, lbal, lbam and lbah. chip_map_parts_ records which halves arrived, reaching 3
            // when both have.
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
                // The step is in count and the channel/bank byte in lbah. The seed is lbal | lbam
                // << 8, so lbal 34 and lbam 12 give 0x1234.
                const auto result = flash_test_step(count, lbah, static_cast<std::uint16_t>(lbal | (lbam << 8)));
                if (!result) return failed();
                set_ata(*result, *result ? 0x51 : 0x50);
                return done(r);
            }
            if (features == 0x01 || features == 0x03 || features == 0x04) {
                if (lbal || lbam || lbah) return failed();
                // Here features is the function and count its option byte.
                return start_function(features, count) ? done(r) : failed();
            }
            return failed();
        }
        case 0xCA:
        case 0xC8: {
            const bool write = command == 0xCA;
            if (write ? !dma_out : !dma_in) return failed();
            if ((dev & 0xF0) != 0xE0) return failed();
            // At or above VendorBase the address is vendor space, open only while the SATA test
            // program runs, and features selects the layout. Below it, the request is plain user
            // data with features 0.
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
            // The marker sector answers only for a one-sector read after SET FEATURES DC with
            // count 'V', and only when the never-ready fault is not configured. Otherwise the read
            // goes to the user data.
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
            // Any subcommand is accepted at firmware level, even before the firmware is ready.
            // Only DC with count 'V' changes state.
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
                // The last buffer byte stays zero as a terminator, so text longer than the buffer
                // minus one is cut to fit.
                std::copy_n(text.begin(), std::min(text.size(), r.data.size() - 1), r.data.begin());
            }
            return done(r);
    }
    return failed();
}

}  // namespace stampline::sim
