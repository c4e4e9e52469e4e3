#pragma once
// Why a command to a drive did not complete, as one value: the kind of failure, the
// command block and its data phase, and the SCSI status and sense the device returned.
// The transport makes it from the platform's reply; the port trace, the slot's record,
// the error report and the operator's "drive removed" text are all made from it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/scsi.h"

namespace stampline::device {

using CommandBlock = std::array<std::uint8_t, 12>;

enum class FailureKind : std::uint8_t {
    NoDevice,        // no device path, or the path could not be opened: nothing was sent
    TimeOut,         // the request was sent and the device did not finish it in time
    CheckCondition,  // the request failed and the device answered CHECK CONDITION (sense kept)
    TransportError,  // the request was sent and failed on the way (link, host, device gone)
};

inline constexpr std::uint8_t ScsiStatusCheckCondition = 0x02;

struct CommandFailure {
    FailureKind kind = FailureKind::TransportError;
    CommandBlock cdb{};
    DataDirection direction = DataDirection::Out;
    std::uint32_t length = 0;  // the data phase asked for (0: no data)
    std::uint8_t scsi_status = 0;
    std::uint8_t sense_length = 0;  // bytes of `sense` the device returned
    std::array<std::uint8_t, SenseBufferSize> sense{};

    bool operator==(const CommandFailure&) const = default;
};

// The failure a platform reply stands for; the reply must be one that did not succeed.
CommandFailure MakeCommandFailure(const PassThroughReply& reply, const CommandBlock& cdb, DataDirection direction,
                                  std::uint32_t length);

// "no device", "time-out", "check condition", "transport error".
std::string_view FailureKindText(FailureKind kind);

// The sense key, additional sense code and qualifier of fixed (70h/71h) or descriptor
// (72h/73h) sense data; not valid when the sense is missing, too short or of another format.
struct SenseCode {
    bool valid = false;
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
};
SenseCode DecodeSense(const CommandFailure& failure);

// One line, for example
// "command A1 06 00 10 01 00 00 00 E0 8F 00 00 (out, 0 bytes) failed: no device" or
// "command FF 04 82 01 14 08 00 00 00 00 00 00 (out, 4096 bytes) failed: check condition,
// sense 5/24/00".
std::string DescribeFailure(const CommandFailure& failure);

// True when the drive stopped answering: it is gone (no device), a request never came back
// (time-out) or broke on the way (transport error). A check condition is an answer.
bool DriveStoppedAnswering(const CommandFailure& failure);

}  // namespace stampline::device
