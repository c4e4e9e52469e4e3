#pragma once
// What a START hands the serial source and the record sink, built for the tests and the
// benchmarks of the production line.
#include <set>
#include <string>
#include <vector>

#include "device/port_record.h"
#include "run/serial_source.h"

namespace stampline::test {

// A request for one number per slot in `slots`, counting on from `current`.
run::SerialRequest SerialRequestFor(const std::string& current, std::vector<int> slots, bool decimal = true,
                                    bool reuse = false);

// The records of a run: every slot of `batch` identified; the slots in `failed_download`
// failed at download (code 5), the others passed.
PortRecords FinishedRecords(const run::SerialRequest& request, const run::SerialBatch& batch,
                            const std::set<int>& failed_download = {});

}  // namespace stampline::test
