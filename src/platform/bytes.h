/*
 * Reads and writes 16- and 32-bit unsigned integers at a byte offset in a span, in either byte
 * order. Each value is built from single bytes, so the host's own byte order never matters. Every
 * accessor first calls check, which throws std::out_of_range before any byte is touched.
 */
#pragma once
// Explicit little- and big-endian access to device data, records and tables.
// Every accessor checks the offset against the span it reads or writes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace stampline::bytes {

inline void check(std::size_t size, std::size_t offset, std::size_t width) {
    // Testing offset > size first keeps size - offset from wrapping; with size 10, offset 9 and
    // width 2 the second test finds 2 > 1 and throws.
    if (offset > size || width > size - offset) throw std::out_of_range("byte offset outside buffer");
}

inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    check(b.size(), at, 2);
    // Bytes {0x34, 0x12} give 0x1234 here, while be16 on the same bytes gives 0x3412.
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    check(b.size(), at, 4);
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    check(b.size(), at, 2);
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    check(b.size(), at, 4);
    return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}
inline void put_le16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    check(b.size(), at, 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    check(b.size(), at, 4);
    // Byte i takes bits 8i to 8i+7, lowest first; put_be32 walks the shifts the other way.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_be16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    check(b.size(), at, 2);
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    check(b.size(), at, 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

}  // namespace stampline::bytes
