# Turns the assembled boot record (INPUT) into a C++ source (OUTPUT) defining
# stampline::format::detail::MbrBootImage, refusing anything but exactly 512 bytes.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
if(NOT hex_length EQUAL 1024)
  message(FATAL_ERROR "the boot record must assemble to 512 bytes, got ${hex_length} hex digits")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from src/format/mbr_boot.asm by the build; do not edit.
#include <array>
#include <cstdint>

namespace stampline::format::detail {
extern const std::array<std::uint8_t, 512> MbrBootImage;
const std::array<std::uint8_t, 512> MbrBootImage = {
    ${bytes}
};
}  // namespace stampline::format::detail
")
