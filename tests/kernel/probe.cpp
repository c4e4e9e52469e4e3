// A small program for the guest tests: drives the Linux disk, volume and lock
// implementations directly, without a station around them.
//
//   stampline-kernel-probe partition-format DEVICE LABEL
//       partitions the disk DEVICE (capacity read with READ CAPACITY through the SCSI
//       pass-through), waits for its volume and formats it FAT32 with LABEL.
//   stampline-kernel-probe scan
//       walks the USB tree and discovers the disks as a refresh does, without sending a
//       command to any disk: "slot N <instance id>" per present slot, "disk <device path>
//       <parent instance id>" per disk.
//   stampline-kernel-probe hold-lock NAME MILLISECONDS
//       takes the named lock, holds it, lets it go.
//   stampline-kernel-probe take-lock NAME
//       takes the named lock and lets it go at once.
// Every event is a line "<what> <monotonic ms>" on standard output.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "device/commands.h"
#include "device/discovery.h"
#include "device/transport.h"
#include "format/format_context.h"
#include "format/format_drive.h"
#include "format/partition.h"
#include "platform/linux/disk_layout_linux.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/volume_linux.h"
#include "platform/trace.h"
#include "run/drive_volume.h"

using namespace stampline;

namespace {

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Event(const std::string& what) {
    std::printf("%s %lld\n", what.c_str(), NowMs());
    std::fflush(stdout);
}

int PartitionFormat(const std::string& device, const std::string& label) {
    linux_platform::LinuxPlatform linux_host;
    auto layout = linux_platform::MakeLinuxDiskLayout();
    auto volumes = linux_platform::MakeLinuxVolumeAccess();
    Platform platform = linux_host.platform();
    platform.layout = layout.get();
    platform.volumes = volumes.get();
    StdoutTrace out;

    device::Transport transport(*platform.scsi, Flavor::Usb);
    device::Controller controller(transport, *platform.clock, out);
    if (!format::CreatePartition(*layout, controller, device)) {
        Event("partition-failed");
        return 1;
    }
    Event("partitioned");

    std::string volume_path;
    char letter = 0;
    bool found = false;
    for (int attempt = 0; attempt < 20 && !found; ++attempt) {
        found = run::FindDriveVolume(platform, transport, out, device, volume_path, letter);
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!found) {
        Event("no-volume");
        return 1;
    }
    Event("volume " + volume_path);

    format::FormatContext context{*volumes, *platform.clock, out, out};
    const int code = format::FormatDrive(context, volume_path, letter ? letter : '?', true, label,
                                         format::FormatIndexFat32);
    Event("format-result " + std::to_string(code));
    return code == format::FormatOk ? 0 : 1;
}

int Scan() {
    linux_platform::LinuxPlatform linux_host;
    NullTrace quiet;
    device::Transport transport(*linux_host.platform().scsi, Flavor::Usb);
    device::DeviceScanner scanner(linux_host.platform(), transport, quiet);
    ScanTable scan;
    std::vector<device::DiskRecord> disks;
    const int found = scanner.ScanDevices(scan, disks);
    for (int slot = 0; slot < SlotCount; ++slot) {
        const auto& record = scan[static_cast<std::size_t>(slot)];
        if (record.Present) std::printf("slot %d %s\n", slot, record.UsbInstanceId.c_str());
    }
    for (int i = 0; i < found && i < static_cast<int>(disks.size()); ++i)
        std::printf("disk %s %s\n", disks[static_cast<std::size_t>(i)].DevicePath.c_str(),
                    disks[static_cast<std::size_t>(i)].ParentInstanceId.c_str());
    return 0;
}

int Lock(const std::string& name, long long hold_ms) {
    linux_platform::LinuxPlatform linux_host;
    NamedLock& lock = linux_host.platform().locks->get(name);
    Event("waiting");
    if (!lock.lock()) {
        Event("lock-failed");
        return 1;
    }
    Event("locked");
    if (hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    Event("unlocking");
    lock.unlock();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "partition-format" && argc == 4) return PartitionFormat(argv[2], argv[3]);
    if (command == "scan" && argc == 2) return Scan();
    if (command == "hold-lock" && argc == 4) return Lock(argv[2], std::atoll(argv[3]));
    if (command == "take-lock" && argc == 3) return Lock(argv[2], 0);
    std::fprintf(stderr,
                 "usage: %s partition-format DEVICE LABEL | scan | hold-lock NAME MILLISECONDS | take-lock NAME\n",
                 argv[0]);
    return 64;
}
