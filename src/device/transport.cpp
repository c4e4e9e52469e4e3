/*
 * Sends command blocks to drives through the platform's SCSI pass-through. It picks a time-out by
 * direction and flavor, widens one-byte transfers to two, and keeps the reason the latest transfer
 * failed under a mutex. SendCommand is the entry point: it rejects an empty path, then calls
 * PassThroughIn or PassThroughOut. Both of those go through transfer, the only caller of the
 * pass-through, which traces the block and records the outcome. CdbTraceFile appends one
 * tab-separated line per sent block to a file opened at construction; it serializes writes and
 * keeps the first error.
 */
#include "device/transport.h"

#include <cerrno>
#include <cstring>

#include <algorithm>

#include "device/cdb_trace.h"

namespace stampline::device {

namespace {
constexpr std::uint32_t SataInTimeoutS = 5;
constexpr std::uint32_t UsbInTimeoutS = 300;
constexpr std::uint32_t OutTimeoutS = 10;
}  // namespace

Transport::Transport(ScsiPassThrough& scsi, Flavor flavor, CdbTraceFile* cdb_trace)
    : scsi_(scsi), flavor_(flavor), cdb_trace_(cdb_trace) {}

// No-data commands go as Out, so they get 10 seconds in both flavors.
std::uint32_t Transport::timeout_s(DataDirection direction) const {
    if (direction == DataDirection::Out) return OutTimeoutS;
    return flavor_ == Flavor::Sata ? SataInTimeoutS : UsbInTimeoutS;
}

// One transfer with the one-byte widening: a 1-byte transfer moves 2 bytes on the wire
// (in: the first byte is handed back, also when the call failed; out: the byte and 0x00).
// The outcome, failed or not, becomes the transport's latest.
PassThroughReply Transport::transfer(std::string_view path, DataDirection direction, const CommandBlock& cdb,
                                     std::span<std::uint8_t> data) {
    // Zero-initialized, so an outbound widened transfer sends the byte followed by 0x00.
    std::array<std::uint8_t, 2> widened{};
    std::span<std::uint8_t> wire = data;
    // Only a size of exactly 1 is widened. Empty data (a no-data command) and longer buffers go to
    // the wire as they are.
    if (data.size() == 1) {
        if (direction == DataDirection::Out) widened[0] = data[0];
        wire = widened;
    }
    PassThroughRequest request;
    request.device_path = path;
    request.cdb = cdb;
    request.direction = direction;
    request.data = wire;
    request.timeout_s = timeout_s(direction);
    const PassThroughReply reply = scsi_.execute(request);
    // This is the wire size, so a widened transfer is traced and reported with length 2.
    const auto length = static_cast<std::uint32_t>(wire.size());
    // When the path could not be opened, the caller's byte keeps its value and no trace line is
    // written.
    if (reply.opened) {
        if (data.size() == 1 && direction == DataDirection::In) data[0] = widened[0];
        if (cdb_trace_ != nullptr) cdb_trace_->record(path, direction, length, cdb);
    }
    if (reply.opened && reply.ok)
        note(std::nullopt);
    else
        note(MakeCommandFailure(reply, cdb, direction, length));
    return reply;
}

void Transport::note(std::optional<CommandFailure> failure) {
    // Guarded so that last_failure can be read from another thread while transfers run.
    std::lock_guard lock(failure_mutex_);
    last_failure_ = std::move(failure);
}

std::optional<CommandFailure> Transport::last_failure() const {
    std::lock_guard lock(failure_mutex_);
    return last_failure_;
}

bool Transport::PassThroughIn(std::string_view device_path, const CommandBlock& cdb, std::span<std::uint8_t> data,
                              std::uint32_t& transferred) {
    const auto reply = transfer(device_path, DataDirection::In, cdb, data);
    if (!reply.opened) return false;
    transferred = reply.transferred;
    return reply.ok;
}

bool Transport::PassThroughOut(std::string_view device_path, const CommandBlock& cdb, std::span<std::uint8_t> data,
                               std::uint32_t& transferred) {
    const auto reply = transfer(device_path, DataDirection::Out, cdb, data);
    if (!reply.opened || !reply.ok) return false;
    transferred = reply.transferred;
    return true;
}

int Transport::SendCommand(std::string_view device_path, DataDirection direction, const CommandBlock& cdb,
                           std::span<std::uint8_t> data) {
    // A path whose first character is NUL counts as empty too. A default, unopened reply is noted,
    // so last_failure reports no device, in line with CMD_NO_DEVICE.
    if (device_path.empty() || device_path.front() == '\0') {
        note(MakeCommandFailure(PassThroughReply{}, cdb, direction, static_cast<std::uint32_t>(data.size())));
        return CMD_NO_DEVICE;
    }
    std::uint32_t transferred = 0;
    const bool ok = direction == DataDirection::In ? PassThroughIn(device_path, cdb, data, transferred)
                                                   : PassThroughOut(device_path, cdb, data, transferred);
    return ok ? CMD_OK : CMD_FAILED;
}

int Transport::ReadAtaStatus(std::string_view device_path, AtaStatusReturn& status) {
    // Cleared first, so bytes the drive does not return read as 0.
    status.fill(0);
    // Opcode A1 is the 12-byte ATA pass-through. The 14-byte status array serves as the data-in
    // buffer.
    const CommandBlock cdb{0xA1, 0x1E};
    return SendCommand(device_path, DataDirection::In, cdb, status);
}

bool Transport::QueryDeviceNumber(std::string_view path, DeviceNumber& number) {
    const auto result = scsi_.device_number(path);
    // On failure, number keeps its previous value.
    if (!result) return false;
    number = *result;
    return true;
}

// --- CdbTraceFile ---------------------------------------------------------------------

// Binary: the lines end in "\n" on every system.
CdbTraceFile::CdbTraceFile(const std::string& file_path) : file_(std::fopen(file_path.c_str(), "ab")) {
    // errno is read right after the failed open, and error() reports it later.
    if (file_ == nullptr) error_ = std::strerror(errno);
}

std::string CdbTraceFile::error() const {
    // Locked because record may set error_ from another thread.
    std::lock_guard lock(mutex_);
    return error_;
}

CdbTraceFile::~CdbTraceFile() {
    if (file_ != nullptr) std::fclose(file_);
}

std::string CdbTraceFile::FormatLine(std::string_view device_path, DataDirection direction, std::uint32_t length,
                                     const CommandBlock& cdb) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(device_path.size() + 64);
    // Tabs and line breaks in the path become '?', so that one command stays one line and its
    // fields stay separable.
    for (char c : device_path) line += (c == '\t' || c == '\n' || c == '\r') ? '?' : c;
    line += direction == DataDirection::In ? "\tin\t" : "\tout\t";
    line += std::to_string(length);
    line += '\t';
    // Each byte becomes two upper-case hex digits separated by spaces: 0x2A gives "2A".
    for (std::size_t i = 0; i < cdb.size(); ++i) {
        if (i > 0) line += ' ';
        line += hex[cdb[i] >> 4];
        line += hex[cdb[i] & 0x0F];
    }
    line += '\n';
    return line;
}

void CdbTraceFile::record(std::string_view device_path, DataDirection direction, std::uint32_t length,
                          const CommandBlock& cdb) {
    if (file_ == nullptr) return;
    // Formatted before locking, so only the write itself is serialized.
    const std::string line = FormatLine(device_path, direction, length, cdb);
    std::lock_guard lock(mutex_);
    // Cleared so that a failure which sets no errno is recorded as EIO.
    errno = 0;
    // Flushed per line, so each line reaches the OS as soon as it is written.
    const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
    // Only the first error is kept; later failures leave it unchanged.
    if (!written && error_.empty()) error_ = std::strerror(errno != 0 ? errno : EIO);
}

}  // namespace stampline::device
