/*
 * Stands in for the drive behind the SCSI pass-through in step tests. execute() turns each
 * request's command block into one Command, in the SATA or USB encoding chosen at construction. It
 * appends the Command to log, lets the optional fail hook refuse it, and then has Serve() answer
 * from the public script fields. Answers go back in the data buffer or, for SATA, in a 14-byte
 * register image that a later register read-back command copies out. Serve() also records what was
 * written (program image, firmware blocks, vendor area, sectors) and which program was downloaded,
 * and that changes how some later USB commands decode and answer. Bench wires one drive to a
 * transport, controller, fake clock and capturing trace.
 */
#pragma once
// A small scripted drive for the step tests: it decodes the command blocks of both
// flavors into one vocabulary, answers from a script and logs what it was asked. It knows
// only what the steps send; anything else fails the request.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/commands.h"
#include "device/transport.h"
#include "platform/clock.h"
#include "platform/scsi.h"
#include "platform/trace.h"
#include "support/fake_clock.h"

namespace stampline::steps::test {

// One vocabulary for both flavors; Other marks a block neither decoder recognises, and execute()
// logs it and then fails it.
enum class Op {
    Reset, Start, DownloadProgram, DownloadFirmware, FinishDownload, ReadCounter, DriveCurrent, ChipMap,
    Function, Event, FlashStep, ProgramData, VendorWrite, VendorRead, Identify, Write, Read, ReadPio,
    SetFeatures, ReadCapacity, Inquiry, Flush, Select, Other,
};

// A decoded request as logged; which of a, b and c are set depends on op and flavor, as the
// decoders show, and unused fields stay zero.
struct Command {
    Op op = Op::Other;
    std::uint8_t a = 0;  // mode, function, step, data function, block unit, layout, feature
    std::uint8_t b = 0;  // option, channel/bank byte, p1, sub-code x
    std::uint8_t c = 0;  // p2
    std::uint32_t lba = 0;
    std::uint32_t count = 0;  // sectors
    std::uint16_t seed = 0;
    std::vector<std::uint8_t> data;  // data sent out
};

class FakeDrive : public ScsiPassThrough {
public:
    // The vendor area starts as 32768 zero bytes; a later vendor write replaces it only when the
    // payload has exactly the area's current size.
    explicit FakeDrive(Flavor flavor) : flavor_(flavor) {
        flash_id_block.fill(0);
        vendor_area.assign(32768, 0);
    }

    // --- script ---
    std::uint8_t program_error = 0;     // error byte for a program image (0 accepts)
    std::uint8_t firmware_error = 0;    // error byte for firmware blocks
    int firmware_error_at_unit = -1;    // only this unit is refused (-1: every firmware block)
    std::uint8_t counter = 0;
    std::deque<std::uint8_t> events;   // answers of successive event reads
    std::uint8_t idle_event = 0x01;     // when the queue is empty
    std::array<std::uint8_t, 512> flash_id_block{};
    // Answers chip-ID reads for a channel and bank; leaving it unset, or returning nullopt, makes
    // that read fail.
    std::function<std::optional<std::array<std::uint8_t, 5>>(int channel, int bank)> chip_id;
    struct StepAnswer {
        int result = 1;  // 0 no answer, 1 pass, 2 fail
        std::uint8_t error = 0;
    };
    std::deque<StepAnswer> flash_steps;  // empty: pass
    // Returned for data function 0x31, or for 6 while the GDP program is loaded; second_report
    // answers 0x32 and every other report read.
    std::array<std::uint8_t, 512> first_report{};
    std::array<std::uint8_t, 512> second_report{};
    std::vector<std::uint8_t> vendor_area;
    std::uint64_t capacity = 0;  // sectors
    std::set<std::uint32_t> corrupt_lbas;
    int marker_after_reads = 0;  // SATA marker sector: readable without marker this many times
    std::function<bool(const Command&)> fail;  // true: the request fails
    bool gone = false;                         // pulled: its path no longer opens

    // --- what happened ---
    std::vector<Command> log;
    std::vector<std::uint8_t> last_program;
    std::map<int, std::vector<std::uint8_t>> firmware_blocks;  // by unit (header = 1)
    std::vector<std::uint8_t> written_vendor;                // last vendor write
    // Written sectors by LBA, 512 bytes each; a read of an LBA never written comes back as zeros.
    std::map<std::uint32_t, std::vector<std::uint8_t>> sectors;

    std::vector<Op> ops() const {
        std::vector<Op> out;
        for (const auto& c : log) out.push_back(c.op);
        return out;
    }
    // Counts logged requests of one op; for example, three Event polls give count(Op::Event) == 3.
    int count(Op op) const {
        int n = 0;
        for (const auto& c : log) n += c.op == op;
        return n;
    }
    // The pointers point into log, so they stay valid only until log grows again.
    std::vector<const Command*> all(Op op) const {
        std::vector<const Command*> out;
        for (const auto& c : log)
            if (c.op == op) out.push_back(&c);
        return out;
    }

    // The reply stays not opened when the drive is pulled. It is opened but not ok when the block
    // is shorter than 12 bytes, undecodable or refused by the fail hook.
    PassThroughReply execute(const PassThroughRequest& r) override {
        PassThroughReply reply;
        if (gone) return reply;
        reply.opened = true;
        const std::vector<std::uint8_t> cdb(r.cdb.begin(), r.cdb.end());
        if (cdb.size() < 12) return reply;
        // The register read-back is served before decoding and is not logged, so tests see only
        // real commands; it returns whatever the last Serve() left in ata_.
        if (flavor_ == Flavor::Sata && cdb[0] == 0xA1 && cdb[1] == 0x1E) {  // register read-back
            std::copy(ata_.begin(), ata_.end(), r.data.begin());
            reply.ok = r.data.size() >= ata_.size();
            reply.transferred = static_cast<std::uint32_t>(r.data.size());
            return reply;
        }
        Command c = flavor_ == Flavor::Sata ? DecodeSata(cdb) : DecodeUsb(cdb, r);
        // Only outgoing data is kept with the command, so Serve() can store written payloads and
        // tests can inspect them in log.
        if (r.direction == DataDirection::Out) c.data.assign(r.data.begin(), r.data.end());
        log.push_back(c);
        // The fail hook sees the command after it is logged, so a refused request still shows in
        // log.
        if (c.op == Op::Other || (fail && fail(c))) return reply;
        reply.ok = Serve(c, r.data);
        reply.transferred = static_cast<std::uint32_t>(r.data.size());
        return reply;
    }
    std::optional<DeviceNumber> device_number(std::string_view) override { return std::nullopt; }

private:
    // Reads the pass-through fields at fixed offsets: feature at 3, count at 4, a 28-bit LBA in
    // bytes 5..8 (low nibble of 8) and the command at 9.
    Command DecodeSata(const std::vector<std::uint8_t>& b) {
        Command c;
        // The flush uses another opcode, so it is matched before the 0xA1 check that rejects
        // everything else.
        if (b[0] == 0xDF && b[11] == 0xE7) {
            c.op = Op::Flush;
            return c;
        }
        if (b[0] != 0xA1) return c;
        const std::uint8_t f = b[3], n = b[4], cmd = b[9];
        // For example, bytes 5..8 = 00 00 00 08 give lba 0x08000000, the vendor-space bit tested
        // below.
        const std::uint32_t lba = b[5] | (b[6] << 8) | (b[7] << 16) | ((b[8] & 0x0F) << 24);
        switch (cmd) {
            case 0xC1: c.op = Op::Reset, c.a = f; break;
            case 0xC2: c.op = Op::Start; break;
            // The feature byte selects the loader sub-command; for a firmware block the unit
            // number comes from LBA byte 5.
            case 0x92:
                if (f == 0x07) c.op = Op::DownloadProgram, c.count = n;
                else if (f == 0x08) c.op = Op::DownloadFirmware, c.a = b[5], c.count = n;
                else if (f == 0xFF) c.op = Op::FinishDownload;
                else if (f == 0x11) c.op = Op::ReadCounter;
                else if (f == 0x21) c.op = Op::DriveCurrent, c.a = n;
                break;
            // Test-program commands share 0x8F and differ by feature. A flash step carries its
            // seed in bytes 5..6 and the channel/bank byte at 7. Feature 0x06 is logged as data
            // function 7, which Serve() answers with a chip ID.
            case 0x8F:
                if (f == 0x11 || f == 0x12) c.op = Op::ChipMap, c.a = f;
                else if (f == 0x01 || f == 0x03 || f == 0x04) c.op = Op::Function, c.a = f, c.b = n;
                else if (f == 0x30) c.op = Op::Event;
                else if (f == 0x10) c.op = Op::FlashStep, c.a = n, c.b = b[7], c.seed = static_cast<std::uint16_t>(b[5] | (b[6] << 8));
                else if (f == 0x05 || f == 0x06 || f == 0x31 || f == 0x32)
                    c.op = Op::ProgramData, c.a = f == 0x05 ? 5 : f == 0x06 ? 7 : f == 0x31 ? 0x31 : 0x32, c.b = b[5], c.c = b[6];
                break;
            case 0xCA:
            case 0xC8: {
                // Bit 27 of the LBA moves a read or write into vendor space and is stripped, so
                // 0x08004020 is logged as offset 0x4020.
                const bool vendor = (lba & 0x08000000) != 0;
                c.op = cmd == 0xCA ? (vendor ? Op::VendorWrite : Op::Write) : (vendor ? Op::VendorRead : Op::Read);
                c.lba = vendor ? lba - 0x08000000 : lba;
                c.count = n;
                c.a = f;
                break;
            }
            case 0xEC: c.op = Op::Identify; break;
            case 0x20: c.op = Op::ReadPio, c.lba = lba, c.count = n; break;
            case 0xEF: c.op = Op::SetFeatures, c.a = f, c.b = n; break;
            default: break;
        }
        return c;
    }

    // Standard SCSI opcodes map directly. Vendor commands start FF 04 and are told apart by byte 2
    // and, where codes overlap, by transfer direction, length or the loaded program.
    Command DecodeUsb(const std::vector<std::uint8_t>& b, const PassThroughRequest& r) {
        Command c;
        const bool in = r.direction == DataDirection::In;
        const std::size_t len = r.data.size();
        if (b[0] == 0x25) c.op = Op::ReadCapacity;
        else if (b[0] == 0x12) c.op = Op::Inquiry;
        else if (b[0] == 0x28 || b[0] == 0x2A) {
            c.op = b[0] == 0x28 ? Op::Read : Op::Write;
            // Big-endian LBA from bytes 2..5 and a one-byte count from byte 8; for example, 00 00
            // 12 34 gives LBA 0x1234.
            c.lba = (std::uint32_t{b[2]} << 24) | (b[3] << 16) | (b[4] << 8) | b[5];
            c.count = b[8];
        } else if (b[0] == 0xFF && b[1] == 0x04) {
            switch (b[2]) {
                case 0x88: c.op = Op::Select; break;
                case 0x85: c.op = Op::Reset, c.a = b[3]; break;
                case 0x84: c.op = Op::Start; break;
                case 0x82:
                    // There is no count field, so the count is the data length over 512; a
                    // 32768-byte image logs count 64.
                    if (b[3] == 0x02) c.op = Op::DownloadProgram, c.count = static_cast<std::uint32_t>(len / 512);
                    else c.op = Op::DownloadFirmware, c.a = b[4], c.count = static_cast<std::uint32_t>(len / 512);
                    break;
                case 0x83: c.op = Op::FinishDownload; break;
                case 0x80: c.op = Op::ReadCounter; break;
                case 0x8A: c.op = Op::DriveCurrent, c.a = b[5]; break;
                case 0x00: c.op = Op::Event; break;
                // Vendor transfers always log 64 sectors, whatever the data size.
                case 0x02: c.op = Op::VendorWrite, c.a = b[3], c.b = b[4], c.count = 64; break;
                case 0x03:
                    // Code 0x03 is a vendor read when data comes in, and function 3 otherwise.
                    if (in) c.op = Op::VendorRead, c.a = b[3], c.count = 64;
                    else c.op = Op::Function, c.a = 0x03, c.b = b[3];
                    break;
                case 0x05:
                case 0x06:
                case 0x07:
                    // Only a 512-byte inbound transfer is a data function; any other length stays
                    // Other and fails.
                    if (in && len == 512) c.op = Op::ProgramData, c.a = b[2], c.b = b[3], c.c = b[4];
                    break;
                // Decoding here depends on program_, which Serve() sets on a program download and
                // clears on Reset.
                case 0x01:
                    if (program_ == 2) c.op = Op::ChipMap;  // satatest takes the chip-enable map
                    else c.op = Op::Function, c.a = 0x01, c.b = b[3];
                    break;
                case 0x04:
                    // A 2-byte inbound transfer is a flash step, whose reply holds result and
                    // error; anything else is function 4.
                    if (in && len == 2)
                        c.op = Op::FlashStep, c.a = b[3], c.b = b[4], c.seed = static_cast<std::uint16_t>(b[5] | (b[6] << 8));
                    else c.op = Op::Function, c.a = 0x04, c.b = b[3];
                    break;
                default: break;
            }
        }
        return c;
    }

    // Prepares the register image for the next read-back: the error byte at 3 and the status at
    // 13, where the error case differs from 0x50 only in the low bit.
    void Ata(std::uint8_t error, bool err) {
        ata_.fill(0);
        ata_[3] = error;
        ata_[13] = err ? 0x51 : 0x50;
    }

    // Resets the register image to a plain status first, so a read-back never returns an earlier
    // command's error. Returns false to fail the request; otherwise it fills data in place.
    bool Serve(Command& c, std::span<std::uint8_t> data) {
        ata_.fill(0);
        ata_[13] = 0x50;
        switch (c.op) {
            case Op::Reset: program_ = 0; return true;
            case Op::Start: return true;
            case Op::DownloadProgram:
                last_program = c.data;
                // An image whose byte 68 is 'S' counts as satatest (2), any other as GDP (1); the
                // image is kept even when it is refused.
                program_ = (!c.data.empty() && c.data.size() > 68 && c.data[68] == 'S') ? 2 : 1;
                if (program_error) return Refuse(program_error);
                return true;
            case Op::DownloadFirmware:
                // The block is stored before the refusal check, so firmware_blocks also holds
                // refused units; unit 1, the header, is never refused.
                firmware_blocks[c.a] = c.data;
                if (firmware_error && (firmware_error_at_unit < 0 || firmware_error_at_unit == c.a) && c.a != 1)
                    return Refuse(firmware_error);
                return true;
            case Op::FinishDownload: return true;
            case Op::ReadCounter:
                // SATA returns the counter in the error register; USB puts it at byte 15 of a
                // zeroed reply.
                if (flavor_ == Flavor::Sata) Ata(counter, false);
                else {
                    std::fill(data.begin(), data.end(), 0);
                    data[8] = 0;
                    data[15] = counter;
                }
                return true;
            case Op::DriveCurrent:
            case Op::ChipMap:
            case Op::Function:
            case Op::SetFeatures: return true;
            case Op::Event: {
                // Each poll takes one scripted event; once the queue is empty, every poll gets
                // idle_event.
                std::uint8_t e = idle_event;
                if (!events.empty()) e = events.front(), events.pop_front();
                if (flavor_ == Flavor::Sata) Ata(e, false);
                else {
                    std::fill(data.begin(), data.end(), 0);
                    data[0] = e;
                }
                return true;
            }
            case Op::FlashStep: {
                // A default StepAnswer passes with error 0, so an empty script passes every step;
                // result 0 fails the request outright.
                StepAnswer s;
                if (!flash_steps.empty()) s = flash_steps.front(), flash_steps.pop_front();
                if (s.result == 0) return false;
                if (flavor_ == Flavor::Sata) Ata(s.error, s.result == 2);
                else {
                    // USB reply: byte 0 is 1 on fail and 0 otherwise, and byte 1 is the error.
                    data[0] = s.result == 2 ? 1 : 0;
                    data[1] = s.error;
                }
                return true;
            }
            case Op::ProgramData: {
                std::fill(data.begin(), data.end(), 0);
                // Function 5 returns the flash ID block, and 7 returns the chip ID for channel b
                // and bank c.
                if (c.a == 5) std::copy(flash_id_block.begin(), flash_id_block.end(), data.begin());
                else if (c.a == 7) {
                    if (!chip_id) return false;
                    const auto id = chip_id(c.b, c.c);
                    if (!id) return false;
                    std::copy(id->begin(), id->end(), data.begin());
                } else if (c.a == 0x31 || (c.a == 0x06 && program_ == 1)) {
                    std::copy(first_report.begin(), first_report.end(), data.begin());
                } else {
                    std::copy(second_report.begin(), second_report.end(), data.begin());
                }
                return true;
            }
            case Op::VendorWrite:
                written_vendor = c.data;
                // The vendor area changes only on a USB write, or a SATA write at offset 0, with a
                // full-size payload; every write still lands in written_vendor.
                if (c.lba == 0 || flavor_ == Flavor::Usb) {
                    if (c.data.size() == vendor_area.size()) vendor_area = c.data;
                }
                // Each write also goes to one of two loop-back slots, chosen by whether the offset
                // is at least 0x4000000.
                loop_[c.lba >= 0x4000000 ? 1 : 0] = c.data;
                return true;
            case Op::VendorRead:
                // A read at 0x4020 in either half returns that half's last write; any other offset
                // returns the vendor area from its start.
                if (c.lba == 0x4020 || c.lba == 0x4020 + 0x4000000) {
                    const auto& src = loop_[c.lba >= 0x4000000 ? 1 : 0];
                    std::copy(src.begin(), src.end(), data.begin());
                } else {
                    std::copy(vendor_area.begin(), vendor_area.end(), data.begin());
                }
                return true;
            case Op::Identify:
                std::fill(data.begin(), data.end(), 0);
                // Capacity goes little-endian into bytes 120..123, so only its low 32 bits fit;
                // for example, 62533296 gives B0 2E BA 03.
                for (int i = 0; i < 4; ++i) data[120 + i] = static_cast<std::uint8_t>(capacity >> (8 * i));
                return true;
            case Op::ReadCapacity: {
                // Reports the last LBA big-endian in bytes 0..3 and sets byte 6 to 2, giving a
                // block length of 0x0200.
                const std::uint64_t last = capacity - 1;
                for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(last >> (8 * (3 - i)));
                data[6] = 2;
                return true;
            }
            case Op::Inquiry: std::fill(data.begin(), data.end(), 0); return true;
            case Op::Write:
                // Each sector takes its 512-byte slice of the sent data; writing the same LBA
                // again replaces the stored copy.
                for (std::uint32_t s = 0; s < c.count; ++s)
                    sectors[c.lba + s].assign(c.data.begin() + s * 512, c.data.begin() + (s + 1) * 512);
                return true;
            case Op::Read:
                for (std::uint32_t s = 0; s < c.count; ++s) {
                    auto it = sectors.find(c.lba + s);
                    if (it != sectors.end()) std::copy(it->second.begin(), it->second.end(), data.begin() + s * 512);
                    else std::fill_n(data.begin() + s * 512, 512, 0);
                    // A corrupt LBA has bit 0 of byte 10 flipped on every read, while the stored
                    // copy stays intact.
                    if (corrupt_lbas.count(c.lba + s)) data[s * 512 + 10] ^= 0x01;
                }
                return true;
            case Op::ReadPio:
                std::fill(data.begin(), data.end(), 0);
                // For example, with 2 the first two PIO reads are blank and the third and later
                // ones carry the marker; a negative value never shows it.
                if (marker_after_reads > 0) {
                    --marker_after_reads;
                } else if (marker_after_reads == 0) {
                    data[0] = 0xE5, data[1] = 'V', data[2] = 'T';
                }
                return true;
            case Op::Flush:
            case Op::Select: return true;
            case Op::Other: return false;
        }
        return false;
    }

    // SATA reports a refusal as an error byte with the error status, over a transfer that
    // succeeds.
    bool Refuse(std::uint8_t error) {
        if (flavor_ == Flavor::Sata) {
            Ata(error, true);
            return true;
        }
        return false;  // the USB loader has no error byte: the transfer fails
    }

    Flavor flavor_;
    int program_ = 0;  // 0 none, 1 GDP, 2 satatest
    // The register image returned by the SATA read-back command.
    std::array<std::uint8_t, 14> ata_{};
    // The last vendor write for each half of vendor space, indexed 0 for offsets below 0x4000000
    // and 1 for the rest.
    std::array<std::vector<std::uint8_t>, 2> loop_;
};

// Controller + transport + clock + trace over one fake drive.
struct Bench {
    // Members are built in declaration order, so drive, transport, clock, trace and stop exist
    // before ctl takes them; moving ctl above them would hand it unbuilt members.
    explicit Bench(Flavor flavor) : drive(flavor), transport(drive, flavor), ctl(transport, clock, trace, stop.get_token()) {}
    FakeDrive drive;
    device::Transport transport;
    stampline::test::FakeClock clock;
    CapturingTrace trace;
    StopSource stop;
    device::Controller ctl;
    static constexpr const char* path = "/dev/fake";
};

}  // namespace stampline::steps::test
