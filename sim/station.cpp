/*
 * Implements the virtual station over one shared StationModel. Each configured drive becomes a
 * SimDisk with its drive, port, 1-based number and generated names. Small adapter classes answer
 * pass-through, the USB hub tree, named locks and thread priority from that model, holding its
 * mutex. VirtualStation builds the model, attaches the adapters, and routes each drive's unplug
 * handler back to the model through a weak pointer. Plug and unplug change the model under the
 * lock, then tell listeners from a copy made outside it, so a listener may call back into the
 * station.
 */
#include "sim/station.h"

#include <algorithm>
#include <cstdio>

#include "platform/bytes.h"
#include "platform/named_lock.h"
#include "platform/scsi.h"
#include "platform/usb.h"
#include "sim/station_model.h"

namespace stampline::sim {
namespace {

constexpr std::uint32_t FileDeviceDisk = 7;
constexpr const char* SystemDiskPath = "/sim/dev/system";
constexpr const char* SystemVolumePath = "/sim/dev/system-part1";

// The hub index is folded into the path text, so each index gives a distinct path. find_root
// matches a hub by building this same text again, so the two must stay in step.
std::string RootHubPath(std::size_t index, bool usb20) {
    char text[128];
    std::snprintf(text, sizeof text, "\\\\?\\usb#%s#4&%zx&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}",
                  usb20 ? "root_hub20" : "root_hub", 0x1A2B00 + index);
    return text;
}
std::string ExternalHubPath(std::size_t index) {
    char text[128];
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_05e3&pid_0608#5&%zx&0&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}",
                  0x3C4D00 + index);
    return text;
}

// ----------------------------------------------------------------------------------
// Pass-through on a disk path.

class StationScsi : public ScsiPassThrough {
public:
    explicit StationScsi(StationModel& m) : m_(m) {}

    PassThroughReply execute(const PassThroughRequest& request) override {
        // The drive is looked up under the model's lock but runs outside it, so a long command
        // does not block the hub walk or plugging. Its own shared_ptr keeps the drive alive for
        // the call.
        std::shared_ptr<Drive> drive;
        {
            std::lock_guard lock(m_.mutex);
            auto disk = m_.by_disk_path(request.device_path);
            // An empty reply means the path cannot be opened. That covers unknown paths and disks
            // that do not enumerate now.
            if (!disk || !disk->enumerated()) return {};  // the path cannot be opened
            drive = disk->drive;
        }
        return drive->execute(request);
    }

    // The system disk is number 0 and emulated disks use their own number. The last field is 0 for
    // a disk and 1 for its volume. A volume path answers only while volume_visible holds, and that
    // check may also give it a letter.
    std::optional<DeviceNumber> device_number(std::string_view path) override {
        std::lock_guard lock(m_.mutex);
        if (path == SystemDiskPath) return DeviceNumber{FileDeviceDisk, 0, 0};
        if (path == SystemVolumePath) return DeviceNumber{FileDeviceDisk, 0, 1};
        if (auto disk = m_.by_disk_path(path); disk && disk->enumerated())
            return DeviceNumber{FileDeviceDisk, static_cast<std::uint32_t>(disk->number), 0};
        if (auto disk = m_.by_volume_path(path); disk && m_.volume_visible(*disk))
            return DeviceNumber{FileDeviceDisk, static_cast<std::uint32_t>(disk->number), 1};
        return std::nullopt;
    }

private:
    StationModel& m_;
};

// ----------------------------------------------------------------------------------
// The USB hub tree.

class StationUsb : public UsbTopology {
public:
    explicit StationUsb(StationModel& m) : m_(m) {}

    std::optional<std::vector<UsbHubInterface>> hub_interfaces() override {
        std::lock_guard lock(m_.mutex);
        std::vector<UsbHubInterface> hubs;
        // Root hubs come first in configuration order, then external hubs. The two flags are true
        // plus the hub's usb20 for a root hub, and false plus true for an external hub.
        for (std::size_t i = 0; i < m_.config.root_hubs.size(); ++i)
            hubs.push_back({RootHubPath(i, m_.config.root_hubs[i].usb20), true, m_.config.root_hubs[i].usb20});
        for (std::size_t i = 0; i < m_.config.external_hubs.size(); ++i) hubs.push_back({ExternalHubPath(i), false, true});
        return hubs;
    }

    std::optional<int> port_count(std::string_view hub) override {
        std::lock_guard lock(m_.mutex);
        if (auto root = find_root(hub)) {
            const auto& h = m_.config.root_hubs[*root];
            // A hub set to fail has no port count, as if it could not be opened.
            if (h.fails) return std::nullopt;
            return h.ports;
        }
        if (auto ext = find_external(hub)) {
            const auto& h = m_.config.external_hubs[*ext];
            if (h.fails) return std::nullopt;
            return h.ports;
        }
        return std::nullopt;
    }

    // Turns the hub and port into a PortAddress. Port 3 of the second root hub is {2, 3, 0}, and
    // port 2 of an external hub on 1:3 is {1, 3, 2}. A root port that holds an external hub
    // reports that hub, not a device. A failing hub or an out-of-range port gives nullopt.
    std::optional<UsbPortConnection> port(std::string_view hub, int port) override {
        std::lock_guard lock(m_.mutex);
        PortAddress address;
        if (auto root = find_root(hub)) {
            const auto& h = m_.config.root_hubs[*root];
            if (h.fails || port < 1 || port > h.ports) return std::nullopt;
            address = {static_cast<int>(*root) + 1, port, 0};
            for (std::size_t i = 0; i < m_.config.external_hubs.size(); ++i) {
                const auto& e = m_.config.external_hubs[i];
                if (e.root == address.root && e.port == port) {
                    UsbPortConnection c;
                    c.status = UsbConnectionStatus::Connected;
                    c.hub = true;
                    c.hub_name = ExternalHubPath(i);
                    c.description = "External hub, " + std::to_string(e.ports) + " ports";
                    return c;
                }
            }
        } else if (auto ext = find_external(hub)) {
            const auto& e = m_.config.external_hubs[*ext];
            if (e.fails || port < 1 || port > e.ports) return std::nullopt;
            address = {e.root, e.port, port};
        } else {
            return std::nullopt;
        }
        UsbPortConnection c;
        auto disk = m_.at(address);
        if (!disk) return c;  // no device connected
        // Any state but Connected returns with the status alone: no driver key, instance id or
        // descriptor, as for a device that did not enumerate.
        switch (disk->state) {
            case PortState::Connected: c.status = UsbConnectionStatus::Connected; break;
            case PortState::FailedEnumeration: c.status = UsbConnectionStatus::FailedEnumeration; return c;
            case PortState::GeneralFailure: c.status = UsbConnectionStatus::GeneralFailure; return c;
            case PortState::Overcurrent: c.status = UsbConnectionStatus::Overcurrent; return c;
            case PortState::NotEnoughPower: c.status = UsbConnectionStatus::NotEnoughPower; return c;
        }
        c.driver_key = disk->driver_key;
        c.instance_id = disk->usb_instance_id();
        const auto& cfg = disk->drive->config();
        // Only a USB-flavored drive marked ours reports the second product ID and the fixed
        // product name. Every other drive reports its INQUIRY product, and only drives marked ours
        // report the fixed manufacturer.
        const bool usb = cfg.flavor == Flavor::Usb && cfg.ours;
        c.description = std::string("Device Descriptor:\n") +
                        "  bcdUSB:             0x0200\n"
                        "  bDeviceClass:       0x00\n" +
                        "  idVendor:           0x1D5C\n" +
                        "  idProduct:          " + (usb ? "0x2600" : "0x2130") + "\n" +
                        "  iManufacturer:      \"" + (cfg.ours ? "Vantrel" : cfg.inquiry_vendor) + "\"\n" +
                        "  iProduct:           \"" + (usb ? "K8x Flash Disk" : cfg.inquiry_product) + "\"\n" +
                        "  iSerialNumber:      \"" + disk->token + "\"\n" +
                        "Interface Descriptor:\n"
                        "  bInterfaceClass:    0x08 (mass storage)\n"
                        "  bInterfaceProtocol: 0x50 (bulk only)\n" +
                        "Emulated drive \"" + disk->name + "\"";
        return c;
    }

private:
    // Searches by rebuilding each hub's path. The public methods call it with the model's mutex
    // held.
    std::optional<std::size_t> find_root(std::string_view hub) const {
        for (std::size_t i = 0; i < m_.config.root_hubs.size(); ++i)
            if (hub == RootHubPath(i, m_.config.root_hubs[i].usb20)) return i;
        return std::nullopt;
    }
    std::optional<std::size_t> find_external(std::string_view hub) const {
        for (std::size_t i = 0; i < m_.config.external_hubs.size(); ++i)
            if (hub == ExternalHubPath(i)) return i;
        return std::nullopt;
    }
    StationModel& m_;
};

// ----------------------------------------------------------------------------------
// Named locks: system-wide within the station (one process), recursive for the thread
// that holds them, as a named mutex is.

class StationLock : public NamedLock {
public:
    // Blocks until the lock is held, so it reports true on every return. A thread that already
    // holds it can lock again and must unlock as many times.
    bool lock() override {
        mutex_.lock();
        return true;
    }
    void unlock() override { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

class StationLocks : public NamedLocks {
public:
    // Creates the lock on the first use of a name and keeps it as long as the station lives, so
    // every caller with that name gets the same object. The returned reference stays valid because
    // map nodes and the unique_ptr targets never move.
    NamedLock& get(std::string_view name) override {
        std::lock_guard lock(mutex_);
        auto& slot = locks_[std::string(name)];
        if (!slot) slot = std::make_unique<StationLock>();
        return *slot;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<StationLock>> locks_;
};

// The emulated station leaves the workers' priority to the host that runs it: asking for
// a higher one changes nothing and is granted.
class StationThreadPriority : public ThreadPriority {
public:
    // Always claims success without changing anything.
    bool RaiseCurrentThreadPriority() override { return true; }
};

}  // namespace

// ----------------------------------------------------------------------------------
// Names of one emulated disk.

std::string SimDisk::usb_instance_id() const {
    // Uses the same USB-and-ours test as the hub's device descriptor, so the instance id and the
    // reported product ID agree.
    const bool usb = drive->config().flavor == Flavor::Usb && drive->config().ours;
    return std::string("USB\\VID_") + (usb ? "1D5C&PID_2600" : "1D5C&PID_2130") + "\\" + token;
}
std::string SimDisk::disk_instance_id() const {
    return "USBSTOR\\DISK&VEN_VANTREL&PROD_K8X_EMULATED&REV_0100\\" + token + "&0";
}
std::string SimDisk::disk_interface_id() const {
    std::string id = "\\\\?\\usbstor#disk&ven_vantrel&prod_k8x_emulated&rev_0100#" + token +
                     "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    // The whole path is lowered, token included. Its hex digits, upper-case in disk_instance_id,
    // appear lower-case here.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
}

// ----------------------------------------------------------------------------------
// The model.

StationModel::StationModel(StationConfig cfg, Clock& clk) : config(std::move(cfg)), clock(clk) {
    // Disks are numbered from 1 in station-file drive order. The number feeds the token, the
    // driver key and the disk number that device_number reports.
    int number = 1;
    for (auto& entry : config.drives) {
        auto disk = std::make_shared<SimDisk>();
        disk->name = entry.drive.name;
        disk->drive = std::make_shared<Drive>(entry.drive, clock);
        disk->port = entry.port;
        disk->plugged = entry.plugged;
        disk->state = entry.state;
        disk->number = number;
        char token[64];
        // The number is printed as four hex digits, so drive 1 ends its token in 0001 and drive 26
        // in 001A. The driver key below uses decimal instead, so drive 26 ends in \0026.
        std::snprintf(token, sizeof token, "SIM%04X%04X", 0x4B38u, static_cast<unsigned>(number));
        disk->token = token;
        std::snprintf(token, sizeof token, "{36fc9e60-c465-11cf-8056-444553540000}\\%04d", number);
        disk->driver_key = token;
        ++number;
        // A drive plugged from the start gets its volume timing from the clock now, as if it had
        // just been plugged.
        if (disk->plugged) volume_appears(*disk);
        disks.push_back(std::move(disk));
    }
}

std::shared_ptr<SimDisk> StationModel::by_name(std::string_view name) const {
    for (const auto& d : disks)
        if (d->name == name) return d;
    return nullptr;
}
std::shared_ptr<SimDisk> StationModel::by_disk_path(std::string_view path) const {
    for (const auto& d : disks)
        if (d->disk_path() == path) return d;
    return nullptr;
}
std::shared_ptr<SimDisk> StationModel::by_volume_path(std::string_view path) const {
    for (const auto& d : disks)
        if (d->volume_path() == path) return d;
    return nullptr;
}
// Only plugged disks occupy a port, so the port an unplugged drive remembers can be taken by
// another.
std::shared_ptr<SimDisk> StationModel::at(const PortAddress& port) const {
    for (const auto& d : disks)
        if (d->plugged && d->port == port) return d;
    return nullptr;
}

// Reads sector 0 and takes only the first partition entry at 0x1BE: type at +4, then start and
// length as little-endian 32-bit values at +8 and +12. Without the 0x55AA signature, or with a
// zero type, start or length, there is no partition. An entry that runs past the capacity also
// counts as none: start 2048 with 1000 sectors needs at least 3048 sectors.
std::optional<PartitionEntry> StationModel::partition(SimDisk& disk) const {
    std::array<std::uint8_t, 512> mbr{};
    if (!disk.drive->read_sectors(0, mbr)) return std::nullopt;
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return std::nullopt;
    PartitionEntry e;
    e.type = mbr[0x1BE + 4];
    e.start_sector = bytes::le32(mbr, 0x1BE + 8);
    e.sectors = bytes::le32(mbr, 0x1BE + 12);
    if (e.type == 0 || e.sectors == 0 || e.start_sector == 0 ||
        e.start_sector + e.sectors > disk.drive->capacity_sectors())
        return std::nullopt;
    return e;
}

// Sets when the volume shows and how long it then stays busy, from the VolumeLate and VolumeBusy
// faults. Plugged at t with late 2000 ms and busy 500 ms, it shows at t+2000 and is busy until
// t+2500. Without either fault, both times are now.
void StationModel::volume_appears(SimDisk& disk) {
    const auto& cfg = disk.drive->config();
    std::chrono::milliseconds late{0}, busy{0};
    if (const Fault* f = cfg.fault(FaultKind::VolumeLate)) late = std::chrono::milliseconds(f->ms);
    if (const Fault* f = cfg.fault(FaultKind::VolumeBusy)) busy = std::chrono::milliseconds(f->ms);
    disk.volume_visible_at = clock.now() + late;
    disk.busy_until = disk.volume_visible_at + busy;
}

// Checked on each query, not stored. The volume exists only while the disk enumerates, has no
// VolumeNever fault, has reached its visible time and holds a valid first partition entry. The
// first visible query assigns the lowest free letter from D to Z. When all are taken, the letter
// stays 0.
bool StationModel::volume_visible(SimDisk& disk) {
    if (!disk.enumerated()) return false;
    if (disk.drive->config().fault(FaultKind::VolumeNever)) return false;
    if (clock.now() < disk.volume_visible_at) return false;
    if (!partition(disk)) return false;
    if (disk.letter == 0) {
        for (char letter = 'D'; letter <= 'Z'; ++letter) {
            const bool taken = std::any_of(disks.begin(), disks.end(), [&](const auto& d) { return d->letter == letter; });
            if (!taken) {
                disk.letter = letter;
                break;
            }
        }
    }
    return true;
}

// Rewriting the partition table restarts the volume's late and busy timing from now.
void StationModel::partition_table_written(SimDisk& disk) { volume_appears(disk); }

// Listeners are copied under the lock and called outside it. So a listener can add or remove
// listeners, or plug and unplug, without re-entering the held lock. A listener removed during
// delivery may still get this notice.
void StationModel::notify(const StationNotice& notice) {
    std::vector<VirtualStation::Listener> copy;
    {
        std::lock_guard lock(mutex);
        for (const auto& [id, l] : listeners) copy.push_back(l);
    }
    for (const auto& l : copy) l(notice);
}

// Fails for an unknown name or a drive already out. Clearing the letter means the next plug
// assigns a letter afresh. The Removal notice goes out only after the lock is released.
bool StationModel::unplug(std::string_view name) {
    {
        std::lock_guard lock(mutex);
        auto disk = by_name(name);
        if (!disk || !disk->plugged) return false;
        disk->plugged = false;
        disk->letter = 0;
        disk->volume_open = false;
    }
    notify({StationEvent::Removal, std::string(name)});
    return true;
}

// Fails for an unknown name, a drive already in, or a target port held by another plugged disk. A
// successful plug powers the drive on and restarts its volume timing before the Arrival notice.
bool StationModel::plug(std::string_view name, std::optional<PortAddress> port) {
    {
        std::lock_guard lock(mutex);
        auto disk = by_name(name);
        if (!disk || disk->plugged) return false;
        const PortAddress where = port.value_or(disk->port);
        // at() skips unplugged disks, and this disk is still unplugged here, so its own previous
        // port counts as free.
        if (at(where)) return false;  // the port is taken
        disk->port = where;
        disk->plugged = true;
        disk->drive->power_on();
        volume_appears(*disk);
    }
    notify({StationEvent::Arrival, std::string(name)});
    return true;
}

// ----------------------------------------------------------------------------------
// The station.

VirtualStation::VirtualStation(StationConfig config, Clock& clock)
    : model_(std::make_shared<StationModel>(std::move(config), clock)) {
    auto& m = *model_;
    // The adapters keep a reference to the model, and the model owns them through these
    // shared_ptrs, so they live exactly as long as the model does.
    m.scsi = std::make_shared<StationScsi>(m);
    m.usb = std::make_shared<StationUsb>(m);
    m.locks = std::make_shared<StationLocks>();
    m.threads = std::make_shared<StationThreadPriority>();
    m.disk_enumerator = MakeStationDisks(m);
    m.layout = MakeStationLayout(m);
    m.volumes = MakeStationVolumes(m);
    // Handlers capture a weak pointer and the drive's name rather than the model, so the model
    // does not own itself through its drives. A handler that fires after the model is gone does
    // nothing.
    std::weak_ptr<StationModel> weak = model_;
    for (auto& disk : m.disks) {
        const std::string name = disk->name;
        disk->drive->set_unplug_handler([weak, name](const std::string&) {
            if (auto model = weak.lock()) model->unplug(name);
        });
    }
}

VirtualStation::~VirtualStation() {
    // Clears each drive's handler before the model is released, so no drive can call unplug into a
    // station being torn down.
    for (auto& disk : model_->disks) disk->drive->set_unplug_handler({});
}

Platform VirtualStation::platform() {
    Platform p;
    p.scsi = model_->scsi.get();
    p.usb = model_->usb.get();
    p.disks = model_->disk_enumerator.get();
    p.layout = model_->layout.get();
    p.volumes = model_->volumes.get();
    p.locks = model_->locks.get();
    p.clock = &model_->clock;
    p.threads = model_->threads.get();
    // Every emulated station runs inside one process: its homes are held within it.
    static InProcessHomeLocks home_locks;
    // The function-local static is shared by every station in the process and lasts until the
    // process exits.
    p.home_locks = &home_locks;
    return p;
}

Clock& VirtualStation::clock() { return model_->clock; }
// True only for exactly 5.0; 5.1 or 6.0 are not legacy.
bool VirtualStation::legacy_boot_record() const { return model_->config.os_major == 5 && model_->config.os_minor == 0; }
int VirtualStation::os_major() const { return model_->config.os_major; }
int VirtualStation::os_minor() const { return model_->config.os_minor; }

std::vector<std::string> VirtualStation::drive_names() const {
    std::lock_guard lock(model_->mutex);
    std::vector<std::string> names;
    for (const auto& d : model_->disks) names.push_back(d->name);
    return names;
}

Drive* VirtualStation::drive(std::string_view name) {
    std::lock_guard lock(model_->mutex);
    auto disk = model_->by_name(name);
    return disk ? disk->drive.get() : nullptr;
}

std::optional<PortAddress> VirtualStation::port_of(std::string_view name) const {
    std::lock_guard lock(model_->mutex);
    auto disk = model_->by_name(name);
    if (!disk) return std::nullopt;
    return disk->port;
}

std::string VirtualStation::disk_path(std::string_view name) const {
    std::lock_guard lock(model_->mutex);
    auto disk = model_->by_name(name);
    return disk ? disk->disk_path() : std::string{};
}

std::string VirtualStation::volume_path(std::string_view name) const {
    std::lock_guard lock(model_->mutex);
    auto disk = model_->by_name(name);
    return disk ? disk->volume_path() : std::string{};
}

bool VirtualStation::unplug(std::string_view name) { return model_->unplug(name); }
bool VirtualStation::plug(std::string_view name, std::optional<PortAddress> port) { return model_->plug(name, port); }
bool VirtualStation::plugged(std::string_view name) const {
    std::lock_guard lock(model_->mutex);
    auto disk = model_->by_name(name);
    return disk && disk->plugged;
}

int VirtualStation::add_listener(Listener listener) {
    std::lock_guard lock(model_->mutex);
    // Ids come from an ever-increasing counter, so removing a stale id cannot remove a listener
    // added later.
    const int id = model_->next_listener++;
    model_->listeners[id] = std::move(listener);
    return id;
}

void VirtualStation::remove_listener(int id) {
    std::lock_guard lock(model_->mutex);
    model_->listeners.erase(id);
}

}  // namespace stampline::sim
