#pragma once
// What the parts of the emulated drive share: the controller's constants and error bytes,
// the test programs' events, and small helpers to answer a pass-through request. Only the
// drive's own files include it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scsi.h"
#include "sim/drive.h"
#include "sim/images.h"

namespace stampline::sim::drive_detail {

inline constexpr std::uint32_t VendorBase = 0x08000000;
inline constexpr std::uint32_t SecondBuffer = 0x4000000;
inline constexpr std::uint32_t MarkerLba = 0x1234FF;
// After a reset or a program start the controller answers nothing for this long (the
// tool waits 1200 ms).
inline constexpr std::chrono::milliseconds SettleTime{1000};

// ATA error bytes the loader answers with.
inline constexpr std::uint8_t ErrSequence = 0x01;
inline constexpr std::uint8_t ErrLength = 0x02;
inline constexpr std::uint8_t ErrHeader = 0x04;
inline constexpr std::uint8_t ErrEndMarker = 0x08;
inline constexpr std::uint8_t ErrChecksum = 0x0C;
inline constexpr std::uint8_t ErrRefused = 0x10;

// Events of the test programs.
inline constexpr std::uint8_t EvWorking = 0x00;
inline constexpr std::uint8_t EvTablePresent = 14, EvTableMissing = 15;
inline constexpr std::uint8_t EvPreFormatPass = 10, EvPreFormatFail = 11;
inline constexpr std::uint8_t EvTransferDone = 16, EvTransferFail = 17;
inline constexpr std::uint8_t EvRebuildOk = 18, EvRebuildIncorrect = 20;

// A block the drive refuses: the request fails with CHECK CONDITION, as a device answers a
// command it does not take (sense ILLEGAL REQUEST, INVALID FIELD IN CDB), or NOT READY
// while the controller restarts.
inline PassThroughReply check_condition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    PassThroughReply reply{true, false, 0};
    reply.scsi_status = 0x02;
    reply.sense_length = 18;
    reply.sense[0] = 0x70;
    reply.sense[2] = key;
    reply.sense[7] = 10;
    reply.sense[12] = asc;
    reply.sense[13] = ascq;
    return reply;
}
inline PassThroughReply failed() { return check_condition(0x05, 0x24, 0x00); }
inline PassThroughReply not_ready() { return check_condition(0x02, 0x04, 0x01); }
inline PassThroughReply done(const PassThroughRequest& r) {
    return {true, true, static_cast<std::uint32_t>(r.data.size())};
}
inline bool no_data(const PassThroughRequest& r) { return r.direction == DataDirection::Out && r.data.empty(); }
inline bool data_in(const PassThroughRequest& r, std::size_t n) {
    return r.direction == DataDirection::In && r.data.size() == n;
}
inline bool data_out(const PassThroughRequest& r, std::size_t n) {
    return r.direction == DataDirection::Out && r.data.size() == n;
}
inline bool zero(std::span<const std::uint8_t> cdb, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < cdb.size(); ++i)
        if (cdb[i] != 0) return false;
    return true;
}

inline void put_ata_string(std::span<std::uint8_t> id, std::size_t at, std::size_t size, std::string_view text) {
    for (std::size_t k = 0; k < size; ++k) id[at + (k ^ 1)] = static_cast<std::uint8_t>(k < text.size() ? text[k] : ' ');
}
inline std::string ata_string(std::span<const std::uint8_t> id, std::size_t at, std::size_t size) {
    std::string s;
    for (std::size_t k = 0; k < size; ++k) s += static_cast<char>(id[at + (k ^ 1)]);
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? std::string{} : s.substr(first, last - first + 1);
}
inline std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    const auto first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string{} : s.substr(first);
}

// The serial number an identity block carries: IDENTIFY words 10-19 of a SATA template,
// the serial-number string descriptor of a USB template.
inline std::string SerialOfBlock(const std::vector<std::uint8_t>& b) {
    if (b.size() < 0xC00) return {};
    if (b[FirmwareKindOffset] == 'S') return ata_string(b, 0x200 + 20, 20);
    std::string s;
    const std::size_t n = std::min<std::size_t>(b[0x29E] >= 2 ? (b[0x29E] - 2) / 2 : 0, 20);
    for (std::size_t k = 0; k < n; ++k) s += static_cast<char>(b[0x2A0 + 2 * k]);
    return trim(s);
}

}  // namespace stampline::sim::drive_detail

namespace stampline::sim {

// A firmware download in progress.
struct Drive::Download {
    std::uint8_t number = 0;
    std::uint8_t images = 1;
    std::uint8_t next_unit = 20;
    std::vector<std::uint8_t> blocks;  // images × 4 × 10240
    bool complete() const { return next_unit == 20 + 20 * images; }
};

}  // namespace stampline::sim
