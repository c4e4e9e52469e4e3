// Text the system's tables and sysfs hand us: mountinfo, the swap list, "MAJ:MIN",
// attribute files, USB device and interface names, and the in-use decision over a small
// fake tree whose tables come from the input.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/linux/disk_use.h"
#include "platform/linux/sysfs_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stampline::linux_platform;
    fuzz::Input in(data, size);
    const std::string_view mountinfo = in.text();
    const std::string_view swaps = in.text();
    const std::string_view attribute = in.text();
    const std::string name(in.text());

    for (const auto& e : ParseMountInfo(mountinfo))
        if (e.mount_point.size() > mountinfo.size()) std::abort();  // unescaping never grows a field
    (void)ParseSwaps(swaps);
    (void)ParseDevNumbers(std::string(attribute));
    (void)IsUsbDeviceName(name);
    (void)IsUsbInterfaceName(name);

    const auto root = fuzz::Scratch();
    const auto disk_dir = root / "sys/class/block/sdq";
    std::filesystem::create_directories(disk_dir / "sdq1");
    fuzz::WriteFile(disk_dir / "dev", attribute);
    fuzz::WriteFile(disk_dir / "sdq1/partition", "1\n");
    fuzz::WriteFile(disk_dir / "sdq1/dev", "8:1\n");
    fuzz::WriteFile(root / "mountinfo", mountinfo);
    fuzz::WriteFile(root / "swaps", swaps);
    (void)ReadNumber(disk_dir / "dev", 10);
    (void)ReadNumber(disk_dir / "dev", 16);
    DiskUsePaths paths{root / "sys", root / "dev", root / "mountinfo", root / "swaps"};
    (void)DiskInUse(paths, "sdq");
    (void)DiskInUse(paths, name);
    return 0;
}
