#pragma once
// Small fakes for the format tests: a start time for the test clock, and a disk image file
// whose first partition is the volume (what the system would show as its partition).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/disk_layout.h"
#include "platform/volume.h"
#include "support/fake_clock.h"

namespace stampline::test {

// The local time the format tests start at (the volume ID 11ED-2132).
inline constexpr LocalTime kFormatTestTime{2009, 3, 5, 10, 20, 30, 450};

// Creates a sparse image file of `bytes`.
inline void make_image(const std::filesystem::path& path, std::uint64_t bytes) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(path, bytes);
}

inline bool pread_all(const std::filesystem::path& path, std::uint64_t offset, std::span<std::uint8_t> data) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return in.good() || (in.gcount() == static_cast<std::streamsize>(data.size()));
}

inline bool pwrite_all(const std::filesystem::path& path, std::uint64_t offset, std::span<const std::uint8_t> data) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) return false;
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.flush();
    return out.good();
}

// Disk layout over image files named by their path, with a settable geometry.
class ImageDiskLayout : public DiskLayout {
public:
    DiskGeometry geometry{0, 255, 63, 512};
    bool fail_write = false;
    int layouts_written = 0;

    std::unique_ptr<Disk> open_disk(std::string_view device_path) override {
        std::filesystem::path path(device_path);
        if (!std::filesystem::exists(path)) return nullptr;
        return std::make_unique<ImageDisk>(*this, path);
    }

private:
    class ImageDisk : public Disk {
    public:
        ImageDisk(ImageDiskLayout& owner, std::filesystem::path path) : owner_(owner), path_(std::move(path)) {}
        std::optional<DiskGeometry> geometry() override {
            if (owner_.geometry.bytes_per_sector == 0) return std::nullopt;
            return owner_.geometry;
        }
        bool read_first_sector(std::span<std::uint8_t> sector) override { return pread_all(path_, 0, sector); }
        bool write_partition_layout(std::span<const std::uint8_t> sector) override {
            if (owner_.fail_write) return false;
            ++owner_.layouts_written;
            return pwrite_all(path_, 0, sector);
        }

    private:
        ImageDiskLayout& owner_;
        std::filesystem::path path_;
    };
};

// The first partition of an image file as a volume. Counts what the formatter does and
// can refuse opens or writes.
class ImageVolumes : public VolumeAccess {
public:
    explicit ImageVolumes(std::filesystem::path image) : image_(std::move(image)) {}

    DriveType type = DriveType::Fixed;
    DiskGeometry geometry{0, 255, 63, 512};
    int refuse_opens = 0;                          // the next opens refused with `refusal`
    VolumeError refusal = VolumeError::AccessDenied;
    // Called with the 1-based number of each open; a reason refuses that open.
    std::function<std::optional<VolumeError>(int)> open_hook;
    bool fail_writes = false;
    int opens = 0, locks = 0, unlocks = 0, dismounts = 0, writes = 0;
    std::uint8_t partition_type() const {
        std::array<std::uint8_t, 512> mbr{};
        pread_all(image_, 0, mbr);
        return mbr[0x1BE + 4];
    }

    std::unique_ptr<Volume> open_volume(std::string_view volume_path, VolumeError* error) override {
        ++opens;
        VolumeError ignored;
        VolumeError& result = error ? *error : ignored;
        if (volume_path != image_.string()) {
            result = VolumeError::NotFound;
            return nullptr;
        }
        if (refuse_opens > 0) {
            --refuse_opens;
            result = refusal;
            return nullptr;
        }
        if (open_hook) {
            if (const auto reason = open_hook(opens)) {
                result = *reason;
                return nullptr;
            }
        }
        std::array<std::uint8_t, 512> mbr{};
        if (!pread_all(image_, 0, mbr)) {
            result = VolumeError::Failed;
            return nullptr;
        }
        result = VolumeError::None;
        const std::uint64_t first = bytes::le32(mbr, 0x1BE + 8);
        const std::uint64_t count = bytes::le32(mbr, 0x1BE + 12);
        return std::make_unique<ImageVolume>(*this, first, count);
    }
    DriveType drive_type(std::string_view) override { return type; }

private:
    class ImageVolume : public Volume {
    public:
        ImageVolume(ImageVolumes& owner, std::uint64_t first, std::uint64_t count)
            : owner_(owner), first_(first), count_(count) {}
        bool lock() override { return ++owner_.locks, true; }
        bool dismount() override { return ++owner_.dismounts, true; }
        bool unlock() override { return ++owner_.unlocks, true; }
        std::optional<DiskGeometry> geometry() override { return owner_.geometry; }
        std::optional<PartitionInfo> partition_info() override {
            PartitionInfo info;
            info.starting_offset = first_ * 512;
            info.length = count_ * 512;
            info.hidden_sectors = static_cast<std::uint32_t>(first_);
            info.partition_number = 1;
            info.partition_type = owner_.partition_type();
            return info;
        }
        bool set_partition_type(std::uint8_t type) override {
            std::array<std::uint8_t, 1> byte{type};
            return pwrite_all(owner_.image_, 0x1BE + 4, byte);
        }
        std::uint64_t size() override { return count_ * 512; }
        bool read(std::uint64_t offset, std::span<std::uint8_t> data) override {
            if (offset + data.size() > size()) return false;
            return pread_all(owner_.image_, first_ * 512 + offset, data);
        }
        bool write(std::uint64_t offset, std::span<const std::uint8_t> data) override {
            ++owner_.writes;
            if (owner_.fail_writes || offset + data.size() > size()) return false;
            return pwrite_all(owner_.image_, first_ * 512 + offset, data);
        }

    private:
        ImageVolumes& owner_;
        std::uint64_t first_, count_;
    };

    std::filesystem::path image_;
};

}  // namespace stampline::test
