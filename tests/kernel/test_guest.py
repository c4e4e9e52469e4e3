"""The Linux backend on a real kernel: both programs and the probe in a QEMU guest with
USB controllers, hubs and disks (see guest.py). Run one case with
`python3 tests/kernel/test_guest.py TopologyTest` after building; ctest passes the
program paths in STAMPLINE_SATA, STAMPLINE_USB and STAMPLINE_PROBE."""

import itertools
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402

SATA = os.environ.get("STAMPLINE_SATA", "")
USB = os.environ.get("STAMPLINE_USB", "")
PROBE = os.environ.get("STAMPLINE_PROBE", "")
WORK = os.environ.get("STAMPLINE_KERNEL_WORK", "")

# The production items in the order of the "Test Items" page, as settings keys.
ITEMS = ["EnFlashModule", "EnSataTest", "EnFlashTest", "EnPreFormat", "EnDownload", "EnRWTest", "EnFormat"]
LOCK_NAME = "RYDBLWxpkf"

# Shell helpers for the guest scripts.
PRELUDE = r"""
now_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }
# Waits until N sd disks have their device nodes.
wait_disks() {
  i=0
  while :; do
    n=0
    for d in /sys/block/sd*; do [ -e "$d" ] && [ -e "/dev/${d##*/}" ] && n=$((n + 1)); done
    [ "$n" -ge "$1" ] && return 0
    i=$((i + 1)); [ $i -gt 600 ] && { echo "@@note only $n of $1 disks appeared"; return 1; }
    sleep 0.1
  done
}
# section NAME command...: the command's output between markers, then its exit status.
section() {
  name=$1; shift
  echo "@@begin $name"
  "$@"
  rc=$?
  echo "@@end $name"
  echo "@@rc $name $rc"
}
make_home() {  # make_home PROGRAM DIR
  "$1" --make-demo-station "$2" > /dev/null || echo "@@note cannot lay out $2"
}
"""


def work_dir(name):
    base = Path(WORK) if WORK else Path(tempfile.gettempdir()) / ("stampline-kernel-%d" % os.getuid())
    path = base / name
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


def rc_of(result, name):
    m = re.search(r"^@@rc %s (\d+)$" % re.escape(name), result.output, re.M)
    if not m:
        raise AssertionError("no exit status for %s in:\n%s" % (name, result.output))
    return int(m.group(1))


def listing(result, name):
    """The JSON result list printed by a program in section NAME: {slot: row}."""
    text = result.section(name)
    start = text.find("{")
    if start < 0:
        raise AssertionError("no result list in section %s:\n%s" % (name, text))
    doc, _ = json.JSONDecoder().raw_decode(text[start:])
    return {row["slot"]: row for row in doc["rows"]}


def present_slots(rows):
    return sorted(slot for slot, row in rows.items() if row["connect"])


def expected_slot(topology, disk):
    """The slot of a disk by the port rules: root hubs in enumeration order (the xHCI
    controller's high-speed root hub, its SuperSpeed twin not counted, then EHCI with 6
    ports); a device on port p of a root hub, or on port p of an external hub below
    it, takes slot offset + p - 1. List rows are numbered from 1."""
    offsets = {"xhci": 0, "ehci": topology.xhci_usb2}
    last_port = int(disk.port.split(".")[-1])
    return offsets[disk.controller] + last_port - 1 + 1


def usb_device_names(disk):
    """The sysfs names the disk's USB device may have: xHCI is buses 1 (high speed) and 2
    (SuperSpeed), EHCI bus 3, as the modules load."""
    buses = {"xhci": (1, 2), "ehci": (3,)}[disk.controller]
    return ["%d-%s" % (bus, disk.port) for bus in buses]


def slots_of_disks(result, disks):
    """{disk name: slot} from the probe's scan: the slot whose USB device carries the
    disk, found through the disk's sysfs path."""
    devices = {}
    for line in result.section("block").splitlines():
        name, path = line.split()
        parts = path.split("/")
        interface = next(p for p in parts if re.fullmatch(r"\d+-[\d.]+:\d+\.\d+", p))
        devices["/dev/" + name] = interface.split(":")[0]
    slot_ids, disk_parents = {}, {}
    for line in result.section("scan").splitlines():
        fields = line.split()
        if fields[0] == "slot" and len(fields) == 3:
            slot_ids[fields[2].lower()] = int(fields[1])
        elif fields[0] == "disk" and len(fields) == 3:
            disk_parents[fields[1]] = fields[2]
    found = {}
    for disk in disks:
        paths = [p for p, dev in devices.items() if dev in usb_device_names(disk)]
        if len(paths) == 1 and paths[0] in disk_parents:
            found[disk.name] = slot_ids.get(disk_parents[paths[0]])
        else:
            found[disk.name] = None
    return found


def random_fill(seed):
    def fill(f, size):
        rng = random.Random(seed)
        # Both ends and a few places between them: boot record, partition area, the end.
        for offset in (0, 0x7E00, 1 << 20, size // 2, size - (64 << 10)):
            f.seek(offset)
            f.write(rng.randbytes(64 << 10))
    return fill


def require_programs(*programs):
    for p in programs:
        if not p or not os.path.exists(p):
            raise unittest.SkipTest("program not built: %r (run through ctest)" % p)


class GuestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = guest.qemu_usable()
        if reason:
            print("SKIPPED: " + reason, flush=True)
            raise unittest.SkipTest(reason)


class TopologyTest(GuestCase):
    """Slots from the physical ports, --refresh in both programs, and the named lock
    between processes, on one topology: an 8-port hub on xHCI root port 2 with disks on
    its ports 1 and 3, a disk on xHCI port 4 (SuperSpeed), a uas disk on EHCI port 3 and
    a usb-storage disk on EHCI port 6."""

    def test_slots_refresh_and_lock(self):
        require_programs(SATA, USB, PROBE)
        topology = guest.Topology(xhci_usb2=4, xhci_usb3=4, hubs={"xhci": {2: 8}})
        disks = [guest.Disk("hub1", "xhci", "2.1"), guest.Disk("hub3", "xhci", "2.3"),
                 guest.Disk("ss4", "xhci", "4"), guest.Disk("uas3", "ehci", "3", kind="usb-uas"),
                 guest.Disk("ehci6", "ehci", "6")]
        script = PRELUDE + r"""
wait_disks 5
section sysfs sh -c 'cd /sys/bus/usb/devices && for d in *; do
  echo "$d class=$(cat $d/bDeviceClass 2>/dev/null) maxchild=$(cat $d/maxchild 2>/dev/null) speed=$(cat $d/speed 2>/dev/null) driver=$(basename "$(readlink $d/driver)")"; done'
section scan stampline-kernel-probe scan
section block sh -c 'for d in /sys/block/sd*; do echo "${d##*/} $(readlink -f $d)"; done'
make_home stampline-sata /home/sata
make_home stampline-usb /home/usb
section refresh-sata stampline-sata --headless --home /home/sata --refresh --json
section refresh-usb stampline-usb --headless --home /home/usb --refresh --json

# The discovery lock: a refresh waits while another process holds it, and a second
# holder gets it only after the first let go.
stampline-kernel-probe hold-lock RYDBLWxpkf 3000 > /tmp/holder &
while ! grep -q '^locked' /tmp/holder; do sleep 0.05; done
stampline-kernel-probe take-lock RYDBLWxpkf > /tmp/second &
stampline-sata --headless --home /home/sata --refresh --json > /tmp/refresh 2>&1
echo "refresh-end $(now_ms)" >> /tmp/refresh-times
wait
section holder cat /tmp/holder
section second cat /tmp/second
section refresh-times cat /tmp/refresh-times
section refresh-locked cat /tmp/refresh
"""
        result = guest.Guest(work_dir("topology"), topology, disks, [SATA, USB, PROBE], script).run()
        self.assertEqual(result.exit_status, 0, result.output)

        sysfs = result.section("sysfs")
        # The tree the kernel built is the one the slot rules assume.
        for fact in ("1-2 class=09 maxchild=8", "usb1 class=09 maxchild=4 speed=480",
                     "usb2 class=09 maxchild=4 speed=5000", "usb3 class=09 maxchild=6 speed=480"):
            self.assertIn(fact, sysfs)
        self.assertRegex(sysfs, r"1-2\.1:1\.0 .*driver=usb-storage")
        self.assertRegex(sysfs, r"2-4 .*speed=5000")
        self.assertRegex(sysfs, r"3-3:1\.0 .*driver=uas")

        expected = sorted(expected_slot(topology, d) for d in disks)
        self.assertEqual(expected, [1, 3, 4, 7, 10])
        # The walk and discovery give each disk the slot of its port.
        self.assertEqual(slots_of_disks(result, disks), {d.name: expected_slot(topology, d) - 1 for d in disks})
        for program in ("sata", "usb"):
            self.assertEqual(rc_of(result, "refresh-" + program), 0, result.output)
            rows = listing(result, "refresh-" + program)
            self.assertEqual(len(rows), 12)
            self.assertEqual(present_slots(rows), expected, program)
        # QEMU's disks are not ours to the SATA program: no bridge of ours behind them.
        sata = listing(result, "refresh-sata")
        self.assertEqual({sata[s]["connect"] for s in expected}, {"Not VT"})
        # Where the USB program takes a disk for one of its drives, its capacity comes from
        # READ CAPACITY through the SCSI pass-through.
        usb = listing(result, "refresh-usb")
        for s in expected:
            if usb[s]["connect"] == "YES":
                self.assertEqual(usb[s]["capacity_mib"], 64, usb[s])

        def times(name, what):
            return [int(line.split()[1]) for line in result.section(name).splitlines()
                    if line.startswith(what + " ")]
        unlocked = times("holder", "unlocking")[0]
        self.assertGreaterEqual(times("second", "locked")[0], unlocked, result.output)
        self.assertGreaterEqual(times("refresh-times", "refresh-end")[0], unlocked, result.output)
        self.assertEqual(present_slots(listing(result, "refresh-locked")), expected)


class ForeignDisksTest(GuestCase):
    """Disks that are not K8x drives (QEMU's usb-storage and uas disks, answering a full
    40-byte INQUIRY) keep every byte whatever START is asked to do."""

    def run_all_combinations(self, program, home, disks, topology):
        script = PRELUDE + r"""
wait_disks %(count)d
make_home %(program)s %(home)s
ini=%(home)s/Stampline.ini
cp "$ini" /tmp/base.ini
items="%(items)s"
combination=0
while [ $combination -lt 128 ]; do
  awk -v c=$combination -v items="$items" 'BEGIN { n = split(items, name, " "); v = c; for (i = 1; i <= n; i++) { on[name[i]] = v %% 2; v = int(v / 2) } }
    { key = $0; sub(/=.*/, "", key); if (key in on) { printf "%%s=%%d\r\n", key, on[key]; next } print }' /tmp/base.ini > "$ini"
  %(program)s --headless --home %(home)s --start --json > /tmp/out 2> /tmp/err
  echo "combination $combination rc $? $(grep -c '^EnFormat=1' "$ini") $(tr -d '\n' < /tmp/err | cut -c1-160)"
  combination=$((combination + 1))
done > /tmp/runs
section runs cat /tmp/runs
section last-list %(program)s --headless --home %(home)s --refresh --json
for action in "--rd put" "--rd rebuild" "--rd get" "--detect-flash"; do
  %(program)s --headless --home %(home)s $action > /tmp/out 2>&1
  echo "action $action rc $?"
done > /tmp/actions
section actions cat /tmp/actions
""" % {"count": len(disks), "program": program, "home": home, "items": " ".join(ITEMS)}
        folder = work_dir("foreign-" + program)
        before = {}
        for d in disks:
            d.create(folder)
            before[d.name] = d.digest()
        result = guest.Guest(folder, topology, disks, [SATA, USB], script, timeout=900).run()
        self.assertEqual(result.exit_status, 0, result.output)
        runs = result.section("runs").splitlines()
        self.assertEqual(len(runs), 128, result.output)
        changed = [d.name for d in disks if d.digest() != before[d.name]]
        self.assertEqual(changed, [], "disk bytes changed:\n" + result.output)
        return result, runs

    def disks(self, prefix):
        return [guest.Disk(prefix + "-hub1", "xhci", "2.1", fill=random_fill(1)),
                guest.Disk(prefix + "-ss3", "xhci", "3", fill=random_fill(2)),
                guest.Disk(prefix + "-uas", "ehci", "1", kind="usb-uas", fill=random_fill(3))]

    def refused_every_time(self, program, prefix):
        require_programs(SATA, USB)
        topology = guest.Topology(hubs={"xhci": {2: 4}})
        result, runs = self.run_all_combinations(program, "/home/" + prefix, self.disks(prefix), topology)
        # The USB program has no SATA interface test: that item alone is nothing to run.
        ignored = 1 << ITEMS.index("EnSataTest") if program == "stampline-usb" else 0
        for line in runs:
            combination = int(line.split()[1])
            # START refused (no identified drive; with every item off, nothing to run).
            if combination & ~ignored == 0:
                self.assertRegex(line, r" rc 2 .*Nothing to run")
            else:
                self.assertRegex(line, r" rc 2 .*Please Make sure the Connection devices Number!!")
        rows = listing(result, "last-list")
        self.assertEqual({rows[s]["connect"] for s in (1, 3, 5)}, {"Not VT"})

    def test_sata_program_refuses_them(self):
        self.refused_every_time("stampline-sata", "sata")

    def test_usb_program_refuses_them(self):
        # A full 40-byte INQUIRY alone no longer makes a disk one of ours.
        self.refused_every_time("stampline-usb", "usb")


def json_documents(text):
    """Every JSON document in `text`, in order."""
    decoder, docs, at = json.JSONDecoder(), [], 0
    while True:
        start = text.find("{", at)
        if start < 0:
            return docs
        doc, end = decoder.raw_decode(text[start:])
        docs.append(doc)
        at = start + end


class WatchTest(GuestCase):
    """Device notifications: a disk plugged in and pulled out through the QEMU monitor
    while the program runs --watch gives one rescan each, after the settling delays."""

    def test_one_rescan_per_arrival_and_removal(self):
        require_programs(SATA, USB)
        topology = guest.Topology(hubs={"xhci": {2: 4}})
        standing = guest.Disk("standing", "xhci", "2.1")
        hot = guest.Disk("hot", "xhci", "2.3")
        hot.hot = True  # plugged in later through the monitor
        script = PRELUDE + r"""
wait_disks 1
make_home stampline-usb /home/usb
stampline-usb --headless --home /home/usb --watch --json > /tmp/watch 2> /tmp/watch-err &
watcher=$!
lists() { cat /tmp/watch 2>/dev/null | grep -c '"rows"'; }
i=0; while [ "$(lists)" -lt 1 ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
echo "@@monitor device_add %(add)s"
wait_disks 2
# The rescan comes 1.5 s after the arrival, its confirm pass 1.5 s later.
i=0; while [ "$(lists)" -lt 2 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
sleep 4
echo "after-arrival $(lists)"
echo "@@monitor device_del hot"
i=0; while [ -e /sys/bus/usb/devices/1-2.3 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
i=0; while [ "$(lists)" -lt 3 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
sleep 4
echo "after-removal $(lists)"
kill -TERM $watcher
wait $watcher
echo "watch-exit $?"
section watch cat /tmp/watch
section watch-err cat /tmp/watch-err
""" % {"add": hot.device_add_text()}
        result = guest.Guest(work_dir("watch"), topology, [standing, hot], [SATA, USB], script).run()
        self.assertEqual(result.exit_status, 0, result.output)
        self.assertEqual(len(result.monitor_log), 2, result.monitor_log)
        for command, reply in result.monitor_log:
            self.assertNotIn("Error", reply, command)
        self.assertIn("watch-exit 0", result.output)
        lists = json_documents(result.section("watch"))
        # The list at start, one after the arrival, one after the removal.
        self.assertEqual(len(lists), 3, result.output)
        slots = [present_slots({row["slot"]: row for row in doc["rows"]}) for doc in lists]
        self.assertEqual(slots, [[1], [1, 3], [1]])


class FormatTest(GuestCase):
    """The Linux disk layout and volume implementations partition and format real USB
    disks (usb-storage behind a hub, uas on EHCI); the host checks the images."""

    def test_partition_and_format(self):
        require_programs(PROBE)
        topology = guest.Topology(hubs={"xhci": {2: 4}})
        disks = [guest.Disk("bot", "xhci", "2.2", size_mib=96, fill=random_fill(4)),
                 guest.Disk("uas", "ehci", "2", size_mib=64, kind="usb-uas", fill=random_fill(5))]
        script = PRELUDE + r"""
wait_disks 2
for d in /sys/block/sd*; do
  name=${d##*/}
  case "$(readlink -f $d)" in *usb1*) bot=$name ;; *usb3*) uas=$name ;; esac
done
section format-bot stampline-kernel-probe partition-format /dev/$bot STAMPLINE
section format-uas stampline-kernel-probe partition-format /dev/$uas K8X_UAS
sync
"""
        result = guest.Guest(work_dir("format"), topology, disks, [PROBE], script).run()
        self.assertEqual(result.exit_status, 0, result.output)
        for disk, label in ((disks[0], "STAMPLINE"), (disks[1], "K8X_UAS")):
            section = "format-" + disk.name
            self.assertEqual(rc_of(result, section), 0, result.output)
            self.assertIn("format-result 0", result.section(section))
            self.check_image(disk, label)

    def check_image(self, disk, label):
        dump = subprocess.run(["sfdisk", "--dump", str(disk.path)], check=True, stdout=subprocess.PIPE,
                              text=True).stdout
        parts = [line for line in dump.splitlines() if line.startswith(str(disk.path))]
        self.assertEqual(len(parts), 1, dump)
        self.assertRegex(parts[0], r"start=\s*63,")
        self.assertRegex(parts[0], r"type=c\b")
        size = int(re.search(r"size=\s*(\d+)", parts[0]).group(1))
        # One partition from sector 63 to the last whole cylinder (255 heads, 63 sectors).
        cylinders = (disk.size_mib << 11) // (255 * 63)
        self.assertEqual(size, cylinders * 255 * 63 - 63)

        with tempfile.NamedTemporaryFile(dir=disk.path.parent, suffix=".part") as part:
            with open(disk.path, "rb") as src:
                src.seek(63 * 512)
                part.write(src.read(size * 512))
                part.flush()
            fsck = subprocess.run(["fsck.fat", "-n", part.name], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
            self.assertEqual(fsck.returncode, 0, fsck.stdout)
            env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
            info = subprocess.run(["minfo", "-i", part.name, "::"], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
            self.assertEqual(info.returncode, 0, info.stdout)
            self.assertRegex(info.stdout, r"cluster size: 1 sectors")
            self.assertRegex(info.stdout, r"hidden sectors: 63\b")
            volume = subprocess.run(["mlabel", "-s", "-i", part.name, "::"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
            self.assertIn(label, volume.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
