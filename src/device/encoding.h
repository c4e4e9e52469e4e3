#pragma once
// The per-flavor command encoding behind Controller: the SATA encoding wraps controller
// commands in SAT ATA PASS-THROUGH (12) blocks sent through the bridge and reads the ATA
// registers back; the USB encoding sends the controller's FF 04 vendor blocks and plain
// SCSI commands and reads answers from data-in replies. Callers use Controller; the
// encodings are public so that tests and tools can name them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "device/commands.h"

namespace stampline::device {

class CommandEncoding {
public:
    virtual ~CommandEncoding() = default;
    virtual Flavor flavor() const = 0;

    virtual bool ResetController(Controller& c, std::string_view path, std::uint8_t mode) = 0;
    virtual bool StartLoadedProgram(Controller& c, std::string_view path) = 0;
    virtual std::uint8_t DownloadBlock(Controller& c, std::string_view path, DownloadKind kind, std::uint8_t sectors,
                                       std::uint8_t block, std::span<std::uint8_t> data, TransferMode mode) = 0;
    virtual bool FinishDownload(Controller& c, std::string_view path) = 0;
    virtual bool ReadDownloadCounter(Controller& c, std::string_view path, std::uint8_t& counter) = 0;
    virtual bool SetDriveCurrent(Controller& c, std::string_view path, std::uint8_t value) = 0;

    virtual bool SetChipEnableMap(Controller& c, std::string_view path, const ChipEnableMap& map) = 0;
    virtual bool StartProgramFunction(Controller& c, std::string_view path, std::uint8_t function,
                                      std::uint8_t option) = 0;
    virtual std::uint8_t ReadEventCode(Controller& c, std::string_view path) = 0;
    virtual int RunFlashTestStep(Controller& c, std::string_view path, std::uint8_t step, std::uint8_t channels,
                                 std::uint8_t banks, std::uint16_t seed, std::uint8_t& error) = 0;
    virtual bool ReadProgramData(Controller& c, std::string_view path, ProgramData block, std::uint8_t p1,
                                 std::uint8_t p2, std::span<std::uint8_t> buffer) = 0;
    virtual bool WriteVendorArea(Controller& c, std::string_view path, std::uint32_t lba, std::uint8_t sectors,
                                 std::uint8_t layout, std::span<std::uint8_t> data,
                                 std::uint8_t flash_type_code) = 0;
    virtual bool ReadVendorArea(Controller& c, std::string_view path, std::uint32_t lba, std::uint8_t sectors,
                                std::uint8_t layout, std::span<std::uint8_t> buffer) = 0;

    virtual bool ReadFirmwareInfo(Controller& c, std::string_view path, std::span<std::uint8_t> buffer) = 0;
    virtual bool IdentifyDevice(Controller& c, std::string_view path, std::span<std::uint8_t> buffer) = 0;
    virtual bool WriteSectors(Controller& c, std::string_view path, std::uint32_t lba, std::uint8_t count,
                              std::span<std::uint8_t> data) = 0;
    virtual bool ReadSectors(Controller& c, std::string_view path, std::uint32_t lba, std::uint8_t count,
                             std::span<std::uint8_t> buffer) = 0;
    virtual bool ReadSectorsPio(Controller& c, std::string_view path, std::uint8_t count, std::uint32_t lba,
                                std::span<std::uint8_t> buffer) = 0;
    virtual bool SetFeatures(Controller& c, std::string_view path, std::uint8_t feature, std::uint32_t value) = 0;
    virtual bool ReadCapacity(Controller& c, std::string_view path, std::span<std::uint8_t> buffer) = 0;
    virtual bool FlushCache(Controller& c, std::string_view path) = 0;
};

std::unique_ptr<CommandEncoding> MakeSataEncoding();
std::unique_ptr<CommandEncoding> MakeUsbEncoding();
std::unique_ptr<CommandEncoding> MakeEncoding(Flavor flavor);

// Shared pieces of both encodings.
namespace encoding_detail {

inline constexpr std::size_t SectorSize = 512;
inline constexpr auto SettleAfterReset = std::chrono::milliseconds(1200);

// SendCommand through the controller's transport; CMD_FAILED without sending once the
// controller has been stopped.
int Send(Controller& c, std::string_view path, DataDirection direction, const CommandBlock& cdb,
         std::span<std::uint8_t> data = {});
// Sends a no-data block; true when it completed.
bool SendNoData(Controller& c, std::string_view path, const CommandBlock& cdb);
// False when the caller's buffer is shorter than the transfer a command needs; such a
// command is not sent, since the device would write or read past the buffer.
bool Fits(std::span<std::uint8_t> buffer, std::size_t length);
// "time out" and a line break on the controller's trace.
void TraceTimeOut(Controller& c);

}  // namespace encoding_detail

}  // namespace stampline::device
