/*
 * Formats trace text into an exactly sized buffer and hands it to a sink; the default sink writes
 * to standard output.
 */
#include "platform/trace.h"

#include <cstdio>
#include <vector>

namespace stampline {

void tracef(Trace& trace, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This call measures with no buffer; it uses a copy because a va_list cannot be used again
    // once vsnprintf has consumed it.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Empty output, or a negative result from a format error, writes nothing.
    if (n > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        trace.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    va_end(args);
}

void StdoutTrace::write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

Trace& default_trace() {
    // Created on the first call and shared by every later one.
    static StdoutTrace trace;
    return trace;
}

}  // namespace stampline
