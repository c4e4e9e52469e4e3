#pragma once
// Diagnostic lines of the device layer and the steps ("time out", "Error code=0x%x", ...).
// Each port writes to its own sink; standard output by default.
#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/printf_format.h"

namespace stampline {

class Trace {
public:
    virtual ~Trace() = default;
    // Text as the printf-style format produced it, line breaks included.
    virtual void write(std::string_view text) = 0;
};

// printf-style helper: tracef(trace, "Error code=0x%x\n", code).
void tracef(Trace& trace, const char* format, ...) STAMPLINE_PRINTF_FORMAT(2, 3);

class StdoutTrace : public Trace {
public:
    void write(std::string_view text) override;
};

class NullTrace : public Trace {
public:
    void write(std::string_view) override {}
};

// Keeps everything written; for tests.
class CapturingTrace : public Trace {
public:
    void write(std::string_view text) override {
        std::lock_guard lock(mutex_);
        text_ += text;
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The sink used where no port-specific sink is given.
Trace& default_trace();

}  // namespace stampline
