/*
 * Implements Controller as a stop-checking front end over a per-flavor CommandEncoding. The
 * constructor takes the strategy for the transport's flavor from MakeEncoding. Each command method
 * checks the stop token and then delegates to that encoding. encoding_detail holds helpers for the
 * encodings: a stop-checking send, a no-data send, a size check and the time-out trace line.
 * ReadCapacityDirect, Inquiry and PrepareBridge bypass the encoding.
 */
#include "device/commands.h"

#include "device/bridge.h"
#include "device/encoding.h"

namespace stampline::device {

namespace encoding_detail {

// The stop is checked again here because a stop can arrive between the Controller's own check and
// a later send. A stopped send returns CMD_FAILED without touching the transport.
int Send(Controller& c, std::string_view path, DataDirection direction, const CommandBlock& cdb,
         std::span<std::uint8_t> data) {
    if (c.stopped()) return CMD_FAILED;
    return c.transport().SendCommand(path, direction, cdb, data);
}

bool SendNoData(Controller& c, std::string_view path, const CommandBlock& cdb) {
    // Only CMD_OK counts as success, and no data span is passed.
    return Send(c, path, DataDirection::Out, cdb) == CMD_OK;
}

// This is true when the buffer holds at least length bytes; a larger buffer passes too.
bool Fits(std::span<std::uint8_t> buffer, std::size_t length) { return buffer.size() >= length; }

void TraceTimeOut(Controller& c) { tracef(c.trace(), "time out\n"); }

}  // namespace encoding_detail

// Any flavor other than Sata gets the USB encoding.
std::unique_ptr<CommandEncoding> MakeEncoding(Flavor flavor) {
    return flavor == Flavor::Sata ? MakeSataEncoding() : MakeUsbEncoding();
}

// encoding_ is declared last, so it is built after transport_ is bound. Its flavor stays fixed for
// the Controller's lifetime.
Controller::Controller(Transport& transport, Clock& clock, Trace& trace, StopToken stop)
    : transport_(transport), clock_(clock), trace_(trace), stop_(std::move(stop)),
      encoding_(MakeEncoding(transport.flavor())) {}

// The destructor is defined here, where CommandEncoding is a complete type, because unique_ptr
// needs the full type to delete it.
Controller::~Controller() = default;

// Each wrapper checks the stop token before delegating, so a stopped controller sends nothing; the
// boolean commands then return false.
bool Controller::ResetController(std::string_view path, std::uint8_t mode) {
    if (stopped()) return false;
    return encoding_->ResetController(*this, path, mode);
}

bool Controller::StartLoadedProgram(std::string_view path) {
    if (stopped()) return false;
    return encoding_->StartLoadedProgram(*this, path);
}

std::uint8_t Controller::DownloadBlock(std::string_view path, DownloadKind kind, std::uint8_t sectors,
                                       std::uint8_t block, std::span<std::uint8_t> data, TransferMode mode) {
    // A stop returns 0xFF, the same value as a failed transfer.
    if (stopped()) return 0xFF;
    return encoding_->DownloadBlock(*this, path, kind, sectors, block, data, mode);
}

bool Controller::FinishDownload(std::string_view path) {
    if (stopped()) return false;
    return encoding_->FinishDownload(*this, path);
}

bool Controller::ReadDownloadCounter(std::string_view path, std::uint8_t& counter) {
    if (stopped()) return false;
    return encoding_->ReadDownloadCounter(*this, path, counter);
}

bool Controller::SetDriveCurrent(std::string_view path, std::uint8_t value) {
    if (stopped()) return false;
    return encoding_->SetDriveCurrent(*this, path, value);
}

bool Controller::SetChipEnableMap(std::string_view path, const ChipEnableMap& map) {
    if (stopped()) return false;
    return encoding_->SetChipEnableMap(*this, path, map);
}

bool Controller::StartProgramFunction(std::string_view path, std::uint8_t function, std::uint8_t option) {
    if (stopped()) return false;
    return encoding_->StartProgramFunction(*this, path, function, option);
}

std::uint8_t Controller::ReadEventCode(std::string_view path) {
    // A stop returns 0xFF, the same value as a failed read.
    if (stopped()) return 0xFF;
    return encoding_->ReadEventCode(*this, path);
}

int Controller::RunFlashTestStep(std::string_view path, std::uint8_t step, std::uint8_t channels,
                                 std::uint8_t banks, std::uint16_t seed, std::uint8_t& error) {
    // A stop reads as FlashStepNoAnswer, not as a failed step, and error is left untouched.
    if (stopped()) return FlashStepNoAnswer;
    return encoding_->RunFlashTestStep(*this, path, step, channels, banks, seed, error);
}

bool Controller::ReadProgramData(std::string_view path, ProgramData block, std::uint8_t p1, std::uint8_t p2,
                                 std::span<std::uint8_t> buffer) {
    if (stopped()) return false;
    return encoding_->ReadProgramData(*this, path, block, p1, p2, buffer);
}

bool Controller::WriteVendorArea(std::string_view path, std::uint32_t lba, std::uint8_t sectors,
                                 std::uint8_t layout, std::span<std::uint8_t> data, std::uint8_t flash_type_code) {
    if (stopped()) return false;
    return encoding_->WriteVendorArea(*this, path, lba, sectors, layout, data, flash_type_code);
}

bool Controller::ReadVendorArea(std::string_view path, std::uint32_t lba, std::uint8_t sectors, std::uint8_t layout,
                                std::span<std::uint8_t> buffer) {
    if (stopped()) return false;
    return encoding_->ReadVendorArea(*this, path, lba, sectors, layout, buffer);
}

bool Controller::ReadFirmwareInfo(std::string_view path, std::span<std::uint8_t> buffer) {
    if (stopped()) return false;
    return encoding_->ReadFirmwareInfo(*this, path, buffer);
}

bool Controller::IdentifyDevice(std::string_view path, std::span<std::uint8_t> buffer) {
    if (stopped()) return false;
    return encoding_->IdentifyDevice(*this, path, buffer);
}

bool Controller::WriteSectors(std::string_view path, std::uint32_t lba, std::uint8_t count,
                              std::span<std::uint8_t> data) {
    if (stopped()) return false;
    return encoding_->WriteSectors(*this, path, lba, count, data);
}

bool Controller::ReadSectors(std::string_view path, std::uint32_t lba, std::uint8_t count,
                             std::span<std::uint8_t> buffer) {
    if (stopped()) return false;
    return encoding_->ReadSectors(*this, path, lba, count, buffer);
}

bool Controller::ReadSectorsPio(std::string_view path, std::uint8_t count, std::uint32_t lba,
                                std::span<std::uint8_t> buffer) {
    if (stopped()) return false;
    return encoding_->ReadSectorsPio(*this, path, count, lba, buffer);
}

bool Controller::SetFeatures(std::string_view path, std::uint8_t feature, std::uint32_t value) {
    if (stopped()) return false;
    return encoding_->SetFeatures(*this, path, feature, value);
}

bool Controller::ReadCapacity(std::string_view path, std::span<std::uint8_t> buffer) {
    if (stopped()) return false;
    return encoding_->ReadCapacity(*this, path, buffer);
}

bool Controller::ReadCapacityDirect(std::string_view path, std::span<std::uint8_t> buffer) {
    if (stopped()) return false;
    // The same PassThroughIn block is used in both flavors, without going through the encoding.
    return device::ReadCapacityDirect(transport_, path, buffer);
}

bool Controller::Inquiry(std::string_view path, std::uint8_t length, std::span<std::uint8_t> buffer,
                         std::uint32_t& transferred) {
    if (stopped()) return false;
    // Without going through the encoding; when stopped, transferred is left as it was.
    return device::Inquiry(transport_, path, length, buffer, transferred);
}

bool Controller::PrepareBridge(std::string_view path, std::uint8_t value) {
    if (stopped()) return false;
    // The block goes through the transport's SendCommand with no data rather than through the
    // encoding, so the same FF 04 32 block is sent in both flavors.
    return encoding_detail::SendNoData(*this, path, CommandBlock{0xFF, 0x04, 0x32, value});
}

bool Controller::FlushCache(std::string_view path) {
    if (stopped()) return false;
    return encoding_->FlushCache(*this, path);
}

}  // namespace stampline::device
