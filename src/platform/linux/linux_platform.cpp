/*
 * Builds the Linux implementations from one set of paths and points the Platform bundle at them.
 * The bundle holds pointers into this object, so copying is deleted.
 */
#include "platform/linux/linux_platform.h"

namespace stampline::linux_platform {

namespace {
SysfsDiskEnumerator::Paths DiskPaths(const LinuxPlatform::Options& options) {
    SysfsDiskEnumerator::Paths paths;
    paths.sysfs = options.sysfs;
    paths.dev = options.dev;
    return paths;
}
}  // namespace

LinuxPlatform::LinuxPlatform() : LinuxPlatform(Options{}) {}

LinuxPlatform::LinuxPlatform(const Options& options)
    : scsi_(options.sysfs), usb_(options.sysfs), disks_(DiskPaths(options)), locks_(options.lock_folder) {
    bundle_.scsi = &scsi_;
    bundle_.usb = &usb_;
    bundle_.disks = &disks_;
    bundle_.locks = &locks_;
    bundle_.home_locks = &home_locks_;
    bundle_.clock = &clock_;
    bundle_.threads = &threads_;
}

}  // namespace stampline::linux_platform
