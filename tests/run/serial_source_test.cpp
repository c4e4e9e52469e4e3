// The run controller takes its serial numbers from a serial-number source and reports each
// finished run to a record sink, whichever they are: a line station's source that refuses
// refuses START before any drive is touched; numbers handed out go to the slots in slot
// order; the sink sees every identified drive of the run and is flushed at exit.
#include <gtest/gtest.h>

#include "run/main_form.h"
#include "settings/ini_file.h"
#include "support/station_test.h"

namespace stampline::run {
namespace {

// Fake serial-number source that keeps every request; when `refusal` is set it returns a batch
// carrying only that text, otherwise it hands out one number per requested slot.
class FakeSource : public SerialNumberSource {
public:
    SerialBatch HandOut(const SerialRequest& request) override {
        requests.push_back(request);
        SerialBatch batch;
        if (!refusal.empty()) {
            batch.refusal = refusal;
            return batch;
        }
        batch.ok = true;
        // Numbers follow the position in the request, not the slot number: a request for three
        // slots gets LN100, LN101 and LN102.
        for (std::size_t i = 0; i < request.slots.size(); ++i) batch.numbers.push_back("LN" + std::to_string(100 + i));
        // Echoes the request's current number, so the batch moves the current number nowhere.
        batch.current_after_run = request.current;
        return batch;
    }
    // Keeps the `logged` flag of each run, in call order.
    void AfterRun(const PortRecords&, bool logged) override { after_run.push_back(logged); }

    std::string refusal;
    std::vector<SerialRequest> requests;
    std::vector<bool> after_run;
};

// Fake record sink that keeps a copy of each run's records and counts calls to Flush.
class FakeSink : public ProductionRecordSink {
public:
    std::string RecordRun(const PortRecords& records, const RunRecipe&, const LocalTime&, Operator&) override {
        runs.push_back(records);
        return {};
    }
    void Flush(Operator&) override { ++flushes; }
    std::vector<PortRecords> runs;
    int flushes = 0;
};

class LineSource : public stampline::test::StationParts<::testing::Test> {
protected:
    // Builds a demo SATA station with `drives` drives and starts its numbering at 000000000100. It
    // switches off five test items and opens the form with both fakes wired in.
    MainForm& open(int drives) {
        build_demo(Flavor::Sata, drives);
        settings::IniFile ini(dir / "Stampline.ini");
        ini.WriteString("DeviceSetting", "SerialNum", "000000000100");
        for (const char* item : {"EnSataTest", "EnFlashTest", "EnPreFormat", "EnRWTest", "EnFormat"})
            ini.WriteString("TestItems", item, "0");
        return open_form(Flavor::Sata, {}, [this](MainFormConfig& config) {
            config.serial_source = &source;
            config.record_sink = &sink;
        });
    }

    FakeSource source;
    FakeSink sink;
};

TEST_F(LineSource, ARefusedHandOutRefusesStartBeforeAnyDriveIsTouched) {
    source.refusal = "The line database cannot be reached.";
    MainForm& f = open(2);
    f.ExecuteBtnClick();
    EXPECT_EQ(f.last_start(), StartOutcome::Refused);
    ASSERT_EQ(op.shown.size(), 1u);
    EXPECT_EQ(op.shown[0].text, source.refusal);
    EXPECT_EQ(op.shown[0].caption, "Error");
    for (const auto& r : f.ports().snapshot()) {
        EXPECT_EQ(r.ModuleStatus, StepStatus::NotRun);
        EXPECT_EQ(r.DownloadStatus, StepStatus::NotRun);
        EXPECT_EQ(r.SerialNumber, "");
    }
    // No run log file exists, so a refused START writes nothing to the log.
    EXPECT_FALSE(std::filesystem::exists(f.log().current()));
    EXPECT_TRUE(sink.runs.empty());
    // Once the line is back START can be pressed again without a refresh.
    EXPECT_TRUE(f.ExecuteBtnEnabled());
    EXPECT_FALSE(f.WaitPanelVisible());
    // The stored serial number stays where it was before the refusal.
    EXPECT_EQ(f.form().ini.SerialNum, "000000000100");
}

TEST_F(LineSource, NumbersGoToTheSlotsInOrderAndTheSinkSeesTheWholeRun) {
    MainForm& f = open(3);
    f.ExecuteBtnClick();
    ASSERT_EQ(f.last_start(), StartOutcome::Ran);
    ASSERT_EQ(source.requests.size(), 1u);
    const SerialRequest& request = source.requests[0];
    // The three drives fill slots 0 to 2, so each slot's index equals its position in the request.
    EXPECT_EQ(request.slots, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(request.current, "000000000100");
    EXPECT_EQ(request.ModelNum, "VT K8x SSD 8G");
    EXPECT_TRUE(request.rules.download);
    EXPECT_TRUE(request.rules.auto_increase);
    EXPECT_FALSE(request.rules.rebuild);

    ASSERT_EQ(sink.runs.size(), 1u);
    int recorded = 0;
    // Walks every slot but counts only identified ones. By the mapping above, slot 2 should carry
    // LN102.
    for (int slot = 0; slot < SlotCount; ++slot) {
        const PortRecord& r = sink.runs[0][static_cast<std::size_t>(slot)];
        if (!r.Identified) continue;
        ++recorded;
        EXPECT_EQ(r.SerialNumber, "LN" + std::to_string(100 + slot));
        EXPECT_EQ(r.DownloadStatus, StepStatus::Pass);
        EXPECT_EQ(r.Overall, 1);
    }
    EXPECT_EQ(recorded, 3);
    EXPECT_EQ(source.after_run, std::vector<bool>{true});
    // The third drive's number must appear in the log as a tab-separated field.
    EXPECT_NE(stampline::test::read_file(f.log().current()).find("\tLN102\t"), std::string::npos);

    // Nothing flushes the sink during the run; only Exit does, once.
    EXPECT_EQ(sink.flushes, 0);
    f.Exit();
    EXPECT_EQ(sink.flushes, 1);
}

}  // namespace
}  // namespace stampline::run
