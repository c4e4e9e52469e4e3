/*
 * Loads a test program image into a fixed-size block and, when asked, patches a parameter record
 * into it. The record is built from the run's download parameters and chip-enable map. The block
 * is sent to the controller and the program is started. RunTestProgram and RunSataTestProgram both
 * go through LoadAndStart, which resets the controller, streams the file through SendProgramImage
 * and PrepareProgramImage, and starts the program only when the controller returns 0. Only the
 * first ProgramImageSize bytes of the caller's buffer are used.
 */
#include "steps/test_program.h"

#include <algorithm>
#include <fstream>

#include "platform/trace.h"

namespace stampline::steps {

std::array<std::uint8_t, ProgramParameterSizeNew> ProgramParameterRecord(const DownloadParameters& p,
                                                                         const device::ChipEnableMap& map) {
    // Value-initialised, so bytes 2 and 3, which nothing assigns, go out as zero.
    std::array<std::uint8_t, ProgramParameterSizeNew> r{};
    // TypeCode is stored high byte first, so 0x5000 gives r[0]=0x50 and r[1]=0x00.
    r[0] = static_cast<std::uint8_t>(p.TypeCode >> 8);
    r[1] = static_cast<std::uint8_t>(p.TypeCode);
    r[4] = p.Channel;
    r[5] = p.Bank;
    r[6] = p.EccMode;
    r[7] = p.DefPercentage;
    r[8] = p.ResPercentage;
    // The map is written from byte 9 onward, ahead of the drive current at byte 17.
    std::copy(map.begin(), map.end(), r.begin() + 9);
    r[17] = p.DrvCurrent;
    r[18] = p.Attr8;
    r[19] = FeatureFlags(p);
    r[20] = FeatureFlags2(p);
    return r;
}

std::size_t ProgramParameterSize(std::string_view test_image_stamp) {
    // Older stamps get 20 bytes, which leaves byte 20 of the image untouched by the patch.
    return settings::StampAtLeast(test_image_stamp) ? ProgramParameterSizeNew : ProgramParameterSizeOld;
}

bool PrepareProgramImage(std::istream& image, bool patch, const RunParameters& run, WorkBuffer buffer) {
    if (buffer.size() < ProgramImageSize) return false;
    auto block = buffer.first(ProgramImageSize);
    // Zeroing first pads an image shorter than the block with zeros.
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    // A short file sets eof and fail but not bad, so it is still accepted below.
    image.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    if (image.bad()) return false;
    if (patch) {
        const auto record = ProgramParameterRecord(run.download, run.chip_enable_map);
        const auto size = ProgramParameterSize(run.stamps.TestImageStamp);
        // Only `size` bytes of the record are copied, so an older image keeps its own byte at the
        // twenty-first position.
        std::copy_n(record.begin(), size, block.begin() + ProgramParameterOffset);
    }
    return true;
}

std::uint8_t SendProgramImage(device::Controller& ctl, std::string_view path, std::istream& image, bool patch,
                              const RunParameters& run, WorkBuffer buffer) {
    // 0xFF is returned when the block cannot be prepared, which a caller cannot tell apart from a
    // controller error byte of the same value.
    if (!PrepareProgramImage(image, patch, run, buffer)) return 0xFF;
    // The block sent is exactly ProgramImageSize bytes, whatever the buffer's larger size.
    return ctl.DownloadBlock(path, device::DownloadKind::ProgramImage, 64, 0, buffer.first(ProgramImageSize));
}

namespace {

bool LoadAndStart(device::Controller& ctl, std::string_view path, const std::filesystem::path& file, bool patch,
                  const char* error_format, const RunParameters& run, WorkBuffer buffer) {
    // The reset comes before the file is opened, so a missing image still leaves the controller
    // reset.
    ctl.ResetController(path, 0);
    std::ifstream image(file, std::ios::binary);
    if (!image) return false;
    const std::uint8_t result = SendProgramImage(ctl, path, image, patch, run, buffer);
    image.close();
    if (result != 0) {
        // The caller's format string receives the nonzero result byte.
        tracef(ctl.trace(), error_format, static_cast<unsigned>(result));
        return false;
    }
    // This runs only after the controller accepted the image.
    ctl.StartLoadedProgram(path);
    return true;
}

}  // namespace

TestProgramStart RunTestProgram(device::Controller& ctl, std::string_view path, const RunParameters& run,
                                WorkBuffer buffer) {
    TestProgramStart start;
    start.ok = LoadAndStart(ctl, path, run.TestImagePath(), true, "Error code=0x%x\n", run, buffer);
    // OptionBase is set only on success and otherwise keeps its default of 0.
    if (start.ok) start.OptionBase = run.download.TypeCode == 0x5000 ? 2 : 0;
    return start;
}

bool RunSataTestProgram(device::Controller& ctl, std::string_view path, const RunParameters& run,
                        WorkBuffer buffer) {
    // With patching off, the image bytes are sent as read, with no parameter record.
    return LoadAndStart(ctl, path, run.SataTestImagePath(), false, "Satatest : Error code=0x%x\n", run, buffer);
}

}  // namespace stampline::steps
