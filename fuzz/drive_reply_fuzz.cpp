// Everything a drive answers: INQUIRY and the bridge's status word, version and revision
// (identification), identification data behind the bridge and READ CAPACITY (the list's
// capacity and the read/write test's), the flash identification block, event codes, the
// download counter, flash-test answers, firmware information, step reports and the
// defect-table image. A fake pass-through hands out the input as the replies: per
// request one byte of outcome (completed, opened, short count) and then the data.
#include <array>
#include <cstdint>
#include <vector>

#include "device/bridge.h"
#include "device/commands.h"
#include "device/transport.h"
#include "fuzz_support.h"
#include "platform/scsi.h"
#include "platform/trace.h"
#include "steps/defect_table.h"
#include "steps/error_reports.h"
#include "steps/flash_detect.h"
#include "steps/rw_test.h"
#include "support/fake_clock.h"

namespace {

class ReplyDrive : public stampline::ScsiPassThrough {
public:
    explicit ReplyDrive(fuzz::Input& in) : in_(in) {}
    stampline::PassThroughReply execute(const stampline::PassThroughRequest& r) override {
        const std::uint8_t outcome = in_.byte();
        stampline::PassThroughReply reply{(outcome & 2) == 0, (outcome & 1) == 0,
                                          static_cast<std::uint32_t>(r.data.size())};
        if (outcome & 4) reply.transferred = in_.byte();  // a short (or long) count
        if (r.direction == stampline::DataDirection::In) {
            const auto bytes = in_.take(r.data.size());
            std::copy(bytes.begin(), bytes.end(), r.data.begin());
        }
        return reply;
    }
    std::optional<stampline::DeviceNumber> device_number(std::string_view) override { return std::nullopt; }

private:
    fuzz::Input& in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stampline;
    fuzz::Input in(data, size);
    const Flavor flavor = in.flag() ? Flavor::Usb : Flavor::Sata;
    ReplyDrive drive(in);
    device::Transport transport(drive, flavor);
    NullTrace trace;
    test::FakeClock clock;
    device::Controller ctl(transport, clock, trace);
    const std::string path = "/dev/fuzz";

    (void)device::IdentifyBridge(transport, path, trace);
    std::array<std::uint8_t, 512> block{};
    if (device::IdentifyBehindBridge(transport, path, block)) (void)steps::CapacityFromIdentify(block);
    std::array<std::uint8_t, 8> capacity{};
    if (device::ReadCapacityDirect(transport, path, capacity)) (void)steps::CapacityFromReadCapacity(capacity);

    (void)ctl.ReadEventCode(path);
    std::uint8_t counter = 0;
    (void)ctl.ReadDownloadCounter(path, counter);
    std::uint8_t error = 0;
    (void)ctl.RunFlashTestStep(path, 3, 4, 2, 0x100, error);
    (void)ctl.DownloadBlock(path, device::DownloadKind::Firmware, 4, 0, block);
    std::vector<std::uint8_t> work(65536);
    if (ctl.ReadFirmwareInfo(path, work)) (void)std::string(reinterpret_cast<const char*>(work.data()), 41);

    steps::DownloadParameters p;
    p.Channel = static_cast<std::uint8_t>(in.byte() % 9);
    p.Bank = static_cast<std::uint8_t>(in.byte() % 9);
    p.CeCount = static_cast<std::uint8_t>(in.byte() % 5);
    if (ctl.ReadProgramData(path, device::ProgramData::FlashIdentification, 0, 0, work)) {
        const auto found = steps::ParseFlashIdentification(std::span(work).first(512));
        (void)steps::DetectedDriveCurrent(found.banks, found.chip_enables);
    }
    if (ctl.ReadProgramData(path, device::ProgramData::FirstErrorReport, 0, 0, work)) {
        const auto report = std::span<const std::uint8_t>(work).first(steps::StoredReportSize);
        for (const ResultCode code : {ResultCode::ModuleCheckFail, ResultCode::FlashTestFail,
                                      ResultCode::PreFormatFail, ResultCode::DownloadFail})
            (void)steps::DecodeStepReport(code, report, p);
        (void)steps::DecodeRecordReport(in.byte(), report, p);
    }
    if (ctl.ReadVendorArea(path, 0, 64, 0x14, std::span(work).first(steps::DefectTableImageSize)))
        (void)steps::DefectTableImageToText(std::span(work).first(steps::DefectTableImageSize), p.Channel);
    return 0;
}
