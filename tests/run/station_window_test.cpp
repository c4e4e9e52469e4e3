// What a window asks of the main form on the emulated station, in both programs: the
// error dialog's lines, the device information, the UI loop staying served while drive
// work runs, and device notifications rescanning the drives after their settling delay.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "run/main_form.h"
#include "settings/ini_file.h"
#include "sim/station_notifications.h"
#include "steps/error_reports.h"
#include "support/station_test.h"
#include "support/temp_dir.h"

namespace stampline::run {
namespace {

using stampline::test::read_file;
using stampline::test::write_file;

// Holds the first command sent off the UI thread after arm() (that `which` picks, when
// given) until the UI thread releases it (or, as a guard against a frozen UI loop, until a
// long real-time limit passes).
class LatchedScsi : public ScsiPassThrough {
public:
    explicit LatchedScsi(ScsiPassThrough& inner) : inner_(inner) {}
    void arm(std::thread::id ui_thread, std::function<bool(const PassThroughRequest&)> which = {}) {
        std::lock_guard lock(mutex_);
        ui_thread_ = ui_thread;
        which_ = std::move(which);
        armed_ = true;
        released_ = false;
    }
    PassThroughReply execute(const PassThroughRequest& r) override {
        {
            std::unique_lock lock(mutex_);
            if (armed_ && std::this_thread::get_id() != ui_thread_ && (!which_ || which_(r))) {
                armed_ = false;
                held_ = true;
                released_by_ui_ = cv_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; });
                held_ = false;
            }
        }
        return inner_.execute(r);
    }
    std::optional<DeviceNumber> device_number(std::string_view path) override { return inner_.device_number(path); }

    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    bool released_by_ui() const {
        std::lock_guard lock(mutex_);
        return released_by_ui_;
    }

private:
    ScsiPassThrough& inner_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::thread::id ui_thread_;
    std::function<bool(const PassThroughRequest&)> which_;
    bool armed_ = false;
    bool held_ = false;
    bool released_ = false;
    bool released_by_ui_ = false;
};

class StationWindow : public stampline::test::StationTest {
protected:
    // The station with device notifications, and every command passing the latch.
    MainForm& open() {
        return StationTest::open([this](Platform& p) {
            notifications = std::make_unique<sim::StationNotifications>(*station);
            latch = std::make_unique<LatchedScsi>(*p.scsi);
            p.scsi = latch.get();
            p.notifications = notifications.get();
        });
    }

    // Runs `operation` on the UI thread with the first command it sends off the UI thread
    // held, while a timer ticks on the loop and another thread posts a message. The hold
    // ends only from the timer, after the loop served it several times and ran the
    // message: a UI thread stuck in the operation would never get there.
    template <class Operation>
    void WithUiLoopServed(Operation operation, std::function<bool(const PassThroughRequest&)> which = {}) {
        int ticks_while_held = 0;
        bool posted_ran = false;
        std::thread poster;
        constexpr int kTimer = 90;
        loop.start_timer(kTimer, std::chrono::milliseconds(10), [&] {
            if (!latch->held()) return;
            if (++ticks_while_held == 1) poster = std::thread([&] { loop.post([&] { posted_ran = true; }); });
            if (ticks_while_held >= 5 && posted_ran) latch->release();
        });
        latch->arm(std::this_thread::get_id(), std::move(which));
        operation();
        loop.kill_timer(kTimer);
        if (poster.joinable()) poster.join();
        EXPECT_TRUE(latch->released_by_ui()) << "the UI loop was not served while the drive work was held";
        EXPECT_GE(ticks_while_held, 5);
        EXPECT_TRUE(posted_ran);
        EXPECT_FALSE(form->Busy());
    }

    std::unique_ptr<sim::StationNotifications> notifications;
    std::unique_ptr<LatchedScsi> latch;
};

// Demo ports: drives 1-3 on root ports 1-3 (slots 0-2).

TEST_P(StationWindow, ErrorLinesKeepTheParametersOfTheRunAfterALaterLoadIni) {
    build(1, 1, "wrong-chip-id chips=1:1");
    MainForm& f = open();
    f.ExecuteBtnClick();
    ASSERT_EQ(f.ports().snapshot(0).Result, ResultCode::ModuleCheckFail);
    const auto lines = f.ErrorReportLines(0);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Flash Setting - ID:"), std::string::npos) << lines[0];

    // Another settings file with two channels: a chip index computed from it would differ.
    std::string other = read_file(dir / "Stampline.ini");
    write_file(dir / "other.ini", other);
    settings::IniFile(dir / "other.ini").WriteString("FlashSetting", "Channel", "2");
    ASSERT_TRUE(f.LoadIniFrom("other"));
    EXPECT_EQ(f.form().ini.Channel, 2);
    EXPECT_EQ(f.form().SettingsFile, dir / "other.ini");
    EXPECT_EQ(f.ErrorReportLines(0), lines);

    auto later = steps::MakeDownloadParameters(f.form().ini, settings::FlashPart{});
    const auto report = f.ports().report(0, 0);
    EXPECT_NE(steps::DecodeStepReport(ResultCode::ModuleCheckFail,
                                      std::span<const std::uint8_t>(report.data(), steps::StoredReportSize), later),
              lines);
    // A slot without an error shows its long text.
    EXPECT_EQ(f.ErrorReportLines(5), std::vector<std::string>{"No Error"});
}

TEST_P(StationWindow, DeviceInformationInLoaderInFirmwareAndUnplugged) {
    build(2);
    MainForm& f = open();

    // Fresh drives answer from their loader: the notice, no firmware text.
    const auto loader = f.DeviceInformation(0);
    ASSERT_TRUE(loader);
    EXPECT_TRUE(loader->loader) << loader->ModNumEdit;
    EXPECT_EQ(loader->FWInfoEdit, "");

    f.ExecuteBtnClick();
    ASSERT_EQ(f.list().rows()[0].status, "Pass");
    const auto fw = f.DeviceInformation(0);
    ASSERT_TRUE(fw);
    EXPECT_FALSE(fw->loader);
    EXPECT_NE(fw->FWInfoEdit, "");
    EXPECT_NE(fw->FWInfoEdit, device::FirmwareInfoFailText);
    EXPECT_LE(fw->FWInfoEdit.size(), device::FirmwareInfoMaxChars);
    EXPECT_EQ(fw->CapEdit, "7648 MB");  // the demo drives' 15 663 104 sectors
    if (sata()) {
        EXPECT_EQ(fw->ModNumEdit.rfind("VT K8x SSD 8G", 0), 0u) << fw->ModNumEdit;
        EXPECT_NE(fw->SNEdit.find(f.ports().snapshot(0).SerialNumber), std::string::npos) << fw->SNEdit;
        EXPECT_NE(fw->FWVerEdit, "");
    } else {
        EXPECT_EQ(fw->ModNumEdit.size(), 24u);
        EXPECT_EQ(fw->SNEdit, "");
        EXPECT_EQ(fw->FWVerEdit, "");
    }

    ASSERT_TRUE(station->unplug("Drive2"));
    const auto gone = f.DeviceInformation(1);
    ASSERT_TRUE(gone);
    for (const auto* box : {&gone->ModNumEdit, &gone->FWVerEdit, &gone->SNEdit, &gone->CapEdit})
        EXPECT_EQ(*box, "Fail");
    EXPECT_EQ(gone->FWInfoEdit, device::FirmwareInfoFailText);

    // Nothing for a slot with no drive.
    EXPECT_FALSE(f.DeviceInformation(7));
}

TEST_P(StationWindow, UiLoopIsServedDuringRefreshTransferDetectAndDeviceInformation) {
    build(2);
    MainForm& f = open();

    WithUiLoopServed([&] { f.RefreshBtnClick(); });
    EXPECT_EQ(f.IdentifiedCount(), 2);
    EXPECT_TRUE(f.ExecuteBtnEnabled());

    // The confirm pass of a refresh after a removal.
    ASSERT_TRUE(station->unplug("Drive2"));
    WithUiLoopServed([&] {
        f.OnDeviceChange(DeviceEvent::RemovalComplete, DeviceInterfaceType);
        const int before = f.refresh_count();
        loop.run_until([&] { return f.refresh_count() > before; });
    });
    EXPECT_EQ(f.IdentifiedCount(), 1);
    EXPECT_FALSE(f.ports().snapshot(1).Present);

    WithUiLoopServed([&] { EXPECT_TRUE(f.DeviceInformation(0)); });

    WithUiLoopServed([&] {
        const auto found = f.FlashAutoDetectBtnClick();
        ASSERT_TRUE(found) << ::testing::PrintToString(op.texts());
        EXPECT_EQ(found->ChnnelBankEdit, "4 / 2");
    });

    f.ExecuteBtnClick();  // pre-format builds the table the transfer reads
    // Held within the transfer itself (a program download or the table: over 4 KiB), past
    // the rescan that START does first.
    const auto transfer = [](const PassThroughRequest& r) { return r.data.size() > 4096; };
    f.ChooseRd(RdAction::GetTable);
    WithUiLoopServed([&] { f.ExecuteBtnClick(); }, transfer);
    EXPECT_EQ(f.last_transfer(), TableTransferOutcome::GetOk);
    write_file(dir / "TableOut.txt", read_file(dir / "TableIn.txt"));
    f.ChooseRd(RdAction::PutTable);
    op.shown.clear();
    WithUiLoopServed([&] { f.ExecuteBtnClick(); }, transfer);
    EXPECT_EQ(f.last_transfer(), TableTransferOutcome::PutOk);
    EXPECT_EQ(op.texts(), std::vector<std::string>{"Put Def. Table O.K."});
}

TEST_P(StationWindow, PlugAndUnplugGiveOneRefreshEachAfterTheirDelay) {
    build(3);
    MainForm& f = open();
    ASSERT_TRUE(f.RegisterDeviceNotifications());
    const int start = f.refresh_count();

    // The notification arms the delayed refresh and disables START; the refresh follows
    // only once the timer is served.
    const auto notified = [&] {
        loop.run_until([&] { return loop.timer_active(RefreshTimerId) || f.refresh_count() != start; });
    };
    ASSERT_TRUE(station->unplug("Drive2"));
    notified();
    EXPECT_EQ(f.refresh_count(), start);
    EXPECT_FALSE(f.ExecuteBtnEnabled());
    loop.run_for(std::chrono::milliseconds(4000));
    EXPECT_EQ(f.refresh_count(), start + 1);
    EXPECT_FALSE(f.ports().snapshot(1).Present);
    EXPECT_EQ(f.IdentifiedCount(), 2);

    ASSERT_TRUE(station->plug("Drive2"));
    loop.run_until([&] { return loop.timer_active(RefreshTimerId) || f.refresh_count() != start + 1; });
    EXPECT_EQ(f.refresh_count(), start + 1);
    loop.run_for(std::chrono::milliseconds(4000));
    EXPECT_EQ(f.refresh_count(), start + 2);
    EXPECT_TRUE(f.ports().snapshot(1).Identified);
    EXPECT_EQ(f.IdentifiedCount(), 3);

    // A burst gives one refresh.
    ASSERT_TRUE(station->unplug("Drive1"));
    ASSERT_TRUE(station->unplug("Drive3"));
    ASSERT_TRUE(station->plug("Drive3"));
    loop.run_for(std::chrono::milliseconds(6000));
    EXPECT_EQ(f.refresh_count(), start + 3);
    EXPECT_FALSE(f.ports().snapshot(0).Present);
}

// The drive pulled during the run gives no rescan while it runs, one once it has ended;
// the rows of the run's drives, the pulled one too, keep their results.
TEST_P(StationWindow, NotificationDuringARunRescansOnceAfterItAndKeepsTheRunsRows) {
    build(2, 2, "unplug step=download");
    MainForm& f = open();
    ASSERT_TRUE(f.RegisterDeviceNotifications());
    const int start = f.refresh_count();
    f.ExecuteBtnClick();
    EXPECT_EQ(f.last_start(), StartOutcome::Ran);
    EXPECT_FALSE(station->plugged("Drive2"));
    EXPECT_EQ(f.refresh_count(), start);
    const std::string pulled_status = f.list().rows()[1].status;
    EXPECT_EQ(pulled_status.rfind("Fail (", 0), 0u) << pulled_status;
    loop.run_for(std::chrono::milliseconds(4000));
    EXPECT_EQ(f.refresh_count(), start + 1);
    EXPECT_FALSE(loop.timer_active(RefreshTimerId));
    EXPECT_EQ(f.list().rows()[0].status, "Pass");
    EXPECT_EQ(f.list().rows()[1].status, pulled_status);
    f.RefreshBtnClick();
    EXPECT_EQ(f.refresh_count(), start + 2);
    EXPECT_FALSE(f.ports().snapshot(1).Present);
}

TEST_P(StationWindow, SaveAndLoadIniShareOneNameRule) {
    build(1);
    MainForm& f = open();
    const auto revision = f.revision();
    EXPECT_TRUE(f.SaveIniAs("copy"));  // as the dialog gives it: ".ini" added, in the home folder
    EXPECT_TRUE(std::filesystem::exists(dir / "copy.ini"));
    EXPECT_EQ(f.form().SettingsFile, dir / "copy.ini");
    op.file_choices.push_back("second");
    EXPECT_TRUE(f.INISaveBtnClick());
    EXPECT_TRUE(std::filesystem::exists(dir / "second.ini"));
    EXPECT_GT(f.revision(), revision);

    // A missing file: its message, and the settings file stays.
    op.shown.clear();
    EXPECT_FALSE(f.LoadIniFrom("missing"));
    ASSERT_EQ(op.shown.size(), 1u);
    EXPECT_NE(op.shown[0].text.find("missing.ini"), std::string::npos) << op.shown[0].text;
    EXPECT_EQ(f.form().SettingsFile, dir / "second.ini");
    op.file_choices.push_back("copy.ini");
    EXPECT_TRUE(f.INILoadBtnClick());
    EXPECT_EQ(f.form().SettingsFile, dir / "copy.ini");
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, StationWindow, ::testing::Values(Flavor::Sata, Flavor::Usb),
                         [](const auto& info) { return std::string(flavor_word(info.param)); });

}  // namespace
}  // namespace stampline::run
