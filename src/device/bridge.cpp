/*
 * Builds the bridge's vendor command blocks and works out which bridge type a drive sits behind.
 * Each read except Inquiry goes through ReadIn, which drops the transferred count. IdentifyBridge
 * weighs evidence in a fixed order: code texts in the INQUIRY reply, then the USB-flavor texts and
 * loader identity, then the status word and version reply. Last, and only for code 4, a revision
 * read may refine the result. IdentifyBehindBridge reads the port-presence register first and
 * sends IDENTIFY only to ports it marks as populated.
 */
#include "device/bridge.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace stampline::device {

namespace {

// The DF blocks here carry a direction in byte 1, a big-endian transfer length in bytes 3-4, the
// target device in byte 10 and the function or ATA command in byte 11.
constexpr std::uint8_t BridgeAtaOpcode = 0xDF;
constexpr std::uint8_t BridgeDataIn = 0x10;
constexpr std::uint8_t BridgeFnRegisterRead = 0xFD;
constexpr std::uint8_t BridgeFnStatusWord = 0xFF;
constexpr std::uint8_t FirstPortDevice = 0xA0;
constexpr std::uint8_t SecondPortDevice = 0xB0;
constexpr std::uint8_t AtaIdentifyDevice = 0xEC;
constexpr std::uint8_t AtaIdentifyPacketDevice = 0xA1;

// Callers learn only whether PassThroughIn succeeded, not how many bytes came back.
bool ReadIn(Transport& transport, std::string_view path, const CommandBlock& cdb, std::span<std::uint8_t> reply) {
    std::uint32_t transferred = 0;
    return transport.PassThroughIn(path, cdb, reply, transferred);
}

struct CodeText {
    const char* text;
    std::uint8_t code;
};

// The bridge code texts at INQUIRY bytes 36-39, in the order they are compared.
constexpr std::array<CodeText, 5> CommonCodes{{
    {"q4m2", 1},
    {"q4m3", 9},
    {"q4m4", 4},
    {"q4m1", 7},
    {"q4m5", 8},
}};
// The controller's own USB interface (USB flavor only).
constexpr std::array<CodeText, 2> UsbCodes{{{"q4m6", 10}, {"R9VX", 10}}};

// These six-character texts are compared against the start of the 8-byte revision text, and only
// when the code is 4.
constexpr std::array<CodeText, 3> RevisionCodes{{{"q4m2C1", 3}, {"q4m4C0", 5}, {"q4m4C3", 6}}};

// INQUIRY bytes 8-30 of the controller while its loader or a test program answers.
constexpr const char* ControllerLoaderIdentity = "Vantrel Flash CR Loader";

// The bounds test is written so that at + n cannot wrap. With 40 bytes, at 36 and a 4-byte text, 4
// <= 40 - 36 passes; at 38 the test fails instead of reading past the end. Only strlen bytes are
// compared, never a terminator.
bool TextAt(std::span<const std::uint8_t> data, std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    if (at > data.size() || n > data.size() - at) return false;
    return std::memcmp(data.data() + at, text, n) == 0;
}

// Each byte is printed in upper-case hex without padding, so 0x12 and 0x05 give "125". At most
// four digits and the terminator fit in the buffer.
std::string HexPair(std::uint8_t high, std::uint8_t low) {
    char text[8];
    std::snprintf(text, sizeof text, "%X%X", high, low);
    return text;
}

}  // namespace

bool IsControllerLoaderInquiry(std::span<const std::uint8_t> inquiry) {
    return TextAt(inquiry, 8, ControllerLoaderIdentity);
}

bool Inquiry(Transport& transport, std::string_view path, std::uint8_t length, std::span<std::uint8_t> buffer,
             std::uint32_t& transferred) {
    // A buffer shorter than the requested length fails without sending. The allocation length goes
    // in byte 4 of the block.
    if (buffer.size() < length) return false;
    return transport.PassThroughIn(path, CommandBlock{0x12, 0x00, 0x00, 0x00, length}, buffer.first(length),
                                   transferred);
}

bool ReadCapacityDirect(Transport& transport, std::string_view path, std::span<std::uint8_t> buffer) {
    if (buffer.size() < 8) return false;
    // Only the first 8 bytes of a longer buffer receive the reply.
    return ReadIn(transport, path, CommandBlock{0x25}, buffer.first(8));
}

bool ReadBridgeStatusWord(Transport& transport, std::string_view path, std::uint16_t& word) {
    std::array<std::uint8_t, 2> reply{};
    const CommandBlock cdb{BridgeAtaOpcode, BridgeDataIn, 0x00, 0x00, 0x02, 0x00,
                           0x00,            0x00,         0x00, 0x00, 0x00, BridgeFnStatusWord};
    if (!ReadIn(transport, path, cdb, reply)) return false;
    // The low byte comes first, so a reply of 34 12 gives 0x1234.
    word = static_cast<std::uint16_t>(reply[0] | (reply[1] << 8));
    return true;
}

bool ReadBridgeRegister(Transport& transport, std::string_view path, std::uint16_t address,
                        std::span<std::uint8_t> reply) {
    // Zero sizes and sizes above 16 bits are refused because the length travels in two bytes. For
    // example, a 1-byte read at 0x720F puts 00 01 in bytes 3-4 and 72 0F in bytes 6-7.
    if (reply.empty() || reply.size() > 0xFFFF) return false;
    const auto length = static_cast<std::uint16_t>(reply.size());
    const CommandBlock cdb{BridgeAtaOpcode,
                           BridgeDataIn,
                           0x00,
                           static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length),
                           0x00,
                           static_cast<std::uint8_t>(address >> 8),
                           static_cast<std::uint8_t>(address),
                           0x00,
                           0x00,
                           0x00,
                           BridgeFnRegisterRead};
    return ReadIn(transport, path, cdb, reply);
}

bool ReadBridgeVersion(Transport& transport, std::string_view path, std::span<std::uint8_t> reply) {
    // A short buffer fails without sending, and a longer one receives the reply in its leading
    // bytes; ReadBridgeRevision does the same.
    if (reply.size() < BridgeVersionLength) return false;
    return ReadIn(transport, path, CommandBlock{0xE0, 0xF4, 0xE7}, reply.first(BridgeVersionLength));
}

bool ReadBridgeRevision(Transport& transport, std::string_view path, std::span<std::uint8_t> reply) {
    if (reply.size() < BridgeRevisionLength) return false;
    return ReadIn(transport, path, CommandBlock{0xFF, 0x04, 0x30, 0x08}, reply.first(BridgeRevisionLength));
}

CommandBlock BridgeFlushCacheBlock() {
    // Bytes 1-4 are zero, so the block has no data phase.
    return CommandBlock{BridgeAtaOpcode, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, FirstPortDevice, 0xE7};
}

std::string FormatBridgeVersion(std::span<const std::uint8_t> six) {
    // Fewer than six bytes give an empty string. Six bytes of at most two digits each, plus two
    // dots, fit in 32 characters.
    if (six.size() < 6) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%X.%X.%X%X%X%X", six[0], six[1], six[2], six[3], six[4], six[5]);
    return text;
}

std::uint8_t IdentifyBridge(Transport& transport, std::string_view path, Trace& trace) {
    std::uint8_t code = 0;
    std::array<std::uint8_t, InquiryIdentifyLength> inquiry{};
    std::uint32_t transferred = 0;
    const bool answered =
        Inquiry(transport, path, static_cast<std::uint8_t>(inquiry.size()), inquiry, transferred);

    // When INQUIRY fails, decided starts true, so neither the text checks nor the status-word
    // probe runs and the result is 0.
    bool decided = !answered;  // a failed INQUIRY is code 0
    if (answered) {
        // The first match in table order wins, and later entries are skipped once decided is set.
        for (const auto& c : CommonCodes)
            if (!decided && TextAt(inquiry, 36, c.text)) code = c.code, decided = true;
        // USB-only markers are tried only after no common text matched.
        if (transport.flavor() == Flavor::Usb && !decided) {
            for (const auto& c : UsbCodes)
                if (!decided && TextAt(inquiry, 36, c.text)) code = c.code, decided = true;
            // Any disk that follows the SCSI rules returns all 40 bytes asked for, so the
            // count alone says nothing about the chip: it counts only together with the
            // controller's own loader identity. A disk without either goes on to the
            // bridge's status word like any other unknown disk.
            if (!decided && transferred == InquiryIdentifyLength && IsControllerLoaderInquiry(inquiry))
                code = 10, decided = true;
        }
    }

    // This is reached only for an answered INQUIRY that carried no marker. A failed status-word
    // read leaves code 0.
    if (!decided) {
        std::uint16_t status = 0;
        if (ReadBridgeStatusWord(transport, path, status)) {
            std::array<std::uint8_t, BridgeVersionLength> version{};
            if (!ReadBridgeVersion(transport, path, version)) {
                // If the status word answered but the version read failed, bits 5-6 of the status
                // word select 11-14. For example, status 0x0040 gives 2 + 11 = 13.
                code = static_cast<std::uint8_t>(((status >> 5) & 3) + 11);
            } else if (version[0] == 0xF4 && version[1] == 0xE7) {
                // The vendor and product bytes are turned into hex text and searched for fixed
                // substrings. Only a match gives code 15 and formats version bytes 6-11. Any other
                // reply leaves 0.
                const std::string vendor = HexPair(version[2], version[3]);
                const std::string product = HexPair(version[4], version[5]);
                if (vendor.find("3C7E") != std::string::npos && product.find("9D27") != std::string::npos) {
                    const std::string text = FormatBridgeVersion(std::span(version).subspan(6, 6));
                    tracef(trace, "Correct Chip Type --- VTB4170\n");
                    tracef(trace, "Ver: %s\n", text.c_str());
                    code = 15;
                }
            }
        }
    }

    // Only code 4 triggers the revision read. A matching text replaces the code with 3, 5 or 6,
    // first match winning. A failed read or no match keeps 4.
    if (code == 4) {
        std::array<std::uint8_t, BridgeRevisionLength> revision{};
        if (ReadBridgeRevision(transport, path, revision)) {
            for (const auto& c : RevisionCodes) {
                if (TextAt(std::span(revision).first(8), 0, c.text)) {
                    code = c.code;
                    break;
                }
            }
        }
    }
    return code;
}

bool IdentifyBehindBridge(Transport& transport, std::string_view path, std::span<std::uint8_t> buffer) {
    // If the register read fails, no IDENTIFY is sent.
    if (buffer.size() < IdentifyDataLength) return false;
    std::array<std::uint8_t, 1> reg{};
    if (!ReadBridgeRegister(transport, path, BridgePortRegister, reg)) return false;
    bool result = false;
    // Length bytes 02 00 ask for 512 bytes. The packet bit chooses IDENTIFY PACKET DEVICE over
    // IDENTIFY DEVICE, and each call overwrites result.
    const auto read_port = [&](std::uint8_t device, bool packet) {
        const CommandBlock cdb{BridgeAtaOpcode, BridgeDataIn, 0x00,   0x02,   0x00,   0x00,
                               0x00,            0x00,         0x00,   0x00,   device, packet ? AtaIdentifyPacketDevice
                                                                                             : AtaIdentifyDevice};
        result = ReadIn(transport, path, cdb, buffer.first(IdentifyDataLength));
    };
    // For example, register 0x05 reads the first port with IDENTIFY PACKET DEVICE. Register 0x44
    // reads both ports, and the second read overwrites both the buffer and result. Register 0x00
    // sends nothing and returns false.
    if (reg[0] & 0x04) read_port(FirstPortDevice, (reg[0] & 0x01) != 0);
    if (reg[0] & 0x40) read_port(SecondPortDevice, (reg[0] & 0x10) != 0);
    return result;
}

}  // namespace stampline::device
