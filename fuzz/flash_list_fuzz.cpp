// The flash part list: one part line, then a whole list file. A refused list leaves the
// tables as they were; a numeric token that is no integer raises the list's conversion
// error and nothing else.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "settings/flash_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stampline::settings;
    fuzz::Input in(data, size);
    const std::string_view line = in.text();
    try {
        if (auto part = ParsePartLine(line)) (void)FlashCodeItem(*part);
    } catch (const FlashListConversionError&) {
    }

    const auto file = fuzz::Scratch() / "FlashList.ini";
    fuzz::WriteFile(file, in.rest());
    FlashTables tables;
    const FlashTables before = tables;
    bool loaded = false;
    try {
        loaded = LoadFlashList(file, tables);
    } catch (const FlashListConversionError&) {
    }
    if (!loaded && !(tables == before)) std::abort();  // a refused list changes nothing
    if (loaded) {
        for (int i = 0; i < 80; ++i)
            if (const FlashPart* part = tables.Part(i)) {
                (void)FlashCodeItem(*part);
                for (int position = 0; position < 12; ++position) (void)CapacityMatches(*part, 4, 2, position);
            }
    }
    return 0;
}
