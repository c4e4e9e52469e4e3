#pragma once
// The twelve drive slots shared by the UI thread and the port workers.
//
// Each slot has its own lock. The UI thread reads consistent snapshots and writes a slot
// only while no worker owns it (before a run, after a worker ended) or through the
// time-out/close path, which revokes the worker's ticket in the same locked step. A worker
// writes only its own slot and only through the ticket it was started with; once the
// ticket is revoked every later write of that worker is dropped, so a stopped worker never
// changes its slot again, whatever it is doing when the stop arrives.
#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "device/port_record.h"

namespace stampline::run {

// StepReportBuffers: 8 buffers of 512 bytes per slot. A failed module check, SATA test,
// flash test or pre-format copies the first 500 bytes of the worker's work buffer into
// buffer ResultCode - 1; the error dialog reads it back. Never cleared.
inline constexpr std::size_t ReportBufferCount = 8;
inline constexpr std::size_t ReportBufferSize = 512;
inline constexpr std::size_t ReportCopySize = 500;
using ReportBuffer = std::array<std::uint8_t, ReportBufferSize>;
using StepReportBuffers = std::array<ReportBuffer, ReportBufferCount>;

// The right of one worker to write one slot.
struct SlotTicket {
    int slot = -1;
    std::uint64_t generation = 0;
};

class PortTable {
public:
    PortTable();
    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    // --- UI thread -------------------------------------------------------------------
    PortRecord snapshot(int slot) const;
    PortRecords snapshot() const;
    // Replaces all twelve records (start-up, START). Revokes every outstanding ticket.
    void assign(const PortRecords& records);
    // Applies `change` to a slot's record under its lock.
    template <class F>
    void update(int slot, F&& change) {
        Slot& s = at(slot);
        std::lock_guard lock(s.mutex);
        change(s.record);
    }
    // Applies `change` to every record, slot by slot.
    template <class F>
    void update_all(F&& change) {
        for (int i = 0; i < SlotCount; ++i) update(i, change);
    }

    // Hands out the ticket for a new worker on `slot`; any earlier ticket is revoked and the
    // slot is marked as not finished.
    SlotTicket issue(int slot);
    // Revokes the slot's ticket unless its worker has already made its final write. When
    // revoked, `change` is applied in the same locked step and true is returned; when the
    // worker had finished, nothing changes and false is returned.
    template <class F>
    bool revoke_unless_finished(int slot, F&& change) {
        Slot& s = at(slot);
        std::lock_guard lock(s.mutex);
        if (s.finished) return false;
        ++s.generation;
        s.finished = true;
        change(s.record);
        return true;
    }
    // True once the slot's worker made its final write or was revoked.
    bool finished(int slot) const;

    // Report buffer `index` of a slot (a copy).
    ReportBuffer report(int slot, std::size_t index) const;
    // All eight report buffers of a slot (a copy).
    StepReportBuffers reports(int slot) const;

    // --- worker thread ---------------------------------------------------------------
    // Applies `change` to the ticket's slot; false (and nothing changed) when revoked.
    template <class F>
    bool write(const SlotTicket& ticket, F&& change) {
        Slot& s = at(ticket.slot);
        std::lock_guard lock(s.mutex);
        if (s.generation != ticket.generation || s.finished) return false;
        change(s.record);
        return true;
    }
    // The worker's last write: applies `change` and marks the slot finished, so a time-out
    // that fires afterwards leaves the result alone. False when the ticket was revoked.
    template <class F>
    bool finish(const SlotTicket& ticket, F&& change) {
        Slot& s = at(ticket.slot);
        std::lock_guard lock(s.mutex);
        if (s.generation != ticket.generation || s.finished) return false;
        change(s.record);
        s.finished = true;
        return true;
    }
    // Reads the ticket's slot (the worker's own values such as DevicePath).
    PortRecord read(const SlotTicket& ticket) const { return snapshot(ticket.slot); }
    // Copies up to ReportCopySize bytes of `work` into report buffer `index`; false when
    // revoked or `index` is outside the eight buffers.
    bool write_report(const SlotTicket& ticket, std::size_t index, std::span<const std::uint8_t> work);

private:
    struct Slot {
        mutable std::mutex mutex;
        PortRecord record;
        StepReportBuffers reports{};
        std::uint64_t generation = 0;
        bool finished = true;
    };
    Slot& at(int slot);
    const Slot& at(int slot) const;

    std::array<Slot, SlotCount> slots_;
};

}  // namespace stampline::run
