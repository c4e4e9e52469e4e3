#pragma once
// What the formatter and the format driver work with: the volume interface, the clock
// for every wait, two text sinks and the port worker's stop token.
#include "platform/stop_signal.h"

#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/volume.h"

namespace stampline::format {

struct FormatContext {
    VolumeAccess& volumes;
    Clock& clock;
    Trace& out;    // the console lines of the formatter and the driver (standard output)
    Trace& debug;  // failures and retries (the debug trace)
    // Attempts for opening, formatting and labelling: 5 x the identified drives of the
    // run. Fewer than 1 counts as 1.
    int retry_budget = 5;
    StopToken stop = {};

    int attempts() const { return retry_budget < 1 ? 1 : retry_budget; }
    // One second between attempts; false when the worker was stopped.
    bool pause() { return clock.sleep_for(std::chrono::milliseconds(1000), stop); }
};

}  // namespace stampline::format
