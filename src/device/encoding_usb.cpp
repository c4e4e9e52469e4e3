// The USB flavor's encoding: the controller's own vendor blocks (FF 04 sub-code ...) and
// plain SCSI block commands on its USB mass-storage interface; answers come back in
// data-in replies.
#include "device/encoding.h"

namespace stampline::device {

namespace {

using namespace encoding_detail;

// Fixed data phase of both vendor-area transfers. The caller's buffer may be larger, but only its
// first 32768 bytes move.
constexpr std::size_t VendorAreaBytes = 32768;
// Reply sizes of the event, counter and flash-step reads; each of those reads asks for exactly
// this many bytes.
constexpr std::size_t EventReplyBytes = 8;
constexpr std::size_t CounterReplyBytes = 28;
constexpr std::size_t FlashStepReplyBytes = 2;

// The select prefix that goes before a reset and a program start; its outcome is ignored.
const CommandBlock SelectPrefix{0xFF, 0x04, 0x88, 0x00};

// Maps each CommandEncoding call either to a block starting FF 04 with a sub-code in byte 2, or to
// a standard SCSI block, and sends it through Send or SendNoData. Arguments this flavor has no use
// for are ignored.
class UsbEncodingImpl final : public CommandEncoding {
public:
    Flavor flavor() const override { return Flavor::Usb; }

    // The mode byte goes into byte 3 unchanged.
    bool ResetController(Controller& c, std::string_view path, std::uint8_t mode) override {
        return PrefixedThenSettle(c, path, CommandBlock{0xFF, 0x04, 0x85, mode});
    }

    bool StartLoadedProgram(Controller& c, std::string_view path) override {
        return PrefixedThenSettle(c, path, CommandBlock{0xFF, 0x04, 0x84});
    }

    // Returns 0 on success and 0xFF on any failure. When data is too short for the requested
    // sectors, nothing is sent. The transfer mode is not used.
    std::uint8_t DownloadBlock(Controller& c, std::string_view path, DownloadKind kind, std::uint8_t sectors,
                               std::uint8_t block, std::span<std::uint8_t> data, TransferMode) override {
        const std::size_t length = std::size_t{sectors} * SectorSize;
        if (!Fits(data, length)) return 0xFF;
        // A program-image block carries neither the block nor the sector count; only the data
        // length varies. Other kinds carry the block and the count in fours: 8 sectors give byte 5
        // = 2, and 6 sectors give 1 because the division truncates.
        const CommandBlock cdb =
            kind == DownloadKind::ProgramImage
                ? CommandBlock{0xFF, 0x04, 0x82, 0x02, 0x03, 0x00, 0x00}
                : CommandBlock{0xFF, 0x04, 0x82, 0x01, block, static_cast<std::uint8_t>(sectors / 4)};
        if (Send(c, path, DataDirection::Out, cdb, data.first(length)) != CMD_OK) {
            if (!c.stopped()) TraceTimeOut(c);
            return 0xFF;
        }
        return 0;
    }

    bool FinishDownload(Controller& c, std::string_view path) override {
        return SendNoData(c, path, CommandBlock{0xFF, 0x04, 0x83});
    }

    // The counter is reply byte 15 + 9 x (reply byte 8). The reply carries such a byte
    // only for byte 8 = 0 or 1; any other value is an answer this command does not
    // understand, and it fails like an unanswered read (the counter is left alone).
    bool ReadDownloadCounter(Controller& c, std::string_view path, std::uint8_t& counter) override {
        // Zero-filled, so bytes the drive does not fill read as 0. With byte 8 = 0 the counter is
        // byte 15; with 1 it is byte 24. Both lie inside the 28 bytes.
        std::array<std::uint8_t, CounterReplyBytes> reply{};
        if (Send(c, path, DataDirection::In, CommandBlock{0xFF, 0x04, 0x80}, reply) != CMD_OK) return false;
        if (reply[8] > 1) return false;
        counter = reply[15 + 9 * std::size_t{reply[8]}];
        return true;
    }

    bool SetDriveCurrent(Controller& c, std::string_view path, std::uint8_t value) override {
        // Bytes 3 and 4 are fixed at 1F 73; only byte 5 varies.
        return SendNoData(c, path, CommandBlock{0xFF, 0x04, 0x8A, 0x1F, 0x73, value});
    }

    // The map's entries 0 to 7 go in bytes 3 to 10, in order.
    bool SetChipEnableMap(Controller& c, std::string_view path, const ChipEnableMap& map) override {
        return SendNoData(c, path,
                          CommandBlock{0xFF, 0x04, 0x01, map[0], map[1], map[2], map[3], map[4], map[5], map[6],
                                       map[7]});
    }

    bool StartProgramFunction(Controller& c, std::string_view path, std::uint8_t function,
                              std::uint8_t option) override {
        // The caller picks the sub-code itself, so this can send any FF 04 function with one
        // option byte.
        return SendNoData(c, path, CommandBlock{0xFF, 0x04, function, option});
    }

    std::uint8_t ReadEventCode(Controller& c, std::string_view path) override {
        std::array<std::uint8_t, EventReplyBytes> reply{};
        // Returns 0xFF when there is no answer; otherwise only byte 0 of the 8-byte reply is used.
        if (Send(c, path, DataDirection::In, CommandBlock{0xFF, 0x04, 0x00}, reply) != CMD_OK) return 0xFF;
        return reply[0];
    }

    int RunFlashTestStep(Controller& c, std::string_view path, std::uint8_t step, std::uint8_t channels,
                         std::uint8_t banks, std::uint16_t seed, std::uint8_t& error) override {
        std::array<std::uint8_t, FlashStepReplyBytes> reply{};
        // Byte 4 packs channels into the high nibble and banks into the low one: 2 channels and 3
        // banks give 0x23. The seed goes low byte first, so 0x1234 is sent as 34 12.
        const CommandBlock cdb{0xFF,
                               0x04,
                               0x04,
                               step,
                               static_cast<std::uint8_t>(channels * 16 + banks),
                               static_cast<std::uint8_t>(seed),
                               static_cast<std::uint8_t>(seed >> 8)};
        if (Send(c, path, DataDirection::In, cdb, reply) != CMD_OK) {
            if (!c.stopped()) TraceTimeOut(c);
            return FlashStepNoAnswer;
        }
        // Any first byte other than 1 counts as passed. error is written only for a failed step
        // and otherwise keeps its value.
        if (reply[0] != 1) return FlashStepPassed;
        error = reply[1];
        return FlashStepFailed;
    }

    bool ReadProgramData(Controller& c, std::string_view path, ProgramData block, std::uint8_t p1,
                         std::uint8_t p2, std::span<std::uint8_t> buffer) override {
        // The reply is always one sector. p1 and p2 go into bytes 3 and 4 unchanged.
        if (!Fits(buffer, SectorSize)) return false;
        std::uint8_t function = 0;
        switch (block) {
            case ProgramData::FlashIdentification: function = 0x05; break;
            case ProgramData::ChipIdentification: function = 0x07; break;
            // Both error reports use sub-code 06, so the blocks sent for them differ only in p1
            // and p2 as the caller sets them.
            case ProgramData::FirstErrorReport: function = 0x06; break;
            case ProgramData::SecondErrorReport: function = 0x06; break;
        }
        return Send(c, path, DataDirection::In, CommandBlock{0xFF, 0x04, function, p1, p2},
                    buffer.first(SectorSize)) == CMD_OK;
    }

    // The address and one byte parameter are unused here. layout goes in byte 3 and a selector in
    // byte 4.
    bool WriteVendorArea(Controller& c, std::string_view path, std::uint32_t, std::uint8_t, std::uint8_t layout,
                         std::span<std::uint8_t> data, std::uint8_t flash_type_code) override {
        if (!Fits(data, VendorAreaBytes)) return false;
        // Byte 4 is 0x80 when any of bits 3 to 5 of the flash type code is set, and 0x40
        // otherwise: 0x08 gives 0x80, 0x07 gives 0x40.
        const std::uint8_t x = (flash_type_code & 0x38) != 0 ? 0x80 : 0x40;
        return Send(c, path, DataDirection::Out, CommandBlock{0xFF, 0x04, 0x02, layout, x},
                    data.first(VendorAreaBytes)) == CMD_OK;
    }

    // Mirrors the write, with sub-code 03 and no selector byte.
    bool ReadVendorArea(Controller& c, std::string_view path, std::uint32_t, std::uint8_t, std::uint8_t layout,
                        std::span<std::uint8_t> buffer) override {
        if (!Fits(buffer, VendorAreaBytes)) return false;
        return Send(c, path, DataDirection::In, CommandBlock{0xFF, 0x04, 0x03, layout},
                    buffer.first(VendorAreaBytes)) == CMD_OK;
    }

    // Sub-code C0; one sector lands at the front of the buffer.
    bool ReadFirmwareInfo(Controller& c, std::string_view path, std::span<std::uint8_t> buffer) override {
        if (!Fits(buffer, SectorSize)) return false;
        return Send(c, path, DataDirection::In, CommandBlock{0xFF, 0x04, 0xC0}, buffer.first(SectorSize)) == CMD_OK;
    }

    // Not part of this flavor (it uses Inquiry and ReadCapacity instead): nothing is sent.
    bool IdentifyDevice(Controller&, std::string_view, std::span<std::uint8_t>) override { return false; }

    bool WriteSectors(Controller& c, std::string_view path, std::uint32_t lba, std::uint8_t count,
                      std::span<std::uint8_t> data) override {
        const std::size_t length = std::size_t{count} * SectorSize;
        if (!Fits(data, length)) return false;
        // count is one byte, so a call moves at most 255 sectors. That same byte is the transfer
        // length in the block.
        return Send(c, path, DataDirection::Out, Block10(0x2A, lba, count), data.first(length)) == CMD_OK;
    }

    bool ReadSectors(Controller& c, std::string_view path, std::uint32_t lba, std::uint8_t count,
                     std::span<std::uint8_t> buffer) override {
        const std::size_t length = std::size_t{count} * SectorSize;
        if (!Fits(buffer, length)) return false;
        return Send(c, path, DataDirection::In, Block10(0x28, lba, count), buffer.first(length)) == CMD_OK;
    }

    // Reports failure without sending anything, as do SetFeatures and FlushCache below.
    bool ReadSectorsPio(Controller&, std::string_view, std::uint8_t, std::uint32_t,
                        std::span<std::uint8_t>) override {
        return false;
    }
    bool SetFeatures(Controller&, std::string_view, std::uint8_t, std::uint32_t) override { return false; }

    bool ReadCapacity(Controller& c, std::string_view path, std::span<std::uint8_t> buffer) override {
        // READ CAPACITY(10): per the SCSI standard, the 8-byte reply holds the last block address
        // and the block length, both big-endian.
        if (!Fits(buffer, 8)) return false;
        return Send(c, path, DataDirection::In, CommandBlock{0x25}, buffer.first(8)) == CMD_OK;
    }

    bool FlushCache(Controller&, std::string_view) override { return false; }

private:
    // Both sends and the wait always run. The prefix result is dropped, and the wait happens even
    // after a failed command, so the result is true only when the command and the wait both
    // succeed.
    static bool PrefixedThenSettle(Controller& c, std::string_view path, const CommandBlock& cdb) {
        SendNoData(c, path, SelectPrefix);
        const bool ok = SendNoData(c, path, cdb);
        const bool waited = c.wait(SettleAfterReset);
        return ok && waited;
    }

    // READ(10) / WRITE(10): big-endian LBA in bytes 2-5, the count in byte 8.
    static CommandBlock Block10(std::uint8_t opcode, std::uint32_t lba, std::uint8_t count) {
        // For LBA 0x00012345 and 8 sectors with opcode 2A, the block reads 2A 00 00 01 23 45 00 00
        // 08.
        return CommandBlock{opcode,
                            0x00,
                            static_cast<std::uint8_t>(lba >> 24),
                            static_cast<std::uint8_t>(lba >> 16),
                            static_cast<std::uint8_t>(lba >> 8),
                            static_cast<std::uint8_t>(lba),
                            0x00,
                            0x00,
                            count};
    }
};

}  // namespace

// Each call makes a new, separate encoding object.
std::unique_ptr<CommandEncoding> MakeUsbEncoding() { return std::make_unique<UsbEncodingImpl>(); }

}  // namespace stampline::device
