/*
 * Three tests share one work buffer. The SATA interface test writes a seeded 16-bit word pattern
 * into vendor-area buffers and reads it back twenty times for each buffer. WaitFirmwareReady polls
 * until the production firmware answers, and the read/write test then finds the capacity, splits
 * it into gigabyte chunks and runs the fixed write/read sequence on a spread of them and on the
 * last sector. Sector patterns depend only on the first LBA of a transfer, so a read checks what
 * an earlier write at that LBA stored without any state kept between the calls.
 */
#include "steps/rw_test.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/trace.h"
#include "steps/test_program.h"

namespace stampline::steps {

using namespace std::chrono_literals;

// Each read repeats the offset and count of an earlier write in the same chunk, with other
// transfers in between; every operation ends below offset 154934, inside the 0x200000-sector
// chunk, and the largest count, 126, equals MaxTransferSectors.
const std::array<RwOperation, 14> RwSequence{{
    {true, 150, 1},
    {false, 150, 1},
    {true, 180000, 1},
    {true, 100033, 5},
    {true, 80058, 4},
    {true, 5000, 26},
    {false, 100033, 5},
    {false, 180000, 1},
    {false, 5000, 26},
    {true, 15000, 126},
    {true, 154900, 33},
    {false, 80058, 4},
    {false, 15000, 126},
    {false, 154900, 33},
}};

// E.g. iteration 19 gives 0x1000 + 209 = 0x10D1.
std::uint16_t PatternSeed(int iteration) { return static_cast<std::uint16_t>(0x1000 + 11 * iteration); }

void FillInterfacePattern(std::span<std::uint8_t> data, std::uint16_t seed) {
    // Words wrap at 16 bits; an odd last byte is left untouched.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        bytes::put_le16(data, i, static_cast<std::uint16_t>(seed + i / 2));
}

void FillSectorPattern(std::span<std::uint8_t> data, std::uint32_t lba) {
    // The pattern runs on across the whole transfer rather than restarting at each sector: LBA 150
    // gives base 0x9600, and the 32256 words of a 126-sector transfer pass 0xFFFF and wrap, so a
    // read can compare only when it starts at its write's LBA.
    const unsigned base = (lba % 256) * 256;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        bytes::put_le16(data, i, static_cast<std::uint16_t>(base + i / 2));
}

long FirstPatternMismatch(std::span<const std::uint8_t> data, std::uint32_t lba) {
    const unsigned base = (lba % 256) * 256;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        if (bytes::le16(data, i) != static_cast<std::uint16_t>(base + i / 2)) return static_cast<long>(i / 2);
    return -1;
}

ChunkPlan PlanChunks(std::uint64_t capacity) {
    ChunkPlan plan;
    plan.capacity = capacity;
    plan.gigabytes = static_cast<std::uint32_t>(capacity / ChunkSectors);
    const auto g = plan.gigabytes;
    // E.g. 40 GiB gives G = 40, S = 4 and chunks 0, 4, ..., 36, ten in all; below 1 GiB, G is 0
    // and no chunk is tested.
    plan.stride = g < 16 ? 1 : g < 32 ? 2 : g < 64 ? 4 : g < 128 ? 8 : 16;
    for (std::uint32_t c = 0; c < g; c += plan.stride) plan.chunks.push_back(c);
    return plan;
}

// Bytes 120-123, little-endian, are IDENTIFY words 60-61.
std::uint64_t CapacityFromIdentify(std::span<const std::uint8_t> identify) { return bytes::le32(identify, 120); }

std::uint64_t CapacityFromReadCapacity(std::span<const std::uint8_t> reply) {
    // The last LBA is widened to 64 bits before the +1, so 0xFFFFFFFF gives 2^32 instead of
    // wrapping to 0.
    return static_cast<std::uint64_t>(bytes::be32(reply, 0)) + 1;
}

bool PatternTest(device::Controller& ctl, std::string_view path, int sector_buffer, WorkBuffer buffer) {
    if (buffer.size() < PatternBytes) return false;
    const auto data = buffer.first(PatternBytes);
    const bool one = sector_buffer == 1;
    const std::uint32_t offset = one ? PatternBufferOneOffset : 0;
    tracef(ctl.trace(), "# pattern test (sector buf %d) ", sector_buffer);
    for (int n = 0; n < PatternIterations; ++n) {
        const std::uint16_t seed = PatternSeed(n);
        FillInterfacePattern(data, seed);
        // 64 sectors of 512 bytes carry the 32 KiB pattern, written at PatternWriteLba and read
        // back from PatternReadLba.
        if (!ctl.WriteVendorArea(path, PatternWriteLba + offset, 64, 0, data, 0)) {
            ctl.trace().write(one ? "Error code = 0x33\n" : "Error code = 0x30\n");
            return false;
        }
        // Clearing the buffer first means a read that delivers no data cannot pass on the pattern
        // just written.
        std::fill(data.begin(), data.end(), std::uint8_t{0});
        bool same = false;
        if (!ctl.ReadVendorArea(path, PatternReadLba + offset, 64, 0, data)) {
            ctl.trace().write(one ? "Error code = 0x34\n" : "Error code = 0x31\n");
        } else {
            same = true;
            for (std::size_t i = 0; i < data.size() && same; i += 2)
                same = bytes::le16(data, i) == static_cast<std::uint16_t>(seed + i / 2);
            if (!same) ctl.trace().write(one ? "Error code = 0x35\n" : "Error code = 0x32\n");
        }
        if (!same) {
            tracef(ctl.trace(), "compare fail ! (loop count = %d)\n", n);
            return false;
        }
        // A dot after every tenth iteration, so two in a full run.
        if ((n + 1) % 10 == 0) ctl.trace().write(".");
    }
    ctl.trace().write("compare ok !\n");
    return true;
}

bool SataInterfaceTest(device::Controller& ctl, std::string_view path, const RunParameters& run,
                       WorkBuffer buffer) {
    if (ctl.flavor() == Flavor::Usb) return true;
    ctl.trace().write("\n3...start sata interface test:\n");
    if (!RunSataTestProgram(ctl, path, run, buffer)) return false;
    // Buffer 1 is tested only after buffer 0 has passed.
    return PatternTest(ctl, path, 0, buffer) && PatternTest(ctl, path, 1, buffer);
}

bool WaitFirmwareReady(device::Controller& ctl, std::string_view path, const RunParameters& run,
                       WorkBuffer buffer) {
    // A buffer under 512 bytes skips every step, the reset included, and still returns true.
    if (buffer.size() < 512) return true;
    if (ctl.flavor() == Flavor::Usb) {
        ctl.ResetController(path, run.download.ImageCount == 1 ? 2 : 4);
        // Up to 11 INQUIRY attempts, 1000 ms apart; a stopped worker ends the loop early, and the
        // outcome is not checked either way.
        for (int attempt = 0; attempt < 11; ++attempt) {
            std::uint32_t transferred = 0;
            if (ctl.Inquiry(path, 36, buffer.first(36), transferred)) break;
            if (!ctl.wait(1000ms)) break;
        }
        return true;
    }
    ctl.ResetController(path, 2);
    ctl.wait(300ms);
    ctl.SetFeatures(path, 0xDC, 0x56);
    const auto sector = buffer.first(512);
    // Both counters are never reset, so each limit applies over the whole wait, not only to
    // failures or misses in a row.
    int failures = 0;
    int misses = 0;
    while (!ctl.stopped()) {
        if (!ctl.ReadSectorsPio(path, 1, ReadyMarkerLba, sector)) {
            ++failures;
            // The wait runs before the count test, so the eleventh failure still waits 1000 ms
            // before giving up.
            if (!ctl.wait(1000ms) || failures >= 11) break;
            continue;
        }
        if (std::equal(ReadyMarker.begin(), ReadyMarker.end(), sector.begin())) break;
        // Readable but not marked yet: pause between reads and give up after a while.
        if (++misses >= ReadyPollLimit || !ctl.wait(ReadyPollPause)) break;
    }
    return true;
}

bool WriteTestSectors(device::Controller& ctl, std::string_view path, std::uint32_t lba, std::uint8_t count,
                      WorkBuffer buffer) {
    const std::size_t size = std::size_t{count} * 512;
    if (count == 0 || buffer.size() < size) return false;
    tracef(ctl.trace(), "write:lba=0x%6lx  count=%3d\n", static_cast<unsigned long>(lba), count);
    FillSectorPattern(buffer.first(size), lba);
    if (!ctl.WriteSectors(path, lba, count, buffer.first(size))) {
        ctl.trace().write("Error code = 0x50\n");
        ctl.trace().write("DMA write time out !\n");
        return false;
    }
    return true;
}

bool ReadTestSectors(device::Controller& ctl, std::string_view path, std::uint32_t lba, std::uint8_t count,
                     WorkBuffer buffer) {
    const std::size_t size = std::size_t{count} * 512;
    if (count == 0 || buffer.size() < size) return false;
    const auto data = buffer.first(size);
    // Cleared so a read that delivers nothing cannot pass on what a previous write left in the
    // buffer.
    std::fill(data.begin(), data.end(), std::uint8_t{0});
    tracef(ctl.trace(), "read :lba=0x%6lx  count=%3d", static_cast<unsigned long>(lba), count);
    if (!ctl.ReadSectors(path, lba, count, data)) {
        ctl.trace().write("Error code = 0x51\n");
        ctl.trace().write("\n\nDMA read time out !\n");
        return false;
    }
    if (const long j = FirstPatternMismatch(data, lba); j >= 0) {
        const auto index = static_cast<std::size_t>(j);
        // The index is in words, and Err is the word at byte 2*index; e.g. LBA 150, word 300
        // prints value 0x9600 + 0x12C = 0x972C.
        tracef(ctl.trace(), "\n<Err>.......j=%4lx  ", static_cast<unsigned long>(index));
        tracef(ctl.trace(), "Err=%4x  ", static_cast<unsigned>(bytes::le16(data, 2 * index)));
        // The expected value as computed, before the 16-bit cut of the compare.
        tracef(ctl.trace(), "value=%4x \n", static_cast<unsigned>((lba % 256) * 256 + index));
        return false;
    }
    ctl.trace().write("...compare ok\n");
    return true;
}

bool ReadWriteTest(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer) {
    // 126 sectors of 512 bytes, 64512 bytes, the largest transfer the sequence makes.
    if (buffer.size() < std::size_t{MaxTransferSectors} * 512) return false;
    ctl.trace().write("\n5...start SSD system read/write test:\n");
    WaitFirmwareReady(ctl, path, run, buffer);

    std::uint64_t capacity = 0;
    // SATA takes the capacity from IDENTIFY DEVICE; any other flavor uses READ CAPACITY.
    if (ctl.flavor() == Flavor::Sata) {
        if (!ctl.IdentifyDevice(path, buffer.first(512))) {
            ctl.trace().write("Identify device fail !\n");
            return false;
        }
        capacity = CapacityFromIdentify(buffer.first(512));
    } else {
        if (!ctl.ReadCapacity(path, buffer.first(8))) {
            ctl.trace().write("Read capacity fail !\n");
            return false;
        }
        capacity = CapacityFromReadCapacity(buffer.first(8));
    }
    if (capacity == 0) {
        ctl.trace().write("Capacity is 0 !\n");
        return false;
    }
    const ChunkPlan plan = PlanChunks(capacity);
    tracef(ctl.trace(), "%llx", static_cast<unsigned long long>(capacity));
    tracef(ctl.trace(), " %uG", plan.gigabytes);

    for (const std::uint32_t chunk : plan.chunks) {
        // E.g. chunk 4 starts at LBA 4 × 0x200000 = 0x800000.
        const std::uint32_t base = chunk * ChunkSectors;
        for (const auto& op : RwSequence) {
            const std::uint32_t lba = base + op.offset;
            const bool ok = op.write ? WriteTestSectors(ctl, path, lba, op.sectors, buffer)
                                     : ReadTestSectors(ctl, path, lba, op.sectors, buffer);
            if (!ok) return false;
        }
    }
    // The last sector, capacity - 1, is written and read on its own after the chunks, so it is
    // checked even on a drive too small for any chunk.
    const auto last = static_cast<std::uint32_t>(capacity - 1);
    if (!WriteTestSectors(ctl, path, last, 1, buffer) || !ReadTestSectors(ctl, path, last, 1, buffer)) return false;
    ctl.trace().write("# Random read/write test.....pass\n");
    // On SATA the step's result is the cache flush's result.
    if (ctl.flavor() == Flavor::Sata) return ctl.FlushCache(path);
    return true;
}

}  // namespace stampline::steps
