// The SATA flavor's encoding: ATA commands in SAT ATA PASS-THROUGH (12) blocks
// (A1, protocol x 2, transfer flags, features, count, LBA low/mid/high, device, command),
// sent through the bridge; answers in the ATA error register, read back with a second
// pass-through (ReadAtaStatus).
#include "device/bridge.h"
#include "device/encoding.h"

namespace stampline::device {

namespace {

using namespace encoding_detail;

// Byte 1 (protocol x 2) and byte 2 (transfer flags) of the forms in use.
struct AtaProtocol {
    // Already doubled, as the opening comment says: 0x08 is protocol 4 and 0x06 is protocol 3.
    std::uint8_t protocol;
    std::uint8_t flags;
};
constexpr AtaProtocol NonData{0x06, 0x00};
constexpr AtaProtocol PioIn{0x08, 0x0B};
constexpr AtaProtocol PioOut{0x0A, 0x03};
constexpr AtaProtocol UdmaIn{0x14, 0x0B};
constexpr AtaProtocol UdmaOut{0x16, 0x03};

// Default device byte; Lba28 ORs LBA bits 24-27 into its low nibble.
constexpr std::uint8_t DeviceLba = 0xE0;
// Largest LBA that a 28-bit task file holds, and the bound checked before VendorAreaBase is added.
constexpr std::uint32_t MaxLba28 = 0x0FFFFFFF;

constexpr std::uint8_t CmdVendor8F = 0x8F;
constexpr std::uint8_t CmdLoader92 = 0x92;

struct TaskFile {
    std::uint8_t features = 0;
    std::uint8_t count = 0;
    std::uint8_t lba_low = 0;
    std::uint8_t lba_mid = 0;
    std::uint8_t lba_high = 0;
    std::uint8_t device = DeviceLba;
    std::uint8_t command = 0;
};

// Lays the task file into the 12-byte pass-through block in the byte order given above; the last
// two bytes stay zero.
CommandBlock Ata(AtaProtocol p, const TaskFile& t) {
    return CommandBlock{0xA1,      p.protocol, p.flags,    t.features, t.count, t.lba_low,
                        t.lba_mid, t.lba_high, t.device,   t.command,  0x00,    0x00};
}

// A 28-bit LBA in the task file: low, mid, high and bits 24-27 in the device byte.
TaskFile Lba28(std::uint8_t command, std::uint8_t features, std::uint8_t count, std::uint32_t lba) {
    // For lba 0x01234567 this gives low 0x67, mid 0x45, high 0x23 and device 0xE1. Bits above 27
    // are lost, which is why callers bound the LBA first.
    TaskFile t;
    t.features = features;
    t.count = count;
    t.lba_low = static_cast<std::uint8_t>(lba);
    t.lba_mid = static_cast<std::uint8_t>(lba >> 8);
    t.lba_high = static_cast<std::uint8_t>(lba >> 16);
    t.device = static_cast<std::uint8_t>(DeviceLba | ((lba >> 24) & 0x0F));
    t.command = command;
    return t;
}

// A sector transfer the task file can carry: the LBA fits 28 bits (a larger one would
// wrap to a different sector), the count is not 0 (ATA reads 0 as 256 sectors while no
// data would move), and the caller's buffer holds the sectors.
bool SectorTransferFits(std::uint32_t lba, std::uint8_t count, std::span<std::uint8_t> data) {
    // Eight sectors need at least 4096 bytes; count is widened before the multiply.
    return lba <= MaxLba28 && count != 0 && Fits(data, std::size_t{count} * SectorSize);
}

int ReadStatus(Controller& c, std::string_view path, AtaStatusReturn& status) {
    // Zeroed even when the controller is stopped, so callers that ignore the result read a zero
    // error byte.
    status.fill(0);
    if (c.stopped()) return CMD_FAILED;
    return c.transport().ReadAtaStatus(path, status);
}

// Failure is bit 0 of byte 13; byte 3 then holds the code that callers return.
bool StatusErr(const AtaStatusReturn& status) { return (status[13] & 0x01) != 0; }

class SataEncodingImpl final : public CommandEncoding {
public:
    Flavor flavor() const override { return Flavor::Sata; }

    // ok is taken before the wait, so the settle delay is spent even after a failed send. The
    // result is true only when both the send and the wait succeed.
    bool ResetController(Controller& c, std::string_view path, std::uint8_t mode) override {
        TaskFile t;
        t.features = mode;
        t.command = 0xC1;
        const bool ok = SendNoData(c, path, Ata(NonData, t));
        const bool waited = c.wait(SettleAfterReset);
        return ok && waited;
    }

    // Same send-then-settle order as ResetController.
    bool StartLoadedProgram(Controller& c, std::string_view path) override {
        TaskFile t;
        t.command = 0xC2;
        const bool ok = SendNoData(c, path, Ata(NonData, t));
        const bool waited = c.wait(SettleAfterReset);
        return ok && waited;
    }

    std::uint8_t DownloadBlock(Controller& c, std::string_view path, DownloadKind kind, std::uint8_t sectors,
                               std::uint8_t block, std::span<std::uint8_t> data, TransferMode mode) override {
        const std::size_t length = std::size_t{sectors} * SectorSize;
        // 0xFF means no device answer: bad arguments or a failed send.
        if (sectors == 0 || !Fits(data, length)) return 0xFF;
        const bool udma = mode == TransferMode::Udma;
        TaskFile t;
        // The feature value picks both the mode and the content: 0x01 or 0x02 under UDMA, 0x07 or
        // 0x08 under PIO, for the program image or the other kind.
        if (udma)
            t.features = kind == DownloadKind::ProgramImage ? 0x01 : 0x02;
        else
            t.features = kind == DownloadKind::ProgramImage ? 0x07 : 0x08;
        t.count = sectors;
        // lba_low carries the block index and lba_mid a quarter of the sector count: 128 sectors
        // give 32, and any remainder is dropped.
        t.lba_low = block;
        t.lba_mid = static_cast<std::uint8_t>(sectors / 4);
        t.command = CmdLoader92;
        if (Send(c, path, DataDirection::Out, Ata(udma ? UdmaOut : PioOut, t), data.first(length)) != CMD_OK) {
            // A stop is not traced as a timeout.
            if (!c.stopped()) TraceTimeOut(c);
            return 0xFF;
        }
        AtaStatusReturn status;
        ReadStatus(c, path, status);  // a failed read-back leaves a clean status
        // Returns the error byte only when the error bit is set, and 0 otherwise.
        return StatusErr(status) ? status[3] : 0;
    }

    bool FinishDownload(Controller& c, std::string_view path) override {
        TaskFile t;
        t.features = 0xFF;
        // This command and the counter read clear the device byte instead of keeping DeviceLba.
        t.device = 0x00;
        t.command = CmdLoader92;
        return SendNoData(c, path, Ata(NonData, t));
    }

    bool ReadDownloadCounter(Controller& c, std::string_view path, std::uint8_t& counter) override {
        TaskFile t;
        t.features = 0x11;
        t.device = 0x00;
        t.command = CmdLoader92;
        if (!SendNoData(c, path, Ata(NonData, t))) return false;
        AtaStatusReturn status;
        if (ReadStatus(c, path, status) != CMD_OK) return false;
        // The counter comes from byte 3 whatever the error bit says.
        counter = status[3];
        return true;
    }

    bool SetDriveCurrent(Controller& c, std::string_view path, std::uint8_t value) override {
        TaskFile t;
        t.features = 0x21;
        t.count = value;
        t.command = CmdLoader92;
        return SendNoData(c, path, Ata(NonData, t));
    }

    bool SetChipEnableMap(Controller& c, std::string_view path, const ChipEnableMap& map) override {
        bool ok = true;
        // Two commands: map bytes 0-3 go with feature 0x11, bytes 4-7 with feature 0x12.
        for (std::size_t half = 0; half < 2; ++half) {
            const std::size_t at = half * 4;
            TaskFile t;
            t.features = static_cast<std::uint8_t>(0x11 + half);
            t.count = map[at];
            t.lba_low = map[at + 1];
            t.lba_mid = map[at + 2];
            t.lba_high = map[at + 3];
            t.command = CmdVendor8F;
            // Send comes first so the second half is still sent after the first one fails; the
            // result is false if either failed.
            ok = SendNoData(c, path, Ata(NonData, t)) && ok;
        }
        return ok;
    }

    bool StartProgramFunction(Controller& c, std::string_view path, std::uint8_t function,
                              std::uint8_t option) override {
        TaskFile t;
        t.features = function;
        t.count = option;
        t.command = CmdVendor8F;
        return SendNoData(c, path, Ata(NonData, t));
    }

    std::uint8_t ReadEventCode(Controller& c, std::string_view path) override {
        TaskFile t;
        t.features = 0x30;
        t.command = CmdVendor8F;
        if (!SendNoData(c, path, Ata(NonData, t))) return 0xFF;
        AtaStatusReturn status;
        if (ReadStatus(c, path, status) != CMD_OK) return 0xFF;
        return status[3];
    }

    int RunFlashTestStep(Controller& c, std::string_view path, std::uint8_t step, std::uint8_t channels,
                         std::uint8_t banks, std::uint16_t seed, std::uint8_t& error) override {
        TaskFile t;
        t.features = 0x10;
        t.count = step;
        t.lba_low = static_cast<std::uint8_t>(seed);
        t.lba_mid = static_cast<std::uint8_t>(seed >> 8);
        // Channels go in the high nibble and banks in the low one: 2 channels and 3 banks give
        // 0x23.
        t.lba_high = static_cast<std::uint8_t>(channels * 16 + banks);
        t.command = CmdVendor8F;
        if (!SendNoData(c, path, Ata(NonData, t))) {
            if (!c.stopped()) TraceTimeOut(c);
            return FlashStepNoAnswer;
        }
        // The device gets 500 ms before its status is read; a wait that does not complete counts
        // as no answer.
        if (!c.wait(std::chrono::milliseconds(500))) return FlashStepNoAnswer;
        AtaStatusReturn status;
        ReadStatus(c, path, status);  // a failed read-back leaves a clean status: passed
        if (!StatusErr(status)) return FlashStepPassed;
        // error is written only on failure and keeps the caller's value otherwise.
        error = status[3];
        return FlashStepFailed;
    }

    bool ReadProgramData(Controller& c, std::string_view path, ProgramData block, std::uint8_t p1,
                         std::uint8_t p2, std::span<std::uint8_t> buffer) override {
        if (!Fits(buffer, SectorSize)) return false;
        TaskFile t;
        switch (block) {
            // Each block has its own feature value; p1 and p2 travel in lba_low and lba_mid.
            case ProgramData::FlashIdentification: t.features = 0x05; break;
            case ProgramData::ChipIdentification: t.features = 0x06; break;
            case ProgramData::FirstErrorReport: t.features = 0x31; break;
            case ProgramData::SecondErrorReport: t.features = 0x32; break;
        }
        t.count = 0x01;
        t.lba_low = p1;
        t.lba_mid = p2;
        t.command = CmdVendor8F;
        return Send(c, path, DataDirection::In, Ata(PioIn, t), buffer.first(SectorSize)) == CMD_OK;
    }

    bool WriteVendorArea(Controller& c, std::string_view path, std::uint32_t lba, std::uint8_t sectors,
                         std::uint8_t layout, std::span<std::uint8_t> data, std::uint8_t) override {
        // The bound is tested before VendorAreaBase is added, so the sum can neither wrap nor
        // leave 28 bits; lba 0 addresses VendorAreaBase itself.
        if (lba > MaxLba28 - VendorAreaBase || !SectorTransferFits(lba, sectors, data)) return false;
        const auto t = Lba28(0xCA, layout, sectors, lba + VendorAreaBase);
        return Send(c, path, DataDirection::Out, Ata(UdmaOut, t), data.first(std::size_t{sectors} * SectorSize)) ==
               CMD_OK;
    }

    bool ReadVendorArea(Controller& c, std::string_view path, std::uint32_t lba, std::uint8_t sectors,
                        std::uint8_t layout, std::span<std::uint8_t> buffer) override {
        if (lba > MaxLba28 - VendorAreaBase || !SectorTransferFits(lba, sectors, buffer)) return false;
        const auto t = Lba28(0xC8, layout, sectors, lba + VendorAreaBase);
        return Send(c, path, DataDirection::In, Ata(UdmaIn, t), buffer.first(std::size_t{sectors} * SectorSize)) ==
               CMD_OK;
    }

    bool ReadFirmwareInfo(Controller& c, std::string_view path, std::span<std::uint8_t> buffer) override {
        return ReadOneSector(c, path, 0xC0, buffer);
    }

    bool IdentifyDevice(Controller& c, std::string_view path, std::span<std::uint8_t> buffer) override {
        return ReadOneSector(c, path, 0xEC, buffer);
    }

    bool WriteSectors(Controller& c, std::string_view path, std::uint32_t lba, std::uint8_t count,
                      std::span<std::uint8_t> data) override {
        if (!SectorTransferFits(lba, count, data)) return false;
        return Send(c, path, DataDirection::Out, Ata(UdmaOut, Lba28(0xCA, 0, count, lba)),
                    data.first(std::size_t{count} * SectorSize)) == CMD_OK;
    }

    bool ReadSectors(Controller& c, std::string_view path, std::uint32_t lba, std::uint8_t count,
                     std::span<std::uint8_t> buffer) override {
        if (!SectorTransferFits(lba, count, buffer)) return false;
        return Send(c, path, DataDirection::In, Ata(UdmaIn, Lba28(0xC8, 0, count, lba)),
                    buffer.first(std::size_t{count} * SectorSize)) == CMD_OK;
    }

    bool ReadSectorsPio(Controller& c, std::string_view path, std::uint8_t count, std::uint32_t lba,
                        std::span<std::uint8_t> buffer) override {
        if (!SectorTransferFits(lba, count, buffer)) return false;
        return Send(c, path, DataDirection::In, Ata(PioIn, Lba28(0x20, 0, count, lba)),
                    buffer.first(std::size_t{count} * SectorSize)) == CMD_OK;
    }

    bool SetFeatures(Controller& c, std::string_view path, std::uint8_t feature, std::uint32_t value) override {
        TaskFile t;
        t.features = feature;
        // Spread low byte first: 0x11223344 puts 0x44 in count, 0x33 in lba_low, 0x22 in lba_mid
        // and 0x11 in lba_high.
        t.count = static_cast<std::uint8_t>(value);
        t.lba_low = static_cast<std::uint8_t>(value >> 8);
        t.lba_mid = static_cast<std::uint8_t>(value >> 16);
        t.lba_high = static_cast<std::uint8_t>(value >> 24);
        t.command = 0xEF;
        return SendNoData(c, path, Ata(NonData, t));
    }

    // The SATA flavor takes the capacity from identification data.
    bool ReadCapacity(Controller&, std::string_view, std::span<std::uint8_t>) override { return false; }

    bool FlushCache(Controller& c, std::string_view path) override {
        // Tested here because this call goes around Send, which makes the same stop check.
        if (c.stopped()) return false;
        std::uint32_t transferred = 0;
        // The bridge's own flush block, sent out with no data.
        return c.transport().PassThroughOut(path, BridgeFlushCacheBlock(), {}, transferred);
    }

private:
    static bool ReadOneSector(Controller& c, std::string_view path, std::uint8_t command,
                              std::span<std::uint8_t> buffer) {
        // One 512-byte PIO read with count 1 and an all-zero LBA, shared by the
        // firmware-information and identify commands.
        if (!Fits(buffer, SectorSize)) return false;
        TaskFile t;
        t.count = 0x01;
        t.command = command;
        return Send(c, path, DataDirection::In, Ata(PioIn, t), buffer.first(SectorSize)) == CMD_OK;
    }
};

}  // namespace

std::unique_ptr<CommandEncoding> MakeSataEncoding() { return std::make_unique<SataEncodingImpl>(); }

}  // namespace stampline::device
