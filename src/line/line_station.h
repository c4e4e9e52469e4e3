#pragma once
// A station on a production line: its serial numbers come from the line's database and
// every finished run's records go there, next to the station's own production log.
//
// START takes the numbers of all its drives in one transaction from the serial space of
// the product (model number, the number's fixed prefix, radix and length), handing out the
// line's reuse list first to stations with "SNErrReuse" on, with the same text rules as a
// stand-alone station. The run is registered under a key made by the station; a commit
// whose outcome was lost with the connection is looked up by that key before anything is
// taken again, on the next connection or, when none could be made, at the next START for
// the same slots. When the run ends its records (with the run's recipe and each drive's port
// path) go to the journal file first, before the production log, and then to the
// database in one transaction that also closes the run and gives back the numbers of
// failed downloads; a run already closed is not stored again. What cannot be sent stays in
// the journal and is sent at the next START or at exit.
//
// No wait on the line is unbounded: a connection is given up after 10 s, a lock held by
// another station after kLockTimeout, a statement after kStatementTimeout, and the server
// ends a session of ours that stays idle inside a transaction (a station stopped or cut
// off mid-START) after kIdleInTransactionTimeout, releasing what it held. START is then
// refused with a message and hands out nothing.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line/journal.h"
#include "line/line_config.h"
#include "run/serial_source.h"

namespace stampline::line {

inline constexpr std::chrono::seconds kLockTimeout{5};
inline constexpr std::chrono::seconds kStatementTimeout{15};
inline constexpr std::chrono::seconds kIdleInTransactionTimeout{30};

// One row of the yield view.
struct YieldRow {
    std::string station;
    std::string day;  // YYYY-MM-DD
    int result_code = 0;
    long long drives = 0;
};

// One row of the per-port yield view: drives tested and passed per station, port path and day.
struct PortYieldRow {
    std::string station;
    std::string port_path;
    std::string day;  // YYYY-MM-DD
    long long tested = 0;
    long long passed = 0;
};

// The serial space a settings number belongs to: the text before its counting digits.
struct SerialSpaceKey {
    std::string model_number;
    std::string prefix;
    int radix = 16;
    int length = 0;
};
SerialSpaceKey SpaceKeyFor(const std::string& model_number, const std::string& padded_serial, bool decimal);

class LineStation : public run::SerialNumberSource, public run::ProductionRecordSink {
public:
    LineStation(LineConfig config, std::filesystem::path journal_file);
    ~LineStation() override;
    LineStation(const LineStation&) = delete;
    LineStation& operator=(const LineStation&) = delete;

    const LineConfig& config() const { return config_; }
    const Journal& journal() const { return journal_; }

    run::SerialBatch HandOut(const run::SerialRequest& request) override;
    void AfterRun(const PortRecords&, bool) override {}
    std::string RecordRun(const PortRecords& records, const run::RunRecipe& recipe, const LocalTime& time,
                          Operator& op) override;
    void Flush(Operator& op) override;

    // The line's yield views, by station, day and result code, and by station, port path
    // and day; nullopt with `error`. They only read the views: a role that may read
    // nothing else gets them, and the schema is neither checked nor changed.
    std::optional<std::vector<YieldRow>> Yield(std::string& error);
    std::optional<std::vector<PortYieldRow>> PortYield(std::string& error);

    // Where a journal that could not be read is moved when a run's records need the
    // journal's place; while it is there START is refused.
    std::filesystem::path unreadable_journal() const;

    // Time the last HandOut and the last RecordRun spent on the database.
    std::chrono::microseconds last_handout_time() const { return handout_time_; }
    std::chrono::microseconds last_record_time() const { return record_time_; }

private:
    struct OpenRun {
        std::string run_key;
        long long space_id = 0;
        bool give_back = false;
    };

    // Runs `work` on a connection (made when there is none, the schema checked once); a
    // broken connection is dropped and `work` tried once more on a new one. False with
    // `error` set when it still fails.
    template <class Work>
    bool WithDatabase(Work&& work, std::string& error, bool migrate = true);
    bool Connect(std::string& error, bool migrate);
    // Sends every run of the journal; false with `error` when one could not be sent.
    bool DeliverJournal(std::string& error);

    LineConfig config_;
    Journal journal_;
    struct Connection;  // the open connection to the line's database
    std::unique_ptr<Connection> connection_;
    std::optional<OpenRun> open_run_;
    // The key of the last START that was refused after it may have committed.
    struct Unsettled {
        std::string run_key;
        std::vector<int> slots;
    };
    std::optional<Unsettled> unsettled_;
    std::chrono::microseconds handout_time_{0};
    std::chrono::microseconds record_time_{0};
};

}  // namespace stampline::line
