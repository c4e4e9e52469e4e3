/*
 * Stands in for the drive operations a port worker calls, so run tests can script each drive. Each
 * override writes its own marker bytes or values into the buffers it gets, then passes its name to
 * call(). call() appends the name to calls and picks the outcome: a name in throwing raises
 * std::out_of_range, the name in hang_in blocks on the stop token, and any other name fails only
 * if it is in failing. Tests fill the public sets before a run and read calls, letter_tries and
 * the seen serial and label afterwards.
 */
#pragma once
// Scripted drive operations for the run tests: every call is recorded; named operations
// fail; one may hang until the worker is stopped.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/stop_signal.h"
#include "run/port_worker.h"

namespace stampline::run {

// Scripted drive operations: every call is recorded; named operations fail; one may hang
// until the worker is stopped.
class FakeSteps : public DriveSteps {
public:
    explicit FakeSteps(StopToken stop) : stop_(std::move(stop)) {}

    std::set<std::string> failing;
    std::set<std::string> throwing;
    std::string hang_in;
    // N makes the Nth FindDriveLetter call succeed; the earlier tries return false without being
    // added to calls.
    int letter_found_on_try = 1;  // 0: never
    std::vector<std::string> calls;
    // Set just before blocking, so a test can tell that the worker has reached the hang.
    std::atomic<bool> hanging{false};

    void PrepareBridge() override { call("PrepareBridge"); }
    bool FlashModuleCheck(std::span<std::uint8_t> work) override {
        work[0] = 0x4D;  // leaves a report
        return call("FlashModuleCheck");
    }
    bool RebuildBadBlockMark(std::span<std::uint8_t>, bool) override { return call("RebuildBadBlockMark"); }
    bool SataInterfaceTest(std::span<std::uint8_t> work) override {
        work[0] = 0xA0;
        return call("SataInterfaceTest");
    }
    bool FlashInterfaceTest(std::span<std::uint8_t> work, std::uint32_t& value, std::uint8_t& flag) override {
        work[0] = 0xB0;
        value = 0x1234;
        flag = 1;
        return call("FlashInterfaceTest");
    }
    void CheckDefectTableErase(std::span<std::uint8_t>) override { call("CheckDefectTableErase"); }
    bool PreFormat(std::span<std::uint8_t> work, bool, bool, bool) override {
        work[0] = 0xC0;
        return call("PreFormat");
    }
    void RecoverCodeBlock(std::span<std::uint8_t>) override { call("RecoverCodeBlock"); }
    bool DownloadFirmware(std::span<std::uint8_t>, std::uint8_t, const std::string& serial) override {
        serial_seen = serial;
        return call("DownloadFirmware");
    }
    bool ReadWriteTest(std::span<std::uint8_t>) override { return call("ReadWriteTest"); }
    bool WaitFirmwareReady(std::span<std::uint8_t>) override { return call("WaitFirmwareReady"); }
    bool PrepareBootRecord(bool) override { return call("PrepareBootRecord"); }
    bool FindDriveLetter(std::string& volume, char& letter) override {
        ++letter_tries;
        // Counts every try, failed ones included. With letter_found_on_try 3, tries 1 and 2 return
        // false, and try 3 is recorded and yields /dev/fake1 and E.
        if (letter_found_on_try == 0 || letter_tries < letter_found_on_try) return false;
        volume = "/dev/fake1";
        letter = 'E';
        return call("FindDriveLetter");
    }
    int FormatDrive(const std::string&, bool, const std::string& label, int) override {
        label_seen = label;
        // Turns the recorded outcome into 0 for success and -1 for failure.
        return call("FormatDrive") ? 0 : -1;
    }

    int letter_tries = 0;
    std::string serial_seen, label_seen;

private:
    bool call(const std::string& name) {
        calls.push_back(name);
        // Checked before hang_in and failing, so a name in throwing neither hangs nor returns.
        if (throwing.count(name)) throw std::out_of_range("reply too short");
        if (name == hang_in) {
            hanging = true;
            // Keeps waiting while wait_for returns true; once it returns false, the hung step
            // reports failure.
            while (stop_.wait_for(std::chrono::hours(1))) {
            }
            return false;
        }
        return failing.count(name) == 0;
    }
    StopToken stop_;
};

}  // namespace stampline::run
