/*
 * Reads the version stamps of the firmware images in the home folder. ReadImageStamps calls
 * ReadStamp once per image, and once more for the SATA image's bank marker byte; StampAtLeast then
 * orders the stamps that result.
 */
#include "settings/image_stamps.h"

#include <algorithm>
#include <fstream>

namespace stampline::settings {

std::string ReadStamp(const std::filesystem::path& file, std::size_t offset, std::size_t length) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    // tellg gives -1 when the stream has failed; clamping to 0 makes every byte read as the 0xFF
    // filler instead of taking a huge size.
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t at = offset + i;
        char byte = static_cast<char>(0xFF);  // past the end of the file
        if (at < size) {
            in.seekg(static_cast<std::streamoff>(at));
            if (!in.get(byte)) {
                in.clear();
                byte = static_cast<char>(0xFF);
            }
        }
        // A zero byte ends the text early, so a stamp can be shorter than `length`; filler bytes
        // do not end it. For example, a 72-byte file read at 70 for 6 gives two file bytes and
        // four 0xFF.
        if (byte == '\0') break;
        text.push_back(byte);
    }
    return text;
}

ImageStamps ReadImageStamps(const std::filesystem::path& home) {
    ImageStamps s;
    s.SataImageStamp = ReadStamp(home / kSataImageFile, 70, 6);
    s.UsbImageStamp = ReadStamp(home / kUsbImageFile, 70, 6);
    s.TestImageStamp = ReadStamp(home / kTestImageFile, 68, 6);
    s.SataTestStamp = ReadStamp(home / kSataTestImageFile, 68, 6);
    std::error_code ec;
    if (std::filesystem::is_regular_file(home / kSataImageFile, ec)) {
        const std::string marker = ReadStamp(home / kSataImageFile, 69, 1);
        s.WideBankMarker = marker == "H";
    }
    return s;
}

bool StampAtLeast(std::string_view stamp, std::string_view threshold) {
    // Byte order on unsigned bytes; std::string_view compares with char_traits<char>, which
    // compares as unsigned char.
    return stamp.compare(threshold) >= 0;
}

}  // namespace stampline::settings
