#pragma once
// Shared pieces of the fuzz targets: a private scratch folder per process, files written
// from the input, and a reader that hands out the input piece by piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

// A folder of this process's own under the temporary folder, made once and emptied at exit.
inline const std::filesystem::path& Scratch() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "stampline-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        static const std::filesystem::path made(pattern);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return made;
    }();
    return dir;
}

inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Hands out the input front to back; reads past the end give zeros / empty pieces.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data, size) {}
    std::uint8_t byte() { return at_ < data_.size() ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    bool flag() { return (byte() & 1) != 0; }
    // Up to `n` bytes.
    std::span<const std::uint8_t> take(std::size_t n) {
        n = std::min(n, data_.size() - at_);
        const auto piece = data_.subspan(at_, n);
        at_ += n;
        return piece;
    }
    // The text up to the next NUL (or the end), the NUL consumed.
    std::string_view text() {
        const auto rest = data_.subspan(at_);
        const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        const auto n = static_cast<std::size_t>(end - rest.begin());
        at_ += std::min(n + 1, rest.size());
        return {reinterpret_cast<const char*>(rest.data()), n};
    }
    std::string_view rest() {
        const auto piece = data_.subspan(at_);
        at_ = data_.size();
        return {reinterpret_cast<const char*>(piece.data()), piece.size()};
    }
    bool empty() const { return at_ >= data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

}  // namespace fuzz
