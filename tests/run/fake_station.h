#pragma once
// A station of fakes for the main-window tests: one USB 2.0 root hub with twelve ports,
// a USB mass-storage disk per plugged port, and bridges that answer just enough for the
// discovery and identification to take the drives as ours. The drive operations
// themselves come from FakeSteps.
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/disks.h"
#include "platform/named_lock.h"
#include "platform/platform.h"
#include "platform/scsi.h"
#include "platform/usb.h"
#include "run/fake_steps.h"
#include "run/port_worker.h"

namespace stampline::run::test {

class FakeStation : public UsbTopology, public DiskEnumerator, public ScsiPassThrough, public NamedLocks {
public:
    FakeStation() {
        platform.scsi = this;
        platform.usb = this;
        platform.disks = this;
        platform.locks = this;
    }

    // Ports are 1-based on the root hub: port p is slot p - 1.
    void plug(int port, bool ours = true) {
        std::lock_guard lock(mutex_);
        plugged_[port] = ours;
    }
    void unplug(int port) {
        std::lock_guard lock(mutex_);
        plugged_.erase(port);
    }
    int scans() const { return scans_; }

    // ---- UsbTopology ----
    std::optional<std::vector<UsbHubInterface>> hub_interfaces() override {
        ++scans_;
        return std::vector<UsbHubInterface>{{"root1", true, true}};
    }
    std::optional<int> port_count(std::string_view) override { return 12; }
    std::optional<UsbPortConnection> port(std::string_view, int p) override {
        std::lock_guard lock(mutex_);
        UsbPortConnection c;
        if (plugged_.count(p)) {
            c.status = UsbConnectionStatus::Connected;
            c.instance_id = "USB\\VID_3C7E&PID_0B01\\P" + std::to_string(p);
        }
        return c;
    }

    // ---- DiskEnumerator ----
    std::optional<std::vector<DiskInterface>> disk_interfaces() override {
        std::lock_guard lock(mutex_);
        std::vector<DiskInterface> out;
        for (auto [p, ours] : plugged_) {
            const std::string id = "\\\\?\\usbstor#disk&ven_vt&prod_k8x#p" + std::to_string(p) + "&0#{53f56307}";
            out.push_back({id, id});
        }
        return out;
    }
    std::vector<DiskDrive> disk_drives() override {
        std::lock_guard lock(mutex_);
        std::vector<DiskDrive> out;
        for (auto [p, ours] : plugged_)
            out.push_back({"USBSTOR\\DISK&VEN_VT&PROD_K8X\\P" + std::to_string(p) + "&0",
                           "USB\\VID_3C7E&PID_0B01\\P" + std::to_string(p), static_cast<std::uint32_t>(p)});
        return out;
    }
    std::vector<stampline::VolumeEntry> volumes() override { return {}; }

    // ---- ScsiPassThrough ----
    // Every command completes; the bridge version read fails, so the status word decides a
    // bridge type (ours) unless the drive is not ours, whose INQUIRY fails.
    PassThroughReply execute(const PassThroughRequest& r) override {
        const bool ours = is_ours(r.device_path);
        if (!r.cdb.empty() && r.cdb[0] == 0x12 && !ours) return {true, false, 0};
        if (!r.cdb.empty() && r.cdb[0] == 0xE0) return {true, false, 0};
        std::fill(r.data.begin(), r.data.end(), std::uint8_t{0});
        if (!r.cdb.empty() && r.cdb[0] == 0x25 && r.data.size() >= 8) {
            r.data[1] = 0x3B;  // READ CAPACITY: last LBA 0x003B0000 of 512-byte blocks
            r.data[6] = 0x02;
        }
        return {true, true, static_cast<std::uint32_t>(r.data.size())};
    }
    std::optional<DeviceNumber> device_number(std::string_view) override { return std::nullopt; }

    // ---- NamedLocks ----
    NamedLock& get(std::string_view) override { return lock_; }

    Platform platform;

private:
    bool is_ours(std::string_view path) {
        std::lock_guard lock(mutex_);
        for (auto [p, ours] : plugged_)
            if (path.find("#p" + std::to_string(p) + "&") != std::string_view::npos) return ours;
        return false;
    }
    struct Lock : NamedLock {
        bool lock() override {
            m.lock();
            return true;
        }
        void unlock() override { m.unlock(); }
        std::mutex m;
    } lock_;
    std::mutex mutex_;
    std::map<int, bool> plugged_;
    std::atomic<int> scans_{0};
};

// What the fake drive of each slot does; read by the steps factory on the worker threads
// (set before START).
struct StepScript {
    std::map<int, std::set<std::string>> failing;  // by slot
    std::map<int, std::string> hang_in;             // by slot
    std::map<int, std::vector<std::string>> calls;  // by slot, filled as the fakes die
    std::mutex mutex;

    DriveStepsFactory factory() {
        return [this](int slot, const PortRecord&, StopToken stop) -> std::unique_ptr<DriveSteps> {
            auto steps = std::make_unique<Recorder>(stop, *this, slot);
            std::lock_guard lock(mutex);
            steps->failing = failing[slot];
            steps->hang_in = hang_in[slot];
            return steps;
        };
    }

private:
    struct Recorder : FakeSteps {
        Recorder(StopToken stop, StepScript& script, int slot)
            : FakeSteps(std::move(stop)), script_(script), slot_(slot) {}
        ~Recorder() override {
            std::lock_guard lock(script_.mutex);
            script_.calls[slot_] = calls;
        }
        StepScript& script_;
        int slot_;
    };
};

}  // namespace stampline::run::test
