#pragma once
// --verbose: each port's trace lines on one shared stream, whole lines only, each
// prefixed by the port's slot number so that twelve drives can be told apart.
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/trace.h"

namespace stampline::app {

// The stream the port traces share; serialises whole lines.
class SharedLineSink {
public:
    explicit SharedLineSink(std::ostream& out) : out_(out) {}
    void write_line(std::string_view line);

private:
    std::mutex mutex_;
    std::ostream& out_;
};

// The trace of one port: buffers a partial line until its end arrives.
class SlotPrefixTrace : public Trace {
public:
    // `slot` is 1-based as the list shows it; 0 means "not a port" (the station itself).
    SlotPrefixTrace(SharedLineSink& sink, int slot);
    ~SlotPrefixTrace() override;
    void write(std::string_view text) override;

private:
    SharedLineSink& sink_;
    std::string prefix_;
    std::mutex mutex_;
    std::string pending_;
};

}  // namespace stampline::app
