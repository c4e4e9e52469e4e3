/*
 * Round-trips a value through the byte-order helpers and checks that a read running past the
 * buffer throws.
 */
#include <gtest/gtest.h>

#include "platform/bytes.h"

namespace stampline {
TEST(Bytes, EndianHelpersCheckBounds) {
    std::uint8_t buf[4] = {};
    bytes::put_le32(buf, 0, 0x11223344);
    // put_le32 stores the bytes 44 33 22 11, so reading them back big-endian gives 0x44332211.
    EXPECT_EQ(bytes::be32(buf, 0), 0x44332211u);
    // A 16-bit read at offset 3 needs bytes 3 and 4, but the buffer ends at byte 3.
    EXPECT_THROW(bytes::le16(buf, 3), std::out_of_range);
}
}  // namespace stampline
