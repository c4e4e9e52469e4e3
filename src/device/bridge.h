#pragma once
// The commands addressed to the chip that presents a drive on USB (the bridge, or in the
// USB flavor the controller's own USB interface), and the identification that turns its
// answers into a BridgeType code: 0 = not one of ours, 1-15 the known bridge types
// (2 is never produced; 7 needs PrepareBridge before the first step).
//
// All of them go through Transport::PassThroughIn directly (data-in).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/transport.h"
#include "platform/trace.h"

namespace stampline::device {

// Port-presence register: bit 2 a device on the first SATA port (bit 0: a packet device),
// bit 6 a device on the second port (bit 4: a packet device).
inline constexpr std::uint16_t BridgePortRegister = 0x720F;

inline constexpr std::size_t InquiryIdentifyLength = 40;
inline constexpr std::size_t BridgeVersionLength = 12;
inline constexpr std::size_t BridgeRevisionLength = 40;
inline constexpr std::size_t IdentifyDataLength = 512;

// INQUIRY (12 00 00 00 len) with a `length`-byte reply; `transferred` is the platform's
// count (also on a failed transfer, untouched when the path cannot be opened).
bool Inquiry(Transport& transport, std::string_view path, std::uint8_t length, std::span<std::uint8_t> buffer,
             std::uint32_t& transferred);
// READ CAPACITY(10) (25) through PassThroughIn: 8 bytes, big-endian last LBA and block length.
bool ReadCapacityDirect(Transport& transport, std::string_view path, std::span<std::uint8_t> buffer);

// DF 10 00 00 02 ... FF: the 16-bit status word, low byte first.
bool ReadBridgeStatusWord(Transport& transport, std::string_view path, std::uint16_t& word);
// DF 10 00 len(16, big-endian) 00 addr(16, big-endian) 00 00 00 FD: reply.size() bytes
// of register space at `address` (reply sizes up to 0xFFFF).
bool ReadBridgeRegister(Transport& transport, std::string_view path, std::uint16_t address,
                        std::span<std::uint8_t> reply);
// E0 F4 E7: 12 bytes: F4 E7 echo, vendor ID and product ID (high byte first), six version bytes.
bool ReadBridgeVersion(Transport& transport, std::string_view path, std::span<std::uint8_t> reply);
// FF 04 30 08 read with length 40; the first 8 bytes are the revision text.
bool ReadBridgeRevision(Transport& transport, std::string_view path, std::span<std::uint8_t> reply);

// The bridge's own FLUSH CACHE to the first SATA port: DF 00 ... A0 E7.
CommandBlock BridgeFlushCacheBlock();

// True when INQUIRY data shows the controller's loader identity at bytes 8-30 (the
// loader and the test programs answer with it).
bool IsControllerLoaderInquiry(std::span<const std::uint8_t> inquiry);

// The BridgeType of the drive at `path`; never fails (0 at worst). A disk is taken for
// one of ours only on a marker of our chips: a bridge or controller code text at INQUIRY
// bytes 36-39, the bridge's status word or version reply, or (USB flavor) a full 40-byte
// INQUIRY carrying the controller's loader identity. Code 15 writes
// "Correct Chip Type --- VTB4170" and "Ver: <version>" lines to `trace`.
std::uint8_t IdentifyBridge(Transport& transport, std::string_view path, Trace& trace);

// ATA identification data of the device(s) behind the bridge into buffer[0..512): the
// first port's device, then the second's (which wins when both are populated). False
// when the register read fails, no port is populated, or the last read failed.
bool IdentifyBehindBridge(Transport& transport, std::string_view path, std::span<std::uint8_t> buffer);

// The version bytes as "%X.%X.%X%X%X%X" (01 02 00 00 00 05 -> "1.2.0005").
std::string FormatBridgeVersion(std::span<const std::uint8_t> six);

}  // namespace stampline::device
