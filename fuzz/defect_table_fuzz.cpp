// The defect table both ways: the text file an operator hands in, and the 32 KiB image
// read from a drive's vendor area. What converts must convert back to the same thing.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "steps/defect_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stampline::steps;
    fuzz::Input in(data, size);
    const unsigned channels = in.byte() % 18;  // beyond the 16 sections an image holds
    const bool as_image = in.flag();

    if (as_image) {
        // An image as the drive returned it: the input, zero-filled to the full size.
        std::vector<std::uint8_t> image(DefectTableImageSize, 0);
        const auto bytes = in.take(DefectTableImageSize);
        std::copy(bytes.begin(), bytes.end(), image.begin());
        const auto text = DefectTableImageToText(image, channels);
        // A table without any section reads as an empty text, which has nothing to put back.
        if (text.ok && !text.text.empty() && channels >= 1 && channels <= 16) {
            std::vector<std::uint8_t> back(DefectTableImageSize, 0);
            const auto again = DefectTableTextToImage(text.text, channels, back);
            // A section that runs past its 2048 bytes in the drive's image reads into a
            // text that cannot be put back; the refusal must say why.
            if (!again.ok && again.error.empty()) std::abort();
            if (again.ok) {
                const auto text2 = DefectTableImageToText(back, channels);
                if (!text2.ok || text2.text != text.text) std::abort();
            }
        }
    } else {
        const std::string_view text = in.rest();
        std::vector<std::uint8_t> image(DefectTableImageSize, 0);
        const auto converted = DefectTableTextToImage(text, channels, image);
        if (converted.ok) {
            const auto back = DefectTableImageToText(image, channels);
            if (!back.ok) std::abort();  // an image made from a text reads back
        }
        const auto file = fuzz::Scratch() / "TableIn.txt";
        fuzz::WriteFile(file, text);
        std::string error;
        if (CheckDefectTableText(file, channels, &error) != converted.ok) std::abort();
    }
    return 0;
}
