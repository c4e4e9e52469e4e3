#pragma once
// Everything the core needs from the operating system, in one bundle. The Linux
// implementation (platform/linux/) and the simulated station (sim/) each provide a
// complete set. Interfaces are added here by the layer that first needs them.
#include "platform/clock.h"
#include "platform/home_lock.h"
#include "platform/named_lock.h"
#include "platform/scsi.h"

namespace stampline {

class UsbTopology;    // platform/usb.h: the USB hub tree
class DiskEnumerator; // platform/disks.h: USB mass-storage disks and their volumes
class DiskLayout;     // platform/disk_layout.h: geometry and partition table of a disk
class VolumeAccess;   // platform/volume.h: raw volume I/O, lock/dismount, drive type
class ThreadPriority; // platform/thread_priority.h: raising the calling thread's priority
class DeviceNotifications;  // platform/device_notifications.h: USB arrivals and removals

struct Platform {
    ScsiPassThrough* scsi = nullptr;
    UsbTopology* usb = nullptr;
    DiskEnumerator* disks = nullptr;
    DiskLayout* layout = nullptr;
    VolumeAccess* volumes = nullptr;
    NamedLocks* locks = nullptr;
    Clock* clock = nullptr;
    ThreadPriority* threads = nullptr;  // optional: without it workers keep their priority
    DeviceNotifications* notifications = nullptr;  // optional: without it only Refresh rescans
    HomeLocks* home_locks = nullptr;  // optional: without it nothing keeps a second station out of the home
};

}  // namespace stampline
