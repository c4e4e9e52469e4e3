#pragma once
// The production operations of one drive: the steps, partitioning and format layers over
// the station's platform, each port with its own controller, trace and stop token.
#include <functional>

#include "platform/flavor.h"
#include "platform/platform.h"
#include "platform/trace.h"
#include "run/port_worker.h"
#include "steps/download_parameters.h"

namespace stampline::device {
class CdbTraceFile;
}

namespace stampline::run {

struct ProductionStepsConfig {
    Flavor flavor = Flavor::Sata;
    Platform* platform = nullptr;
    const steps::RunParameters* run = nullptr;  // filled at START before the workers start
    const int* format_retry_budget = nullptr;   // likewise
    device::CdbTraceFile* cdb_trace = nullptr;
    std::function<Trace&(int slot)> trace;
};

DriveStepsFactory MakeProductionSteps(ProductionStepsConfig config);

}  // namespace stampline::run
