/*
 * Turns a failed pass-through reply into a CommandFailure and renders it as text.
 * MakeCommandFailure copies the block, the data phase, the status and the sense bytes actually
 * returned, then classifies the failure. DecodeSense pulls the key, ASC and ASCQ from that stored
 * sense. DescribeFailure joins the block bytes, the kind and any decoded sense into one line.
 */
#include "device/command_failure.h"

#include <algorithm>
#include <cstdio>

namespace stampline::device {

CommandFailure MakeCommandFailure(const PassThroughReply& reply, const CommandBlock& cdb, DataDirection direction,
                                  std::uint32_t length) {
    CommandFailure failure;
    failure.cdb = cdb;
    failure.direction = direction;
    failure.length = length;
    failure.scsi_status = reply.scsi_status;
    // A reported sense length above the buffer's size is cut to that size, so the copy cannot
    // overrun.
    failure.sense_length = static_cast<std::uint8_t>(std::min<std::size_t>(reply.sense_length, reply.sense.size()));
    std::copy_n(reply.sense.begin(), failure.sense_length, failure.sense.begin());
    // The order sets precedence. An unopened path is NoDevice whatever else the reply says, and a
    // time-out outranks any status. Only after both is status 02 read as CheckCondition.
    if (!reply.opened)
        failure.kind = FailureKind::NoDevice;
    else if (reply.timed_out)
        failure.kind = FailureKind::TimeOut;
    else if (reply.scsi_status == ScsiStatusCheckCondition)
        failure.kind = FailureKind::CheckCondition;
    else
        failure.kind = FailureKind::TransportError;
    return failure;
}

std::string_view FailureKindText(FailureKind kind) {
    switch (kind) {
        case FailureKind::NoDevice: return "no device";
        case FailureKind::TimeOut: return "time-out";
        case FailureKind::CheckCondition: return "check condition";
        case FailureKind::TransportError: return "transport error";
    }
    // This is reached only for a value outside the four enumerators.
    return "transport error";
}

SenseCode DecodeSense(const CommandFailure& failure) {
    const auto n = std::min<std::size_t>(failure.sense_length, failure.sense.size());
    const auto& s = failure.sense;
    if (n < 1) return {};
    // Bit 7 is masked, so a first byte of F0 reads as format 70.
    const std::uint8_t format = s[0] & 0x7F;
    // Fixed format keeps the key in the low nibble of byte 2 and ASC/ASCQ in bytes 12-13, so it
    // needs 14 bytes. Descriptor format uses bytes 1-3 and needs only 4.
    if ((format == 0x70 || format == 0x71) && n >= 14) return {true, static_cast<std::uint8_t>(s[2] & 0x0F), s[12], s[13]};
    if ((format == 0x72 || format == 0x73) && n >= 4) return {true, static_cast<std::uint8_t>(s[1] & 0x0F), s[2], s[3]};
    return {};
}

std::string DescribeFailure(const CommandFailure& failure) {
    std::string text = "command";
    char part[48];
    for (std::uint8_t byte : failure.cdb) {
        std::snprintf(part, sizeof part, " %02X", byte);
        text += part;
    }
    // The 48-byte part holds even the longest form, which has a ten-digit length.
    std::snprintf(part, sizeof part, " (%s, %u bytes) failed: ", failure.direction == DataDirection::In ? "in" : "out",
                  failure.length);
    text += part;
    text += FailureKindText(failure.kind);
    // Sense is appended only when it decodes. The key is one hex digit; ASC and ASCQ are two each.
    if (const SenseCode sense = DecodeSense(failure); sense.valid) {
        std::snprintf(part, sizeof part, ", sense %X/%02X/%02X", sense.key, sense.asc, sense.ascq);
        text += part;
    }
    return text;
}

bool DriveStoppedAnswering(const CommandFailure& failure) { return failure.kind != FailureKind::CheckCondition; }

}  // namespace stampline::device
