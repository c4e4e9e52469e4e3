// libFuzzer target for the line station's journal ("log/LineJournal.json"): arbitrary file
// bytes. Checks that reading never fails and that a journal read and written again reads
// back as the same runs, so a journal that is kept never changes what it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "line/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stampline::line;
    const auto runs = ParseJournal(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!runs) return 0;
    const auto text = JournalText(*runs);
    if (!text) return 0;  // a text field that is not UTF-8 is refused on writing, not mangled
    const auto again = ParseJournal(*text);
    if (!again || *again != *runs) std::abort();
    return 0;
}
