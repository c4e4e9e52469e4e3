/*
 * Makes a station of a production line: serial numbers come from a shared PostgreSQL database and
 * each finished run's records are delivered there. Connect opens the connection lazily with
 * bounded waits and session time-outs and migrates the schema once, and WithDatabase runs each
 * piece of database work with one retry on a lost connection. HandOut refuses START on an
 * unreadable journal or unsafe rules, sends pending journal runs, then registers a run key and
 * takes the numbers in one transaction, remembering the key in unsettled_ when the outcome is
 * unknown. RecordRun writes the finished run to the journal and then sends the journal through
 * DeliverRun. open_run_ links the two: only a successful HandOut sets it, and RecordRun consumes
 * it.
 */
#include "line/line_station.h"

#include <cstdio>
#include <pqxx/pqxx>
#include <random>
#include <system_error>

#include "line/schema.h"
#include "run/run_record.h"

namespace stampline::line {

// Holds the connection and whether MigrateSchema has passed on it; a new Connection starts
// unchecked, so the schema is checked again after each reconnect.
struct LineStation::Connection {
    explicit Connection(const std::string& options) : db(options) {}
    pqxx::connection db;
    bool schema_checked = false;
};

namespace {

// Decimal accepts only 0-9; otherwise A-F in either case count as well.
bool IsRadixDigit(char c, bool decimal) {
    if (c >= '0' && c <= '9') return true;
    if (decimal) return false;
    return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A key no other station and no other run makes: 128 random bits.
std::string NewRunKey() {
    std::random_device random;
    std::string key;
    char part[9];
    for (int i = 0; i < 4; ++i) {
        // Four random values, each printed as eight hex digits, give a 32-character key.
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        key += part;
    }
    return key;
}

// libpq's messages end in a line feed and may run over several lines.
std::string OneLine(std::string text) {
    // Turns line feeds, tabs and carriage returns into spaces, collapses runs of spaces and trims
    // both ends: "ERROR:  x\n" becomes "ERROR: x".
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
        if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
        line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// What the operator reads when the line refused a piece of work.
std::string Refusal(const std::exception& e) {
    if (const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e)) {
        // 55P03 is the SQLSTATE PostgreSQL reports when lock_timeout runs out, and 57014 when a
        // statement is cancelled, here by statement_timeout.
        if (sql->sqlstate() == "55P03")
            return "Another station has held the line's serial numbers for more than " +
                   std::to_string(kLockTimeout.count()) + " s (a station stopped or cut off in the middle of START?).";
        if (sql->sqlstate() == "57014")
            return "The line database did not finish the work within " + std::to_string(kStatementTimeout.count()) +
                   " s.";
    }
    return "The line database refused the work: " + OneLine(e.what());
}

// Stores one run's records, closes the run and gives back its failed downloads' numbers;
// nothing when the run was closed before (a second delivery of the same run).
void DeliverRun(pqxx::connection& connection, const JournalRun& run) {
    // The FOR UPDATE row lock serialises two deliveries of the same run: the second waits, then
    // sees closed_at set and stores nothing.
    pqxx::work tx(connection, "records");
    const pqxx::result state =
        tx.exec_params("SELECT closed_at IS NOT NULL FROM station_run WHERE run_key = $1 FOR UPDATE", run.run_key);
    if (state.empty()) {
        // The run's start is not known (a database restored from an older copy): its
        // records are still kept.
        tx.exec_params(
            "INSERT INTO station_run (run_key, station, space_id) "
            "VALUES ($1, $2, (SELECT id FROM serial_space WHERE id = $3))",
            run.run_key, run.station, run.space_id);
    } else if (state[0][0].as<bool>()) {
        // A run already closed commits the empty transaction, so a second delivery is harmless.
        tx.commit();
        return;
    }
    for (const auto& d : run.drives) {
        // Port is slot + 1; steps[0..6] fill the seven status columns in order, so steps[4] is
        // download_status. ON CONFLICT keeps a record that is already there.
        tx.exec_params(
            "INSERT INTO production_record (run_key, slot, station, port, serial_number, module_status, "
            "sata_status, flash_status, preformat_status, download_status, rw_status, format_status, result, "
            "result_code, tested_at, port_path) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16) "
            "ON CONFLICT (run_key, slot) DO NOTHING",
            run.run_key, d.slot, run.station, d.slot + 1, d.serial, d.steps[0], d.steps[1], d.steps[2], d.steps[3],
            d.steps[4], d.steps[5], d.steps[6], d.result, d.result_code, run.tested_at, d.port_path);
    }
    const run::RunRecipe& r = run.recipe;
    // The recipe row is written only when a program is named.
    if (!r.program.empty())
        tx.exec_params(
            "INSERT INTO run_recipe (run_key, program, tool_version, gdp_sha256, satatest_sha256, sys_s_sha256, "
            "sys_u_sha256, flash_list, flash_list_sha256, flash_part, settings_file, settings_sha256) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) ON CONFLICT (run_key) DO NOTHING",
            run.run_key, r.program, r.tool_version, r.image_sha256[0], r.image_sha256[1], r.image_sha256[2],
            r.image_sha256[3], r.flash_list, r.flash_list_sha256, r.flash_part, r.settings_file, r.settings_sha256);
    // Numbers go back only when the run took numbers under the reuse rule and its serial space
    // still exists; each drive whose download step is "Fail" goes on the reuse list, tagged with
    // this run's key.
    if (run.give_back && !tx.exec_params("SELECT 1 FROM serial_space WHERE id = $1", run.space_id).empty()) {
        for (const auto& d : run.drives)
            if (d.steps[4] == "Fail")
                tx.exec_params("INSERT INTO serial_reuse (space_id, serial, returned_by_run) VALUES ($1, $2, $3)",
                               run.space_id, d.serial, run.run_key);
    }
    // Closing the run in the same transaction as its records means it is either stored and closed
    // whole, or left open to be delivered again.
    tx.exec_params("UPDATE station_run SET closed_at = now() WHERE run_key = $1", run.run_key);
    tx.commit();
}

}  // namespace

// Counting digits are the trailing run of radix digits; all text before them is the prefix.
// "SN-0042" in decimal gives prefix "SN-", radix 10, length 7. In hex, letters A-F directly before
// the digits count as digits too.
SerialSpaceKey SpaceKeyFor(const std::string& model_number, const std::string& padded_serial, bool decimal) {
    SerialSpaceKey key;
    key.model_number = model_number;
    key.radix = decimal ? 10 : 16;
    key.length = static_cast<int>(padded_serial.size());
    std::size_t end = padded_serial.size();
    while (end > 0 && IsRadixDigit(padded_serial[end - 1], decimal)) --end;
    key.prefix = padded_serial.substr(0, end);
    return key;
}

LineStation::LineStation(LineConfig config, std::filesystem::path journal_file)
    : config_(std::move(config)), journal_(std::move(journal_file)) {}

LineStation::~LineStation() = default;

bool LineStation::Connect(std::string& error, bool migrate) {
    // An open connection is enough when the schema was already checked or this caller does not
    // want migration.
    if (connection_ && connection_->db.is_open() && (connection_->schema_checked || !migrate)) return true;
    // A closed connection is dropped and rebuilt; an open but unchecked one goes straight on to
    // migration.
    if (!connection_ || !connection_->db.is_open()) {
        connection_.reset();
        const auto options = BoundedConnectionString(config_.connection_string());
        if (!options) {
            error = "The line database cannot be reached: its connection string cannot be read.";
            return false;
        }
        try {
            auto connection = std::make_unique<Connection>(*options);
            // The SETs run outside a transaction block, so they last for the whole session.
            pqxx::nontransaction session(connection->db, "bounds");
            session.exec0("SET lock_timeout = '" + std::to_string(kLockTimeout.count()) + "s'");
            session.exec0("SET statement_timeout = '" + std::to_string(kStatementTimeout.count()) + "s'");
            session.exec0("SET idle_in_transaction_session_timeout = '" +
                          std::to_string(kIdleInTransactionTimeout.count()) + "s'");
            session.commit();
            // connection_ is set only after all three settings succeeded, so a half-configured
            // session is never kept.
            connection_ = std::move(connection);
        } catch (const std::exception& e) {
            error = "The line database cannot be reached: " + OneLine(e.what());
            return false;
        }
    }
    // Yield and PortYield pass migrate = false.
    if (!migrate) return true;
    try {
        // On any failure the connection is dropped, so the next call reconnects and migrates
        // again.
        const SchemaResult schema = MigrateSchema(connection_->db);
        if (!schema.ok) {
            error = schema.message;
            connection_.reset();
            return false;
        }
        connection_->schema_checked = true;
        return true;
    } catch (const pqxx::sql_error& e) {
        error = Refusal(e);  // reached, but this role may not do what a station does
        connection_.reset();
        return false;
    } catch (const std::exception& e) {
        error = "The line database cannot be reached: " + OneLine(e.what());
        connection_.reset();
        return false;
    }
}

template <class Work>
bool LineStation::WithDatabase(Work&& work, std::string& error, bool migrate) {
    // Two attempts: a broken connection or an in-doubt commit drops the connection and tries once
    // more on a new one. Each work closure resets its own outputs, so the second attempt starts
    // clean. Work that may run twice must tolerate a first attempt that committed; DeliverRun and
    // HandOut both look up their run key first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!Connect(error, migrate)) return false;
        try {
            work(connection_->db);
            return true;
        } catch (const pqxx::broken_connection& e) {
            error = "The connection to the line database was lost: " + OneLine(e.what());
        } catch (const pqxx::in_doubt_error& e) {
            error = "The connection to the line database was lost: " + OneLine(e.what());
        } catch (const std::exception& e) {
            // Any other error is a refusal from the database, not a lost link, so the work is not
            // retried.
            error = Refusal(e);
            // A connection in an unknown state is not used again.
            connection_.reset();
            return false;
        }
        // After the second loss the loop ends and returns false with the lost-connection message.
        connection_.reset();
    }
    return false;
}

bool LineStation::DeliverJournal(std::string& error) {
    // Runs are sent oldest first; after each one the front is erased and the file rewritten, so a
    // failure partway leaves only unsent runs, plus at most the one just sent.
    auto runs = journal_.Load(error);
    if (!runs) return false;
    while (!runs->empty()) {
        if (!WithDatabase([&](pqxx::connection& c) { DeliverRun(c, runs->front()); }, error)) return false;
        runs->erase(runs->begin());
        // A run sent but still in the file is sent again harmlessly; so a failure to
        // rewrite the file loses nothing.
        if (!journal_.Save(*runs, error)) return false;
    }
    return true;
}

std::filesystem::path LineStation::unreadable_journal() const {
    // The journal's own path with ".unreadable" appended.
    return journal_.path().string() + ".unreadable";
}

run::SerialBatch LineStation::HandOut(const run::SerialRequest& request) {
    const auto started = std::chrono::steady_clock::now();
    run::SerialBatch batch;
    // Cleared first, so a refused START leaves RecordRun nothing to record.
    open_run_.reset();
    const std::string refused = " START is refused: a line station takes its serial numbers only from the line.";
    std::error_code ec;
    if (std::filesystem::exists(unreadable_journal(), ec)) {
        batch.refusal = unreadable_journal().string() +
                        " holds line records that could not be read; they have not reached the line. START is "
                        "refused until the file is looked at and removed.";
        return batch;
    }
    // Without "Auto Increase" every drive of a run would get the same number, and the next
    // run (on any station) that number again.
    if (!request.rules.auto_increase && request.rules.download && !request.rules.rebuild) {
        batch.refusal =
            "On a production line every drive needs a serial number of its own: tick \"Auto Increase\" "
            "(SNAutoInc=1) to download serial numbers. START is refused.";
        return batch;
    }
    // Records kept from earlier runs go first: the line's record stays in run order.
    std::string error;
    if (!DeliverJournal(error)) {
        batch.refusal = error + " The records of earlier runs are kept in " + journal_.path().string() + "." + refused;
        return batch;
    }

    const SerialSpaceKey key = SpaceKeyFor(request.ModelNum, request.current, request.rules.decimal);
    // The reuse list is used only for a download that is not a rebuild, with reuse on.
    const bool use_list = request.rules.reuse && request.rules.download && !request.rules.rebuild;
    const std::size_t count = request.slots.size();
    // One key for every attempt: a commit whose answer was lost is found by it. A START
    // refused after such a commit leaves its key unsettled; the next START for the same
    // slots takes it on, and with it the numbers stored under it if they were.
    OpenRun fresh{NewRunKey(), 0, request.rules.reuse};
    // The unsettled key is taken on only when the slots are equal in the same order; either way it
    // is cleared here and set again below if this START fails too.
    if (unsettled_ && unsettled_->slots == request.slots) fresh.run_key = unsettled_->run_key;
    unsettled_.reset();
    OpenRun run = fresh;
    std::vector<std::string> numbers;
    const bool ok = WithDatabase(
        [&](pqxx::connection& c) {
            numbers.clear();
            // Each attempt restarts from the fresh key, because an earlier attempt may have
            // replaced run_key.
            run = fresh;
            pqxx::work tx(c, "serials");
            const pqxx::result known = tx.exec_params(
                "SELECT r.space_id, s.model_number = $2 AND s.serial_prefix = $3 AND s.radix = $4 "
                "AND s.serial_length = $5 AND r.closed_at IS NULL "
                "FROM station_run r JOIN serial_space s ON s.id = r.space_id WHERE r.run_key = $1",
                run.run_key, key.model_number, key.prefix, key.radix, key.length);
            // A row under this key for another space, or a run already closed, makes the whole
            // second column false; a new key is then made and the old run is left as it is.
            if (!known.empty() && !known[0][1].as<bool>()) {
                run.run_key = NewRunKey();  // an unsettled run of other settings stays a gap
            } else if (!known.empty()) {
                // An earlier attempt committed: its numbers are this run's.
                run.space_id = known[0][0].as<long long>();
                const pqxx::result stored =
                    tx.exec_params("SELECT slot, serial FROM handed_out WHERE run_key = $1", run.run_key);
                // Numbers follow request.slots' order; a slot with no stored row leaves the list
                // short, and START is then refused below.
                for (const int slot : request.slots)
                    for (const auto& row : stored)
                        if (row[0].as<int>() == slot) numbers.push_back(row[1].as<std::string>());
                tx.commit();
                return;
            }
            // The first run of a space seeds next_serial with the settings' current number; later
            // runs keep the stored value.
            tx.exec_params(
                "INSERT INTO serial_space (model_number, serial_prefix, radix, serial_length, next_serial) "
                "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                key.model_number, key.prefix, key.radix, key.length, request.current);
            // The row lock holds other stations on the same space until commit, for at most
            // kLockTimeout.
            const pqxx::row space = tx.exec_params1(
                "SELECT id, next_serial FROM serial_space WHERE model_number = $1 AND serial_prefix = $2 "
                "AND radix = $3 AND serial_length = $4 FOR UPDATE",
                key.model_number, key.prefix, key.radix, key.length);
            run.space_id = space[0].as<long long>();
            std::vector<long long> reuse_ids;
            std::vector<std::string> reuse_numbers;
            if (use_list) {
                // At most count reuse entries, oldest id first, are locked so that two stations
                // cannot take the same one.
                const pqxx::result listed = tx.exec_params(
                    "SELECT id, serial FROM serial_reuse WHERE space_id = $1 ORDER BY id LIMIT $2 FOR UPDATE",
                    run.space_id, static_cast<long long>(count));
                for (const auto& row : listed) {
                    reuse_ids.push_back(row[0].as<long long>());
                    reuse_numbers.push_back(row[1].as<std::string>());
                }
            }
            run::SnReuseList list;
            list.load(reuse_numbers);
            run::SerialHandOut serials(space[1].as<std::string>(), request.rules, list);
            for (std::size_t i = 0; i < count; ++i) numbers.push_back(serials.NextForSlot());
            // Only the entries the hand-out actually read are deleted; the rest stay listed.
            for (std::size_t i = 0; i < list.read_index(); ++i)
                tx.exec_params("DELETE FROM serial_reuse WHERE id = $1", reuse_ids[i]);
            tx.exec_params("UPDATE serial_space SET next_serial = $2 WHERE id = $1", run.space_id,
                           serials.current_after_run());
            // Run, space and handed-out numbers commit together, so a commit whose answer was lost
            // is later found whole under its key.
            tx.exec_params("INSERT INTO station_run (run_key, station, space_id) VALUES ($1, $2, $3)", run.run_key,
                           config_.Station, run.space_id);
            for (std::size_t i = 0; i < count; ++i)
                tx.exec_params("INSERT INTO handed_out (run_key, slot, serial) VALUES ($1, $2, $3)", run.run_key,
                               request.slots[i], numbers[i]);
            tx.commit();
        },
        error);
    // Measured from entry, so the time includes sending the journal; the early refusals leave the
    // previous value.
    handout_time_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // The key last tried, which may be the new one made above, is kept with the slots for the next
    // START.
    if (!ok) unsettled_ = Unsettled{run.run_key, request.slots};
    if (!ok || numbers.size() != count) {
        batch.refusal = (ok ? "The line database holds a different run under this run's key." : error) + refused;
        return batch;
    }
    open_run_ = run;
    batch.ok = true;
    batch.numbers = std::move(numbers);
    // The settings keep the number the line's space was started from.
    batch.current_after_run = request.current;
    return batch;
}

std::string LineStation::RecordRun(const PortRecords& records, const run::RunRecipe& recipe, const LocalTime& time,
                                   Operator& op) {
    // With no open run (stand-alone or refused START) there is nothing to record and nothing is
    // lost.
    if (!open_run_) return {};
    const auto started = std::chrono::steady_clock::now();
    JournalRun run;
    run.run_key = open_run_->run_key;
    run.station = config_.Station;
    run.space_id = open_run_->space_id;
    run.give_back = open_run_->give_back;
    run.tested_at = run::RecordTime(time);
    run.recipe = recipe;
    run.drives = run::DriveRecords(records);
    // Consumed here, so the same run cannot be recorded twice.
    open_run_.reset();

    std::string error, lost;
    bool keep = true;
    auto kept = journal_.Load(error);
    if (!kept) {
        // Never written over: the unreadable journal moves aside for inspection, this run
        // starts a new one, and START is refused while the old one is there.
        const auto aside = unreadable_journal();
        std::error_code ec;
        // The rename happens only when nothing already sits at the aside path; otherwise that path
        // is reported as taken and the journal is left in place, neither moved nor written.
        if (!std::filesystem::exists(aside, ec)) std::filesystem::rename(journal_.path(), aside, ec);
        else ec = std::make_error_code(std::errc::file_exists);
        if (ec) {
            op.message_box(error + " It cannot be moved to " + aside.string() + " (" + ec.message() + ").", "Error");
            keep = false;
        } else {
            op.message_box(journal_.path().string() + " could not be read; it is kept as " + aside.string() +
                               " for inspection. START is refused until it is looked at and removed.",
                           "Error");
        }
        // This run starts a new journal list.
        kept.emplace();
    }
    kept->push_back(std::move(run));
    if (!keep || !journal_.Save(*kept, error)) {
        if (keep)
            op.message_box(error + " The run's records are sent to the line database without a local copy.", "Error");
        std::string send_error;
        // When the journal cannot hold the run, only this run (the list's last entry) is sent,
        // directly.
        if (!WithDatabase([&](pqxx::connection& c) { DeliverRun(c, kept->back()); }, send_error)) {
            op.message_box(send_error + " The run's line records are lost: only the production log has them.",
                           "Error");
            // A non-empty return reports the run's records as neither kept nor sent.
            lost = journal_.path().string() + ": the run's line records could be neither kept nor sent";
        }
    } else if (!DeliverJournal(error)) {
        op.message_box(error + " The run's records are kept in " + journal_.path().string() +
                           " and sent at the next START or at exit.",
                       "Warning");
    }
    record_time_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    return lost;
}

void LineStation::Flush(Operator& op) {
    std::string error;
    auto kept = journal_.Load(error);
    // An empty journal needs nothing sent; a journal that cannot be loaded is reported with Load's
    // error.
    if (kept && kept->empty()) return;
    if (!kept || !DeliverJournal(error))
        op.message_box(error + " Records not yet on the line are kept in " + journal_.path().string() +
                           " and sent at the next START or at exit.",
                       "Warning");
}

std::optional<std::vector<YieldRow>> LineStation::Yield(std::string& error) {
    std::vector<YieldRow> rows;
    const bool ok = WithDatabase(
        [&](pqxx::connection& c) {
            rows.clear();
            pqxx::read_transaction tx(c, "yield");
            const pqxx::result result = tx.exec(
                "SELECT station, day::text, result_code, drives FROM line_yield ORDER BY station, day, result_code");
            for (const auto& r : result)
                rows.push_back(
                    YieldRow{r[0].as<std::string>(), r[1].as<std::string>(), r[2].as<int>(), r[3].as<long long>()});
        },
        error, false);
    if (!ok) return std::nullopt;
    return rows;
}

std::optional<std::vector<PortYieldRow>> LineStation::PortYield(std::string& error) {
    std::vector<PortYieldRow> rows;
    const bool ok = WithDatabase(
        [&](pqxx::connection& c) {
            rows.clear();
            pqxx::read_transaction tx(c, "port yield");
            const pqxx::result result = tx.exec(
                "SELECT station, port_path, day::text, tested, passed FROM line_port_yield "
                "ORDER BY station, day, port_path");
            for (const auto& r : result)
                rows.push_back(PortYieldRow{r[0].as<std::string>(), r[1].as<std::string>(), r[2].as<std::string>(),
                                            r[3].as<long long>(), r[4].as<long long>()});
        },
        error, false);
    if (!ok) return std::nullopt;
    return rows;
}

}  // namespace stampline::line
