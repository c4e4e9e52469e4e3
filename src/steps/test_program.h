#pragma once
// Loading the two test programs into a drive's RAM and starting them: "GDP.bin" (flash
// functions) with the run's parameter record patched in at 0xA00, and "satatest.bin"
// (loop-back buffers, flash interface test, defect-table transfer) byte for byte.
#include <array>
#include <cstdint>
#include <istream>
#include <string_view>

#include "device/commands.h"
#include "steps/download_parameters.h"

namespace stampline::steps {

inline constexpr std::size_t ProgramImageSize = 32768;
inline constexpr std::size_t ProgramParameterOffset = 0xA00;
inline constexpr std::size_t ProgramParameterSizeOld = 20;
inline constexpr std::size_t ProgramParameterSizeNew = 21;

// The record "GDP.bin" reads its flash configuration from. All 21 bytes are built; a test
// image older than "080924" receives only the first 20.
std::array<std::uint8_t, ProgramParameterSizeNew> ProgramParameterRecord(const DownloadParameters& p,
                                                                         const device::ChipEnableMap& map);
// 21 when the test image stamp is at least "080924", else 20.
std::size_t ProgramParameterSize(std::string_view test_image_stamp);

// Fills the first 32768 bytes of `buffer` with the image (zero padding, bytes after 32768
// ignored) and, with `patch`, the parameter record at 0xA00. False when the buffer is
// smaller than 32768 bytes or the stream cannot be read.
bool PrepareProgramImage(std::istream& image, bool patch, const RunParameters& run, WorkBuffer buffer);

// Prepares the image and sends it as one 64-sector block: 0 when the controller accepted
// it, otherwise the controller's error byte, or 0xFF when the transfer failed or the image
// could not be prepared.
std::uint8_t SendProgramImage(device::Controller& ctl, std::string_view path, std::istream& image, bool patch,
                              const RunParameters& run, WorkBuffer buffer);

struct TestProgramStart {
    bool ok = false;
    std::uint8_t OptionBase = 0;  // 2 for flash type 0x5000, else 0
};

// Reset (mode 0), load and start "GDP.bin". A missing image fails silently; a refused
// image writes "Error code=0x%x\n" and fails without starting anything.
TestProgramStart RunTestProgram(device::Controller& ctl, std::string_view path, const RunParameters& run,
                                WorkBuffer buffer);
// The same with "satatest.bin", unpatched; its error line is "Satatest : Error code=0x%x\n".
bool RunSataTestProgram(device::Controller& ctl, std::string_view path, const RunParameters& run,
                        WorkBuffer buffer);

}  // namespace stampline::steps
