// The controller's levels: the loader with its program and firmware downloads, and the
// two test programs with their functions, events and data.
#include "sim/drive.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/bytes.h"
#include "sim/drive_defects.h"
#include "sim/drive_internal.h"

namespace stampline::sim {

using namespace std::chrono_literals;
using namespace drive_detail;

// ---------------------------------------------------------------------------------
// Loader.

std::optional<std::uint8_t> Drive::reset(std::uint8_t mode) {
    // Only modes 0, 2 and 4 get an answer; any other mode returns no status at all. Every accepted
    // mode restarts the controller and opens a fresh settle window, and the status is 0 even when
    // nothing boots afterwards.
    if (mode != 0 && mode != 2 && mode != 4) return std::nullopt;
    restart_controller();
    settle_until_ = clock_.now() + SettleTime;
    // Mode 0 stays in the loader. Mode 2 boots image 0 and mode 4 boots image 1, and only when
    // firmware is stored: with one stored image, mode 4 boots nothing and still reports 0.
    if (mode != 0 && stored_.firmware_stored) {
        const std::uint8_t image = mode == 4 ? 1 : 0;
        if (image < stored_.image_count) begin_boot(image);
    }
    return 0;
}

// The program must arrive whole, at exactly ProgramImageSize bytes, and only while the loader
// runs; at any other level there is no answer.
std::optional<std::uint8_t> Drive::download_program(std::span<const std::uint8_t> data) {
    if (level_ != Level::Loader) return std::nullopt;
    if (data.size() != ProgramImageSize) return ErrLength;
    // Our programs carry a checksum; an image that claims to be one and does not add up is
    // refused.
    if (data[0x40] == 'V' && data[0x41] == 'T' && bytes::le32(data, ImageChecksumOffset) != ProgramChecksum(data))
        return ErrChecksum;
    // A later accepted download replaces the held program; start_program refuses until one has
    // arrived.
    program_.assign(data.begin(), data.end());
    program_received_ = true;
    return 0;
}

std::optional<std::uint8_t> Drive::start_program() {
    // IdentifyProgram decides the level: the GDP program runs the Gdp functions, and any other
    // recognised program runs the SATA flash test. An unrecognised one gets no answer.
    if (level_ != Level::Loader || !program_received_) return std::nullopt;
    const auto kind = IdentifyProgram(program_);
    if (kind == ProgramKind::None) return std::nullopt;
    level_ = kind == ProgramKind::Gdp ? Level::Gdp : Level::SataTest;
    // Each load resets what a program keeps. No function is running and the flash-test chip map is
    // empty, so steps 2 and 3 fail until it reaches 3 parts. The per-step failure counts that a
    // FlashTestFail `times` is measured against start over. The format report is zeroed, the
    // flash-test report is all FF (an empty entry list) and both 32768-byte sector buffers are
    // zeroed.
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
    // A DownloadRefused fault answers its own error byte, or ErrRefused when that byte is 0. It
    // applies at the unit its `at` names: "header", or a block unit in decimal such as "25".
    const Fault* refuse = config_.fault(FaultKind::DownloadRefused);
    auto refused_here = [&](const std::string& where) -> std::optional<std::uint8_t> {
        if (refuse && refuse->at == where) return refuse->error ? refuse->error : ErrRefused;
        return std::nullopt;
    };
    if (block == 1) {
        // Any header drops the session before it, so a header that fails a check leaves no
        // session, and the blocks that follow get ErrSequence.
        download_.reset();
        if (data.size() != 2048) return ErrLength;
        if (unplug_if("download")) return std::nullopt;
        static const char tag[] = "CODE BLOCK PARAM:";
        // The 18 compared bytes are the 17 tag characters and the terminating zero.
        if (std::memcmp(data.data(), tag, 18) != 0) return ErrHeader;
        // Byte 18 must be one past the stored download counter, wrapping in eight bits (a counter
        // of 255 expects 0). Bytes 19 and 20 are fixed, and byte 21 is the image count, 1 or 2.
        if (data[18] != static_cast<std::uint8_t>(stored_.download_counter + 1) || data[19] != 2 || data[20] != 10 ||
            (data[21] != 1 && data[21] != 2))
            return ErrHeader;
        if (auto e = refused_here("header")) return e;
        download_ = std::make_unique<Download>();
        download_->number = data[18];
        download_->images = data[21];
        // Room for every announced image, filled with FF until its blocks arrive.
        download_->blocks.assign(static_cast<std::size_t>(download_->images) * FirmwareImageSize, 0xFF);
        return 0;
    }
    if (!download_) return ErrSequence;
    // A wrong-length block is refused but keeps the session. The checks below drop it instead and
    // force a new header.
    if (data.size() != FirmwareBlockSize) return ErrLength;
    if (block != download_->next_unit || download_->complete()) {
        download_.reset();
        return ErrSequence;
    }
    if (auto e = refused_here(std::to_string(block))) {
        download_.reset();
        return e;
    }
    // Units step by 5, so unit 20 fills slot 0, 35 slot 3 and 40 slot 4. Slots 0-3 form image 0
    // and slots 4-7 image 1, and slots 3 and 7 close an image.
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
        // The checksum covers the image from its second block on. The byte at FirmwareKindOffset
        // marks a SATA ('S') or USB ('U') image.
        if (image[0x40] != 'V' || image[0x41] != 'T' ||
            (image[FirmwareKindOffset] != 'S' && image[FirmwareKindOffset] != 'U') ||
            bytes::le32(image, ImageChecksumOffset) != FirmwareChecksum(image.subspan(FirmwareBlockSize))) {
            download_.reset();
            return ErrChecksum;
        }
    }
    // Advances only on acceptance; after an ErrLength answer the same unit is expected again.
    download_->next_unit = static_cast<std::uint8_t>(download_->next_unit + 5);
    return 0;
}

std::optional<std::uint8_t> Drive::finish_download() {
    if (level_ != Level::Loader) return std::nullopt;
    // Moving the session out ends it whatever the outcome: an incomplete download answers
    // ErrSequence and must start again from its header.
    auto session = std::move(download_);
    if (!session || !session->complete()) return ErrSequence;
    stored_.firmware_stored = true;
    stored_.image_count = session->images;
    // Both slots are cleared first, so a one-image download leaves slot 1 empty. Only the first
    // Block0Kept bytes of each image are kept.
    for (int i = 0; i < 2; ++i) stored_.block0[i].clear();
    for (int i = 0; i < stored_.image_count; ++i) {
        auto first = session->blocks.begin() + static_cast<std::ptrdiff_t>(i * FirmwareImageSize);
        stored_.block0[i].assign(first, first + Block0Kept);
    }
    // The header's number becomes the counter, so the next download's header must carry it plus
    // one.
    stored_.download_counter = session->number;
    save_state_locked();
    return 0;
}

// ---------------------------------------------------------------------------------
// Test programs.

bool Drive::start_function(std::uint8_t function, std::uint8_t option) {
    if (level_ != Level::Gdp) return false;
    // Only functions 1, 3 and 4 start. Anything else, or any level but Gdp, is refused without
    // touching the current function.
    if (function != 0x01 && function != 0x03 && function != 0x04) return false;
    function_ = function;
    option_ = option;
    function_started_ = clock_.now();
    function_final_ = false;
    event_ = EvWorking;
    // The program reads its parameter record: the flash type decides the option base.
    const std::uint16_t type = static_cast<std::uint16_t>((program_[ParameterRecordOffset] << 8) |
                                                          program_[ParameterRecordOffset + 1]);
    // The option base is bit 0x02, which must be set exactly when the record's big-endian type is
    // 0x5000. Type 0x5000 with option 0x0A passes; type 0x2A89 with option 0x02 fails.
    const bool base_ok = ((option & 0x02) != 0) == (type == 0x5000);
    // Function 1 settles at once. Bit 0x10 reports a table without looking, and bit 0x01 erases
    // the stored table (persisted) yet still reports one present. Without either bit, the answer
    // follows whether a table is stored.
    if (function == 0x01) {
        function_final_ = true;
        if (!base_ok) {
            event_ = EvTableMissing;
        } else if (option & 0x10) {
            event_ = EvTablePresent;  // code block recovered
        } else if (option & 0x01) {
            stored_.defect_table.clear();
            save_state_locked();
            event_ = EvTablePresent;
        } else {
            event_ = stored_.defect_table.empty() ? EvTableMissing : EvTablePresent;
        }
        return true;
    }
    if (function == 0x03) {
        if (unplug_if("preformat")) return false;
        // Pre-format needs a good base and bit 0x08, or it fails at once with one code-6 record.
        // Otherwise it stays unfinished, and event_code settles it once preformat_ms have passed.
        if (!base_ok || !(option & 0x08)) {
            format_report_.fill(0);
            format_report_[0] = 1;
            format_report_[1] = 6;  // defect table could not be built
            event_ = EvPreFormatFail;
            function_final_ = true;
        }
        return true;
    }
    // Function 4, the rebuild, fails at once on a bad base and is otherwise settled by event_code
    // after rebuild_ms.
    if (!base_ok) {
        event_ = EvRebuildIncorrect;
        function_final_ = true;
    }
    return true;
}

std::uint8_t Drive::event_code() {
    // Timed functions settle lazily, on the first poll after their time has passed. A settled or
    // absent function keeps answering the stored event.
    if (function_final_ || function_ == 0) return event_;
    const auto elapsed = clock_.now() - function_started_;
    if (function_ == 0x03) {
        // A PreFormatHang fault keeps the function unfinished however long it runs.
        if (config_.fault(FaultKind::PreFormatHang)) return EvWorking;
        if (elapsed < std::chrono::milliseconds(config_.preformat_ms)) return EvWorking;
        function_final_ = true;
        format_report_.fill(0);
        if (const Fault* f = config_.fault(FaultKind::PreFormatFail)) {
            // A PreFormatFail fault replaces the real run with one 14-byte record per code from
            // byte 1, at most 35 (ending at byte 490); the channel cycles over the board's
            // channels. With codes=3,5 on 4 channels the report holds 2 records: code 3, channel
            // 0, count 120, then code 5, channel 1, count 900.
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
                // The count is stored high byte first; codes other than 1, 2, 3 and 5 carry 0.
                rec[4] = static_cast<std::uint8_t>(number >> 8);
                rec[5] = static_cast<std::uint8_t>(number);
                ++n;
            }
            format_report_[0] = static_cast<std::uint8_t>(n);
            event_ = EvPreFormatFail;
            return event_;
        }
        // Option bit 0x04 moves the later bad blocks into the early list. The run passes only if
        // the builder added no record.
        build_defect_table((option_ & 0x04) != 0);
        event_ = format_report_[0] == 0 ? EvPreFormatPass : EvPreFormatFail;
        return event_;
    }
    // Bad-block mark rebuild: works from the defect table.
    if (elapsed < std::chrono::milliseconds(config_.rebuild_ms)) return EvWorking;
    function_final_ = true;
    event_ = stored_.defect_table.empty() ? EvRebuildIncorrect : EvRebuildOk;
    return event_;
}

void Drive::build_defect_table(bool later_to_early) {
    const std::uint8_t* rec = program_.data() + ParameterRecordOffset;
    // Bytes 4, 5 and 7 of the program's parameter record give the channels, the banks and the
    // per-mille limit. Only a successful build replaces and persists the stored table; a failed
    // one keeps the old table and leaves its records in the format report.
    auto table = BuildDefectTable(config_.flash, rec[4], rec[5], rec[7], later_to_early, format_report_);
    if (table) {
        stored_.defect_table = std::move(*table);
        save_state_locked();
    }
}

std::optional<std::uint8_t> Drive::flash_test_step(std::uint8_t step, std::uint8_t ch_bank, std::uint16_t seed) {
    if (level_ != Level::SataTest) return std::nullopt;
    // Steps 1-3 (SRAM, initial, ECC) run only under the SATA test program; other steps get no
    // answer.
    if (step < 1 || step > 3) return std::nullopt;
    if (step == 1 && unplug_if("flash")) return std::nullopt;
    const auto& flash = config_.flash;
    // The board's channel/bank byte, with channels in the high nibble: 4 channels and 2 banks give
    // 0x42.
    const std::uint8_t actual = static_cast<std::uint8_t>((flash.channels << 4) | (flash.banks & 0x0F));
    // The report: 4-byte entries (channel, bank, fault kind, 0) up to the stored 500 bytes,
    // then FF bytes, which end the list.
    auto report = [&](std::span<const FlashTestEntry> entries) {
        flash_test_report_.fill(0xFF);
        std::size_t at = 0;
        for (const auto& e : entries) {
            // At most 125 entries fit; the remaining bytes stay FF.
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
        // A hang answers nothing and holds the drive busy for the fault's ms.
        hold_ = std::chrono::milliseconds(f->ms);
        return std::nullopt;
    }
    if (const Fault* f = config_.fault(FaultKind::FlashTestFail); f && f->step == step) {
        // A negative `times` fails every attempt. Otherwise the first `times` attempts of this
        // step fail, counted since the program was started, and later attempts run normally.
        if (f->times < 0 || flash_step_failures_[step] < f->times) {
            ++flash_step_failures_[step];
            report(f->entries);
            if (f->error == 0) return std::nullopt;  // the step does not answer
            return f->error;
        }
    }
    if (step == 1) {
        // The SRAM step takes no channel/bank or seed; any nonzero value fails with 0xE1 and one
        // kind-10 entry.
        if (ch_bank != 0 || seed != 0) {
            report_one({0, 0, 10});
            return 0xE1;
        }
        return 0;
    }
    // Steps 2 and 3 need the chip map in 3 parts, else they answer 0xE0.
    if (chip_map_parts_ != 3) {
        report_one({0, 0, 10});
        return 0xE0;
    }
    // A mismatched request names the missing side. A requested channel count above the board's
    // reports the board's channel count, else 0, and banks work the same way. Asking 0x82 of a
    // 0x42 board gives entry (4, 0, 2) and 0x21.
    if (ch_bank != actual) {
        // Chips the settings name but the board lacks do not answer their ID.
        report_one({static_cast<std::uint8_t>((ch_bank >> 4) > flash.channels ? flash.channels : 0),
                    static_cast<std::uint8_t>((ch_bank & 0x0F) > flash.banks ? flash.banks : 0), 2});
        return 0x21;
    }
    // The ECC step's seed must lie within 0x100-0x6FF; outside it the answer is 0xE3 with a
    // kind-11 entry.
    if (step == 3 && (seed < 0x100 || seed > 0x6FF)) {
        report_one({0, 0, 11});
        return 0xE3;
    }
    return 0;
}

bool Drive::program_data(std::uint8_t function, std::uint8_t p1, std::uint8_t p2, std::span<std::uint8_t> out) {
    // Every reply fills one 512-byte sector; other sizes are refused.
    if (out.size() != 512) return false;
    const bool sata = config_.flavor == Flavor::Sata;
    const auto& flash = config_.flash;
    if (level_ == Level::Gdp) {
        // The module identification block holds the ID in bytes 0-4 and channels, banks and chip
        // enables in bytes 7-9. ModuleMismatch overrides only channels and banks.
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
        // The per-chip ID is function 0x06 on SATA and 0x07 on USB, with p1 the channel and p2 the
        // bank, both within the board. Chips listed in WrongChipId answer the fault's ID instead.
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
        // The format report is function 0x31 on SATA but 0x06 on USB, where 0x06 is not the chip
        // ID.
        if (function == (sata ? 0x31 : 0x06) && p1 == 0 && p2 == 0) {
            std::copy(format_report_.begin(), format_report_.end(), out.begin());
            return true;
        }
        return false;
    }
    // Under the flash-test program only the report read is served: function 0x32 on SATA, 0x06 on
    // USB.
    if (level_ == Level::SataTest && function == (sata ? 0x32 : 0x06) && p1 == 0 && p2 == 0) {
        std::copy(flash_test_report_.begin(), flash_test_report_.end(), out.begin());
        return true;
    }
    return false;
}

bool Drive::vendor_write(std::uint32_t address, std::uint8_t layout, std::span<const std::uint8_t> data,
                         bool usb_flag_80) {
    const bool sata = config_.flavor == Flavor::Sata;
    // On SATA, layout 0 at 0x220 or 0x220 + SecondBuffer writes sector buffer 0 or 1. Up to 32768
    // bytes land at its start, and the rest keeps its contents.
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
    // The type is wide when any of bits 0x38 is set. Type 0x2A89 has bit 0x08, so a 4-channel
    // board needs layout 0x84 on SATA, or the USB flag set.
    bool fine = (layout & 0x0F) == config_.flash.channels;
    if (sata) fine = fine && (((layout & 0x80) != 0) == wide_type);
    else fine = fine && usb_flag_80 == wide_type;
    // A mismatch or DefectTransferFail still accepts the command (true) but ends with the failure
    // event and leaves the stored table as it was.
    if (!fine || config_.fault(FaultKind::DefectTransferFail)) {
        event_ = EvTransferFail;
        return true;
    }
    stored_.defect_table.assign(data.begin(), data.end());
    save_state_locked();
    event_ = EvTransferDone;
    return true;
}

bool Drive::vendor_read(std::uint32_t address, std::uint8_t layout, std::span<std::uint8_t> out) {
    const bool sata = config_.flavor == Flavor::Sata;
    // The read side of the sector buffers, at 0x4020 and 0x4020 + SecondBuffer; only the first
    // out.size() bytes are copied.
    if (sata && layout == 0 && (address == 0x4020 || address == 0x4020 + SecondBuffer)) {
        if (out.size() > 32768) return false;
        const auto& buffer = sector_buffers_[address == 0x4020 ? 0 : 1];
        std::copy_n(buffer.begin(), out.size(), out.begin());
        return true;
    }
    if (out.size() != 32768 || address != 0) return false;
    // Zeroed first, so a failed transfer returns all zeros. Only the channel nibble is checked
    // here, not the wide-type bit, and a drive with no stored table fails.
    std::fill(out.begin(), out.end(), 0);
    if ((layout & 0x0F) != config_.flash.channels || stored_.defect_table.empty() ||
        config_.fault(FaultKind::DefectTransferFail)) {
        event_ = EvTransferFail;
        return true;
    }
    std::copy(stored_.defect_table.begin(), stored_.defect_table.end(), out.begin());
    event_ = EvTransferDone;
    return true;
}

}  // namespace stampline::sim
