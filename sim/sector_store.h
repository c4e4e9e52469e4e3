#pragma once
// Where an emulated disk keeps its sectors: a sparse image file, or memory for tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace stampline::sim {

inline constexpr std::size_t SectorSize = 512;

class SectorStore {
public:
    virtual ~SectorStore() = default;
    // `data` is a whole number of sectors; sectors never written read as zeros.
    virtual bool read(std::uint64_t lba, std::span<std::uint8_t> data) = 0;
    virtual bool write(std::uint64_t lba, std::span<const std::uint8_t> data) = 0;
};

class MemorySectorStore : public SectorStore {
public:
    bool read(std::uint64_t lba, std::span<std::uint8_t> data) override;
    bool write(std::uint64_t lba, std::span<const std::uint8_t> data) override;

private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> sectors_;
};

// A sparse file of `sectors` × 512 bytes, created (or extended) on open.
class FileSectorStore : public SectorStore {
public:
    static std::unique_ptr<FileSectorStore> open(const std::filesystem::path& path, std::uint64_t sectors);
    bool read(std::uint64_t lba, std::span<std::uint8_t> data) override;
    bool write(std::uint64_t lba, std::span<const std::uint8_t> data) override;

private:
    std::mutex mutex_;
    std::fstream file_;
};

}  // namespace stampline::sim
