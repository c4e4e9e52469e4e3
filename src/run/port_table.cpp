/*
 * Keeps the twelve slots, each with its own mutex, record, report buffers, a generation counter
 * and a finished flag. A ticket is valid only while its generation still matches and the slot is
 * not finished. Issuing a ticket bumps the generation and clears the flag. Assigning records, a
 * revoke or a worker's finish sets the flag, which turns every later ticket write into a no-op.
 */
#include "run/port_table.h"

#include <algorithm>
#include <stdexcept>

namespace stampline::run {

PortTable::PortTable() = default;

PortTable::Slot& PortTable::at(int slot) {
    // A slot outside 0..SlotCount-1 throws rather than indexing past the array; every public call
    // goes through this check.
    if (slot < 0 || slot >= SlotCount) throw std::out_of_range("slot outside the port table");
    return slots_[static_cast<std::size_t>(slot)];
}

const PortTable::Slot& PortTable::at(int slot) const {
    if (slot < 0 || slot >= SlotCount) throw std::out_of_range("slot outside the port table");
    return slots_[static_cast<std::size_t>(slot)];
}

PortRecord PortTable::snapshot(int slot) const {
    const Slot& s = at(slot);
    std::lock_guard lock(s.mutex);
    return s.record;
}

// Each slot is locked only for its own copy, so the twelve records are not taken as one atomic
// set.
PortRecords PortTable::snapshot() const {
    PortRecords out;
    for (int i = 0; i < SlotCount; ++i) out[static_cast<std::size_t>(i)] = snapshot(i);
    return out;
}

void PortTable::assign(const PortRecords& records) {
    for (int i = 0; i < SlotCount; ++i) {
        Slot& s = at(i);
        std::lock_guard lock(s.mutex);
        // Bumping the generation and setting finished together revokes any ticket still held by a
        // worker of the old run.
        ++s.generation;
        s.finished = true;
        s.record = records[static_cast<std::size_t>(i)];
    }
}

SlotTicket PortTable::issue(int slot) {
    Slot& s = at(slot);
    std::lock_guard lock(s.mutex);
    ++s.generation;
    s.finished = false;
    return SlotTicket{slot, s.generation};
}

bool PortTable::finished(int slot) const {
    const Slot& s = at(slot);
    std::lock_guard lock(s.mutex);
    return s.finished;
}

ReportBuffer PortTable::report(int slot, std::size_t index) const {
    const Slot& s = at(slot);
    std::lock_guard lock(s.mutex);
    // An index outside the eight buffers returns a zero-filled buffer instead of throwing.
    if (index >= ReportBufferCount) return ReportBuffer{};
    return s.reports[index];
}

StepReportBuffers PortTable::reports(int slot) const {
    const Slot& s = at(slot);
    std::lock_guard lock(s.mutex);
    return s.reports;
}

bool PortTable::write_report(const SlotTicket& ticket, std::size_t index, std::span<const std::uint8_t> work) {
    // A bad index is rejected before the slot lookup, so it returns false without throwing. A bad
    // slot still throws.
    if (index >= ReportBufferCount) return false;
    Slot& s = at(ticket.slot);
    std::lock_guard lock(s.mutex);
    if (s.generation != ticket.generation || s.finished) return false;
    // Example: a 65536-byte work buffer copies 500 bytes, while a 100-byte one copies 100. The
    // rest of the 512-byte buffer keeps whatever an earlier run left there.
    const std::size_t n = std::min(work.size(), ReportCopySize);
    std::copy_n(work.begin(), n, s.reports[index].begin());
    return true;
}

}  // namespace stampline::run
