// The USB flavor's front end: the controller's own FF 04 vendor blocks.
#include "sim/drive.h"

#include <algorithm>

#include "platform/bytes.h"
#include "sim/drive_internal.h"

namespace stampline::sim {

using namespace std::chrono_literals;
using namespace drive_detail;

// ---------------------------------------------------------------------------------
// USB flavor: the controller's FF 04 vendor blocks.

PassThroughReply Drive::usb_vendor(const PassThroughRequest& r) {
    // c[2] picks the function. Each case checks that its unused CDB bytes up to index 12 are zero,
    // and checks the data direction and length, before it acts; any mismatch answers failed(),
    // which is CHECK CONDITION with ILLEGAL REQUEST.
    const auto& c = r.cdb;
    const std::uint8_t sub = c[2];
    // Only a present error byte of 0 succeeds; an empty optional or any nonzero byte, such as
    // ErrRefused, fails the block.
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
                // A program download needs c[4] = 3, c[5] = 0 and exactly ProgramImageSize (32768)
                // bytes.
                if (c[4] != 0x03 || c[5] != 0 || r.data.size() != ProgramImageSize) return failed();
                return answer(download_program(r.data));
            }
            if (c[3] == 0x01) {
                // c[5] counts units of 4 × 512 bytes; for example, c[5] = 5 carries 10240 bytes,
                // one FirmwareBlockSize block. c[4] goes to download_firmware as its first
                // argument.
                if (c[5] == 0 || r.data.size() != static_cast<std::size_t>(c[5]) * 4 * 512) return failed();
                return answer(download_firmware(c[4], r.data));
            }
            return failed();
        case 0x83:
            if (!zero(c, 3, 12) || !no_data(r)) return failed();
            return answer(finish_download());
        case 0x80:
            // A 28-byte loader answer, given only while the loader runs: "K8" in bytes 0-1 and the
            // download counter in byte 15.
            if (!zero(c, 3, 12) || !data_in(r, 28) || level_ != Level::Loader) return failed();
            std::fill(r.data.begin(), r.data.end(), 0);
            r.data[0] = 'K';
            r.data[1] = '8';
            r.data[8] = 0;
            r.data[15] = stored_.download_counter;
            return done(r);
        case 0x8A:
            // c[3..4] must be 1F 73; the current in c[5] is limited to 0..3, the same range the
            // state file keeps for DriveCurrent.
            if (c[3] != 0x1F || c[4] != 0x73 || !zero(c, 6, 12) || !no_data(r)) return failed();
            if (level_ != Level::Loader || c[5] > 3) return failed();
            set_drive_current(c[5]);
            return done(r);
        case 0x00:
            if (!zero(c, 3, 12) || !data_in(r, 8)) return failed();
            if (level_ != Level::Gdp && level_ != Level::SataTest) return failed();
            std::fill(r.data.begin(), r.data.end(), 0);
            // An 8-byte event poll, answered only while a test program runs; byte 0 carries one of
            // the Ev codes.
            r.data[0] = event_code();
            return done(r);
        case 0xC0:
            if (!zero(c, 3, 12) || !data_in(r, 512)) return failed();
            if (level_ != Level::Firmware || !firmware_ready()) return failed();
            {
                const auto text = firmware_info();
                std::fill(r.data.begin(), r.data.end(), 0);
                // Copies at most 511 bytes, so the last of the 512 bytes stays zero after the
                // fill.
                std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 511), r.data.begin());
            }
            return done(r);
        default: break;
    }
    // Test-program functions: the meaning follows the program that runs.
    if (level_ == Level::SataTest) {
        // Under the SATA test program, subcodes 01-06 have meanings of their own; any subcode not
        // listed fails here and is never tried as a GDP function.
        switch (sub) {
            case 0x01:  // chip-enable map, all eight bytes
                if (!zero(c, 11, 12) || !no_data(r)) return failed();
                // CDB bytes 3..10 become the eight map bytes.
                std::copy(c.begin() + 3, c.begin() + 11, chip_enable_map_.begin());
                chip_map_parts_ = 3;
                return done(r);
            case 0x04: {  // flash-test step, 2-byte reply
                if (!zero(c, 7, 12) || !data_in(r, 2)) return failed();
                // The 16-bit argument is little-endian: c[5] = 0x34 and c[6] = 0x12 give 0x1234.
                // The reply puts 1 in byte 0 when the result is nonzero and the result itself in
                // byte 1; an empty result fails the block.
                const auto result = flash_test_step(c[3], c[4], static_cast<std::uint16_t>(c[5] | (c[6] << 8)));
                if (!result) return failed();
                r.data[0] = *result ? 1 : 0;
                r.data[1] = *result;
                return done(r);
            }
            case 0x02:  // vendor-area write, 32 KiB, no address
                // c[4] must be 0x40 or 0x80, and 0x80 passes true as vendor_write's last argument.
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
                // Functions 01, 03 and 04 take their argument from c[3] and carry no data.
                return start_function(sub, c[3]) ? done(r) : failed();
            case 0x05:
            case 0x06:
            case 0x07:
                if (!zero(c, 5, 12) || !data_in(r, 512)) return failed();
                return program_data(sub, c[3], c[4], r.data) ? done(r) : failed();
        }
    }
    // Reached for any other level, and for subcodes the GDP program does not list.
    return failed();
}

}  // namespace stampline::sim
