#pragma once
// Version stamps of the four firmware images in the home folder, read once at start-up.
// Stamps are six-character texts compared with "080924" to choose record layouts and the
// channel and bank lists.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace stampline::settings {

inline constexpr const char* kSataImageFile = "SYS_S.bin";
inline constexpr const char* kUsbImageFile = "SYS_U.bin";
inline constexpr const char* kTestImageFile = "GDP.bin";
inline constexpr const char* kSataTestImageFile = "satatest.bin";
inline constexpr std::string_view kStampThreshold = "080924";

struct ImageStamps {
    std::string SataImageStamp;  // "SYS_S.bin", 6 bytes at offset 70
    std::string UsbImageStamp;   // "SYS_U.bin", 6 bytes at offset 70
    std::string TestImageStamp;  // "GDP.bin", 6 bytes at offset 68
    std::string SataTestStamp;   // "satatest.bin", 6 bytes at offset 68
    bool WideBankMarker = false; // "SYS_S.bin" exists and its byte 69 is 'H'

    bool operator==(const ImageStamps&) const = default;
};

// `length` bytes of `file` from `offset`, as text ending at the first zero byte; bytes past
// the end of the file read as 0xFF; a file that cannot be opened gives an empty text.
std::string ReadStamp(const std::filesystem::path& file, std::size_t offset, std::size_t length);

ImageStamps ReadImageStamps(const std::filesystem::path& home);

// Stamp order: plain byte order, letter case counting; an empty stamp is below everything.
bool StampAtLeast(std::string_view stamp, std::string_view threshold = kStampThreshold);

}  // namespace stampline::settings
