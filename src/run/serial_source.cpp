/*
 * Provides the stand-alone defaults for a station. StandaloneSerialSource hands out numbers
 * through a SerialHandOut over the shared reuse list and, after a run that was logged, updates
 * that list. RunRecordFileSink appends each run's drive records to the run record file in the log
 * folder and reports any failure to the operator.
 */
#include "run/serial_source.h"

namespace stampline::run {

SerialBatch StandaloneSerialSource::HandOut(const SerialRequest& request) {
    // This remembers whether reuse applied to this run, so that AfterRun follows the rule the
    // numbers were handed out under.
    reuse_on_ = request.rules.reuse;
    SerialHandOut serials(request.current, request.rules, reuse_);
    SerialBatch batch;
    // This source never refuses START; every requested slot gets a number.
    batch.ok = true;
    batch.numbers.reserve(request.slots.size());
    for (std::size_t i = 0; i < request.slots.size(); ++i) batch.numbers.push_back(serials.NextForSlot());
    batch.current_after_run = serials.current_after_run();
    return batch;
}

void StandaloneSerialSource::AfterRun(const PortRecords& records, bool logged) {
    // If the log could not be written, the reuse list stays as HandOut left it, with the taken
    // entries counted as handed out.
    if (logged && reuse_on_) reuse_.update_after_run(records);
}

std::string RunRecordFileSink::RecordRun(const PortRecords& records, const RunRecipe& recipe, const LocalTime& time,
                                        Operator& op) {
    // The folder is asked for on each run, so a change of log folder applies to the next record.
    const std::string failed = AppendRunRecord(log_folder_(), recipe, DriveRecords(records), time);
    if (!failed.empty()) op.message_box("Unable to write the run record " + failed, "Error");
    return failed;
}

}  // namespace stampline::run
