// The version stamps read from the four images beside the program: the input is split
// into the four files (NUL-separated), each possibly short, empty or missing.
#include <cstdint>

#include "fuzz_support.h"
#include "settings/flash_list.h"
#include "settings/image_stamps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stampline::settings;
    fuzz::Input in(data, size);
    const auto home = fuzz::Scratch() / "images";
    std::filesystem::create_directories(home);
    const unsigned present = in.byte();
    const char* names[] = {kSataImageFile, kUsbImageFile, kTestImageFile, kSataTestImageFile};
    for (unsigned i = 0; i < 4; ++i) {
        std::error_code ec;
        std::filesystem::remove(home / names[i], ec);
        const std::string_view bytes = in.text();
        if (present & (1u << i)) fuzz::WriteFile(home / names[i], bytes);
    }
    const ImageStamps stamps = ReadImageStamps(home);
    (void)StampAtLeast(stamps.SataImageStamp);
    (void)StampAtLeast(stamps.TestImageStamp, stamps.SataTestStamp);
    (void)ChannelChoices(stamps);
    (void)BankChoices(stamps);
    return 0;
}
