#pragma once
// Where a run's serial numbers come from and where its records go.
//
// The run controller hands out numbers through a SerialNumberSource and reports the
// finished run to a ProductionRecordSink; it does not know which ones it talks to. A
// stand-alone station uses the defaults below: the settings' own counter with the
// in-memory reuse list, and the run record file beside the local production log. A station on a
// production line gets both from the line's database instead.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/port_record.h"
#include "platform/clock.h"
#include "platform/operator.h"
#include "run/run_record.h"
#include "run/serial_numbers.h"

namespace stampline::run {

// What START asks for: one number per identified slot, in slot order.
struct SerialRequest {
    std::string current;    // the settings' number, padded to 12 characters
    std::string ModelNum;   // the product the numbers are for
    SerialRules rules;
    std::vector<int> slots;  // the identified slots, in slot order
};

// The numbers of one run, or the reason START is refused.
struct SerialBatch {
    bool ok = false;
    std::string refusal;               // shown to the operator when !ok
    std::vector<std::string> numbers;  // one per requested slot
    std::string current_after_run;     // the settings' number after the run
};

class SerialNumberSource {
public:
    virtual ~SerialNumberSource() = default;
    // Start of run, before the first worker: the numbers of every slot of the run. Once
    // this returns, the numbers count as handed out.
    virtual SerialBatch HandOut(const SerialRequest& request) = 0;
    // End of run, after the log was written (`logged` false when it could not be): the
    // numbers of failed downloads go back to the reuse list.
    virtual void AfterRun(const PortRecords& records, bool logged) = 0;
};

class ProductionRecordSink {
public:
    virtual ~ProductionRecordSink() = default;
    // The finished run: one record per identified slot, made with `recipe`. `time` is the
    // time the log lines carry. Called before the production log is appended, so that a
    // station killed in between leaves a record without its log line, never a log line
    // whose record is lost. A record that cannot be delivered now is kept and delivered
    // later; the operator is told. Returns empty, or "<file>: <reason>" when the run's
    // records could be neither delivered nor kept.
    virtual std::string RecordRun(const PortRecords& records, const RunRecipe& recipe, const LocalTime& time,
                                  Operator& op) = 0;
    // Program exit: deliver whatever is still kept.
    virtual void Flush(Operator& op) = 0;
};

// The stand-alone station's numbers: the settings' counter and the in-memory reuse list.
class StandaloneSerialSource : public SerialNumberSource {
public:
    explicit StandaloneSerialSource(SnReuseList& reuse) : reuse_(reuse) {}
    SerialBatch HandOut(const SerialRequest& request) override;
    void AfterRun(const PortRecords& records, bool logged) override;

private:
    SnReuseList& reuse_;
    bool reuse_on_ = false;
};

// The stand-alone station appends each run to the day's run record file in its log folder.
class RunRecordFileSink : public ProductionRecordSink {
public:
    explicit RunRecordFileSink(std::function<std::filesystem::path()> log_folder)
        : log_folder_(std::move(log_folder)) {}
    std::string RecordRun(const PortRecords& records, const RunRecipe& recipe, const LocalTime& time,
                          Operator& op) override;
    void Flush(Operator&) override {}

private:
    std::function<std::filesystem::path()> log_folder_;
};

}  // namespace stampline::run
