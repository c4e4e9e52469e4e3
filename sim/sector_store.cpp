/*
 * Two sector stores with the same read and write calls. MemorySectorStore keeps only nonzero
 * sectors in a map, and FileSectorStore keeps sector lba at byte offset lba × SectorSize of one
 * file. Each call holds the store's mutex for its whole run.
 */
#include "sim/sector_store.h"

#include <algorithm>
#include <cstring>

namespace stampline::sim {

bool MemorySectorStore::read(std::uint64_t lba, std::span<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    // Handles whole sectors only, so a partial final sector in `data` is left untouched. A sector
    // never written, or written as all zeros, reads as zeros.
    for (std::size_t off = 0; off + SectorSize <= data.size(); off += SectorSize, ++lba) {
        auto it = sectors_.find(lba);
        if (it == sectors_.end())
            std::fill_n(data.begin() + off, SectorSize, 0);
        else
            std::copy(it->second.begin(), it->second.end(), data.begin() + off);
    }
    return true;
}

bool MemorySectorStore::write(std::uint64_t lba, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    for (std::size_t off = 0; off + SectorSize <= data.size(); off += SectorSize, ++lba) {
        auto chunk = data.subspan(off, SectorSize);
        // Erasing all-zero sectors keeps the map holding nonzero sectors only, and read still
        // returns zeros for them.
        if (std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 0; }))
            sectors_.erase(lba);
        else
            sectors_[lba].assign(chunk.begin(), chunk.end());
    }
    return true;
}

std::unique_ptr<FileSectorStore> FileSectorStore::open(const std::filesystem::path& path, std::uint64_t sectors) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (!std::filesystem::exists(path, ec)) {
        std::ofstream create(path, std::ios::binary);
        if (!create) return nullptr;
    }
    const auto want = sectors * SectorSize;
    // The file only grows; a larger existing file keeps its length.
    if (std::filesystem::file_size(path, ec) < want) {
        std::filesystem::resize_file(path, want, ec);  // sparse: no data blocks allocated
        if (ec) return nullptr;
    }
    auto store = std::unique_ptr<FileSectorStore>(new FileSectorStore);
    store->file_.open(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!store->file_) return nullptr;
    return store;
}

bool FileSectorStore::read(std::uint64_t lba, std::span<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    // clear() resets the end-of-file and fail flags a previous short read left set, so the seek
    // and read can work.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(lba * SectorSize));
    file_.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A read that runs past the end of the file returns false.
    return static_cast<std::size_t>(file_.gcount()) == data.size();
}

bool FileSectorStore::write(std::uint64_t lba, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    file_.clear();
    file_.seekp(static_cast<std::streamoff>(lba * SectorSize));
    file_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Each write is flushed before the result is returned.
    file_.flush();
    return static_cast<bool>(file_);
}

}  // namespace stampline::sim
