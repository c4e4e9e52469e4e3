"""Runs commands in a small QEMU guest with real USB controllers, hubs and disks.

The guest is a stock Debian kernel (the linux-image-amd64 package, fetched with
`apt-get download`, never installed on the host) booted through its PVH entry under
plain emulation, with a busybox initramfs holding the USB, SCSI and disk modules.
Kernel and initramfs are prepared once into a cache folder; each run adds a second
archive with the programs, their shared libraries and a test script.

The test script's output comes back over the guest's second serial port. A line
"@@monitor <command>" in that output is handed to the QEMU monitor (device_add,
device_del, ...) while the guest runs; the script itself waits for the effect.
"""

import fcntl
import gzip
import hashlib
import io
import lzma
import os
import re
import shutil
import socket
import stat
import subprocess
import tempfile
import time
from pathlib import Path

QEMU = os.environ.get("STAMPLINE_QEMU", "qemu-system-x86_64")
KERNEL_PACKAGE = os.environ.get("STAMPLINE_KERNEL_PACKAGE", "linux-image-amd64")

# Loaded in this order; each module's own dependencies (depends=) are loaded before it.
# The xHCI driver comes before EHCI so the xHCI controller's root hubs are usb1/usb2.
GUEST_MODULES = [
    "xhci-pci", "ehci-pci", "usb-storage", "uas", "sd_mod", "sg",
]
# Program the busybox applets need that the init script uses before PATH is set.
BUSYBOX_CANDIDATES = ["/bin/busybox", "/usr/bin/busybox"]
SKIP_EXIT = 77


class GuestError(Exception):
    pass


def cache_dir():
    base = os.environ.get("STAMPLINE_KERNEL_CACHE")
    if base:
        return Path(base)
    xdg = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return Path(xdg) / "stampline" / "kernel"


# ---------------------------------------------------------------------------------------
# cpio (newc) archives

def _cpio_entry(name, mode, data=b"", target=None):
    if target is not None:
        data = target.encode()
    name_bytes = name.encode() + b"\0"
    header = "070701" + "".join(
        "%08X" % v for v in (0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0))
    out = header.encode() + name_bytes
    out += b"\0" * (-len(out) % 4)
    out += data
    out += b"\0" * (-len(out) % 4)
    return out


class Cpio:
    def __init__(self):
        self._parts = []
        self._dirs = set()

    def dir(self, name):
        name = name.strip("/")
        if not name or name in self._dirs:
            return
        parent = os.path.dirname(name)
        if parent:
            self.dir(parent)
        self._dirs.add(name)
        self._parts.append(_cpio_entry(name, stat.S_IFDIR | 0o755))

    def file(self, name, data, mode=0o644):
        name = name.strip("/")
        self.dir(os.path.dirname(name))
        self._parts.append(_cpio_entry(name, stat.S_IFREG | mode, data))

    def symlink(self, name, target):
        name = name.strip("/")
        self.dir(os.path.dirname(name))
        self._parts.append(_cpio_entry(name, stat.S_IFLNK | 0o777, target=target))

    def bytes(self):
        return b"".join(self._parts) + _cpio_entry("TRAILER!!!", 0)


# ---------------------------------------------------------------------------------------
# Preparation (once per cache folder)

def _run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def _kernel_package_name():
    """The versioned image package behind the linux-image-amd64 meta package."""
    if KERNEL_PACKAGE != "linux-image-amd64":
        return KERNEL_PACKAGE
    out = _run(["apt-cache", "depends", KERNEL_PACKAGE]).stdout
    for line in out.splitlines():
        m = re.match(r"\s*Depends:\s*(linux-image-[0-9][^\s]*)", line)
        if m:
            return m.group(1)
    raise GuestError("apt-cache names no kernel image behind " + KERNEL_PACKAGE)


def _uncompressed_kernel(vmlinuz):
    """The ELF image inside a bzImage (xz, gzip or zstd payload), for the PVH entry."""
    data = vmlinuz.read_bytes()
    for magic, unpack in ((b"\xfd7zXZ\x00", lambda d: lzma.LZMADecompressor().decompress(d)),
                          (b"\x1f\x8b\x08", lambda d: gzip.GzipFile(fileobj=io.BytesIO(d)).read())):
        pos = data.find(magic)
        while pos >= 0:
            try:
                elf = unpack(data[pos:])
            except (lzma.LZMAError, OSError, EOFError):
                elf = b""
            if elf.startswith(b"\x7fELF"):
                return elf
            pos = data.find(magic, pos + 1)
    raise GuestError("no ELF kernel found inside " + str(vmlinuz))


def _module_index(modules_root):
    index = {}
    for path in modules_root.rglob("*.ko*"):
        name = path.name.split(".ko")[0]
        index[name.replace("-", "_")] = path
    return index


def _module_bytes(path):
    data = path.read_bytes()
    if path.name.endswith(".xz"):
        data = lzma.decompress(data)
    elif path.name.endswith(".zst"):
        data = _run_bytes(["zstd", "-dc", str(path)])
    return data


def _run_bytes(cmd):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout


def _depends(data):
    m = re.search(rb"\0depends=([^\0]*)\0", b"\0" + data)
    if not m or not m.group(1):
        return []
    return [d.decode().replace("-", "_") for d in m.group(1).split(b",") if d]


def _module_order(index, wanted):
    order, seen = [], set()

    def visit(name):
        name = name.replace("-", "_")
        if name in seen:
            return
        if name not in index:
            raise GuestError("kernel module %s is not in the package" % name)
        seen.add(name)
        for dep in _depends(_module_bytes(index[name])):
            visit(dep)
        order.append(name)

    for name in wanted:
        visit(name)
    return order


INIT_SCRIPT = r"""#!/bin/busybox sh
/bin/busybox mkdir -p /proc /sys /dev /tmp /run /bin /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mkdir -p /run/lock
stty -F /dev/ttyS1 raw -echo 2>/dev/null
mkdir -p /run/udev /etc/udev
/lib/systemd/systemd-udevd --daemon 2>/dev/null || echo "@@note udevd did not start" > /dev/ttyS1
while read m; do
  insmod /lib/modules/$m.ko || echo "@@insmod-failed $m" > /dev/ttyS1
done < /lib/modules/load.order
cd /test
sh /test/run.sh > /dev/ttyS1 2>&1
echo "@@exit $?" > /dev/ttyS1
sync
poweroff -f
"""


def prepare(cache=None):
    """Kernel, modules and the base initramfs in `cache`; returns the cache folder."""
    cache = Path(cache or cache_dir())
    cache.mkdir(parents=True, exist_ok=True)
    ready = cache / "ready"
    with open(cache / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        wanted = "\n".join(GUEST_MODULES) + "\n" + INIT_SCRIPT + "udev"
        stamp = hashlib.sha256(wanted.encode()).hexdigest()
        if ready.exists() and ready.read_text().strip() == stamp:
            return cache
        work = Path(tempfile.mkdtemp(dir=cache, prefix="work."))
        try:
            package = _kernel_package_name()
            _run(["apt-get", "download", package], cwd=work)
            debs = list(work.glob("linux-image-*.deb"))
            if not debs:
                raise GuestError("apt-get download %s left no package" % package)
            tree = work / "tree"
            _run(["dpkg-deb", "-x", str(debs[0]), str(tree)])
            vmlinuz = sorted((tree / "boot").glob("vmlinuz-*"))
            if not vmlinuz:
                raise GuestError("the kernel package holds no vmlinuz")
            (cache / "vmlinux").write_bytes(_uncompressed_kernel(vmlinuz[0]))
            index = _module_index(tree / "lib" / "modules")
            order = _module_order(index, GUEST_MODULES)

            # udevd, so programs that listen to udev (device notifications) hear the
            # guest's USB events; taken from Debian's udev package like the kernel.
            _run(["apt-get", "download", "udev"], cwd=work)
            udev_deb = [d for d in work.glob("udev_*.deb")]
            if not udev_deb:
                raise GuestError("apt-get download udev left no package")
            udev_tree = work / "udev"
            _run(["dpkg-deb", "-x", str(udev_deb[0]), str(udev_tree)])

            busybox = next((b for b in BUSYBOX_CANDIDATES if os.path.exists(b)), None)
            if busybox is None:
                raise GuestError("busybox-static is not installed")
            archive = Cpio()
            for d in ("proc", "sys", "dev", "tmp", "run", "test"):
                archive.dir(d)
            archive.file("bin/busybox", Path(busybox).read_bytes(), 0o755)
            archive.file("init", INIT_SCRIPT.encode(), 0o755)
            for name in order:
                archive.file("lib/modules/%s.ko" % name, _module_bytes(index[name]))
            archive.file("lib/modules/load.order", ("\n".join(order) + "\n").encode())
            udevadm = udev_tree / "bin" / "udevadm"
            archive.file("lib/systemd/systemd-udevd", udevadm.read_bytes(), 0o755)
            add_libraries(archive, _shared_libraries(udevadm))
            packed = gzip.compress(archive.bytes(), compresslevel=6)
            # A second archive appended behind a compressed one is only read when the
            # first ends on a 4-byte boundary.
            packed += b"\0" * (-len(packed) % 4)
            (cache / "base.cpio.gz").write_bytes(packed)
            (cache / "kernel-package").write_text(package + "\n")
            ready.write_text(stamp + "\n")
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return cache


# ---------------------------------------------------------------------------------------
# Programs for the guest

def _shared_libraries(program):
    out = _run(["ldd", str(program)]).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"=>\s*(/\S+)", line) or re.match(r"\s*(/\S+)\s*\(", line)
        if m:
            libs.append(m.group(1))
    return libs


def add_programs(archive, programs, strip=True):
    """Copies `programs` into /usr/bin of the guest with every shared library they use."""
    libs = set()
    for program in programs:
        program = Path(program)
        data = program.read_bytes()
        if strip and shutil.which("strip"):
            with tempfile.NamedTemporaryFile() as tmp:
                subprocess.run(["strip", "-o", tmp.name, str(program)], check=True)
                data = Path(tmp.name).read_bytes()
        archive.file("usr/bin/" + program.name, data, 0o755)
        libs.update(_shared_libraries(program))
    add_libraries(archive, libs)


def add_libraries(archive, libs):
    for lib in sorted(set(libs)):
        real = os.path.realpath(lib)
        archive.file(real, Path(real).read_bytes(), 0o755)
        if real != lib:
            archive.symlink(lib, real)


# ---------------------------------------------------------------------------------------
# Topology

class Disk:
    """A raw disk image on a USB port. `controller` is "xhci" or "ehci"; `port` is the
    QEMU port path ("2.1" = port 1 of the hub on root port 2); `kind` is "usb-storage"
    or "usb-uas"."""

    def __init__(self, name, controller, port, size_mib=64, kind="usb-storage", fill=None):
        self.name, self.controller, self.port = name, controller, port
        self.size_mib, self.kind, self.fill = size_mib, kind, fill
        self.path = None

    def create(self, folder):
        self.path = Path(folder) / (self.name + ".img")
        with open(self.path, "wb") as f:
            f.truncate(self.size_mib << 20)
            if self.fill:
                self.fill(f, self.size_mib << 20)
        return self.path

    def digest(self):
        h = hashlib.sha256()
        with open(self.path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        return h.hexdigest()

    def drive_args(self):
        return ["-drive", "if=none,id=drive-%s,format=raw,file=%s" % (self.name, self.path)]

    def device_add_text(self):
        """The device as one `-device` / `device_add` argument (usb-storage only)."""
        bus = "%s.0" % self.controller
        return "usb-storage,id=%s,bus=%s,port=%s,drive=drive-%s" % (self.name, bus, self.port, self.name)

    def device_args(self):
        bus = "%s.0" % self.controller
        if self.kind == "usb-uas":
            return ["-device", "usb-uas,id=%s,bus=%s,port=%s" % (self.name, bus, self.port),
                    "-device", "scsi-hd,bus=%s.0,scsi-id=0,lun=0,drive=drive-%s" % (self.name, self.name)]
        return ["-device", self.device_add_text()]


class Topology:
    """Controllers and hubs: an xHCI controller with `xhci_usb2` high-speed and
    `xhci_usb3` SuperSpeed ports, an EHCI controller (6 ports) when `ehci`, and
    external hubs given as {"xhci": {port: ports}}."""

    def __init__(self, xhci_usb2=4, xhci_usb3=4, ehci=True, hubs=None):
        self.xhci_usb2, self.xhci_usb3, self.ehci = xhci_usb2, xhci_usb3, ehci
        self.hubs = hubs or {}

    def args(self):
        a = ["-device", "qemu-xhci,id=xhci,p2=%d,p3=%d" % (self.xhci_usb2, self.xhci_usb3)]
        if self.ehci:
            a += ["-device", "usb-ehci,id=ehci"]
        for controller, hubs in self.hubs.items():
            for port, ports in sorted(hubs.items()):
                a += ["-device", "usb-hub,id=hub-%s-%s,bus=%s.0,port=%s,ports=%d"
                      % (controller, port, controller, port, ports)]
        return a


# ---------------------------------------------------------------------------------------
# One guest run

class Monitor:
    def __init__(self, path):
        self.path = path
        self.sock = None

    def _read_prompt(self):
        data = b""
        deadline = time.monotonic() + 10
        while not data.endswith(b"(qemu) "):
            if time.monotonic() > deadline:
                raise GuestError("the QEMU monitor does not answer")
            chunk = self.sock.recv(4096)
            if not chunk:
                raise GuestError("the QEMU monitor closed")
            data += chunk
        return data.decode(errors="replace")

    def command(self, text):
        if self.sock is None:
            for _ in range(50):
                try:
                    self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    self.sock.connect(str(self.path))
                    break
                except OSError:
                    self.sock.close()
                    self.sock = None
                    time.sleep(0.1)
            if self.sock is None:
                raise GuestError("cannot reach the QEMU monitor")
            self._read_prompt()
        self.sock.sendall(text.encode() + b"\n")
        return self._read_prompt()

    def close(self):
        if self.sock:
            self.sock.close()


class Result:
    def __init__(self, output, exit_status, console, monitor_log):
        self.output, self.exit_status = output, exit_status
        self.console, self.monitor_log = console, monitor_log

    def section(self, name):
        """Lines between "@@begin NAME" and "@@end NAME" in the guest's output."""
        m = re.search(r"^@@begin %s\n(.*?)^@@end %s$" % (re.escape(name), re.escape(name)),
                      self.output, re.S | re.M)
        if not m:
            raise AssertionError("no section %s in the guest output:\n%s" % (name, self.output))
        return m.group(1)


def qemu_usable():
    """None when QEMU can start a machine here, else the reason it cannot."""
    if shutil.which(QEMU) is None:
        return QEMU + " is not installed"
    try:
        # An empty machine that quits at once through its monitor on standard input.
        p = subprocess.run([QEMU, "-machine", "none", "-accel", "tcg", "-display", "none",
                            "-nodefaults", "-monitor", "stdio"],
                           input="quit\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "QEMU cannot start: %s" % e
    if p.returncode != 0:
        return "QEMU cannot start: " + (p.stderr.strip() or "exit %d" % p.returncode)
    return None


class Guest:
    def __init__(self, workdir, topology, disks, programs, script, memory_mib=512, timeout=240,
                 extra_files=None):
        self.workdir = Path(workdir)
        self.topology, self.disks = topology, disks
        self.programs, self.script = programs, script
        self.memory_mib, self.timeout = memory_mib, timeout
        self.extra_files = extra_files or {}

    def run(self):
        cache = prepare()
        self.workdir.mkdir(parents=True, exist_ok=True)
        for disk in self.disks:
            if disk.path is None:
                disk.create(self.workdir)
        archive = Cpio()
        add_programs(archive, self.programs)
        archive.file("test/run.sh", self.script.encode(), 0o755)
        for name, data in self.extra_files.items():
            archive.file(name, data)
        initrd = self.workdir / "initrd.img"
        initrd.write_bytes((cache / "base.cpio.gz").read_bytes() + archive.bytes())

        out_path = self.workdir / "guest-output.txt"
        console_path = self.workdir / "console.txt"
        monitor_path = self.workdir / "monitor.sock"
        for p in (out_path, console_path, monitor_path):
            if p.exists():
                p.unlink()
        cmd = [QEMU, "-accel", "tcg", "-m", str(self.memory_mib), "-smp", "1",
               "-nodefaults", "-display", "none", "-no-reboot",
               "-kernel", str(cache / "vmlinux"), "-initrd", str(initrd),
               "-append", "console=ttyS0 panic=-1 no_timer_check quiet loglevel=4 usbcore.autosuspend=-1",
               "-serial", "file:%s" % console_path, "-serial", "file:%s" % out_path,
               "-monitor", "unix:%s,server=on,wait=off" % monitor_path]
        if os.path.exists("/usr/share/qemu/qboot.rom"):
            cmd += ["-bios", "/usr/share/qemu/qboot.rom"]
        cmd += self.topology.args()
        for disk in self.disks:
            cmd += disk.drive_args()
            if not getattr(disk, "hot", False):
                cmd += disk.device_args()
        monitor = Monitor(monitor_path)
        monitor_log = []
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        handled = 0
        deadline = time.monotonic() + self.timeout
        try:
            while True:
                finished = proc.poll() is not None
                text = out_path.read_text(errors="replace") if out_path.exists() else ""
                lines = text.replace("\r", "").split("\n")
                complete = lines[:-1] if not finished else lines
                for line in complete[handled:]:
                    if line.startswith("@@monitor "):
                        reply = monitor.command(line[len("@@monitor "):])
                        monitor_log.append((line, reply))
                handled = max(handled, len(complete))
                if finished:
                    break
                if time.monotonic() > deadline:
                    proc.kill()
                    proc.wait()
                    raise GuestError("the guest did not power off within %d s; console:\n%s\noutput:\n%s"
                                     % (self.timeout, _tail(console_path), text))
                time.sleep(0.1)
        finally:
            monitor.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        qemu_out = ""
        if proc.stdout:
            qemu_out = proc.stdout.read()
            proc.stdout.close()
        output = out_path.read_text(errors="replace").replace("\r", "") if out_path.exists() else ""
        m = re.search(r"^@@exit (\d+)$", output, re.M)
        if not m:
            raise GuestError("the guest ended without an exit status (QEMU exit %s: %s); console:\n%s\noutput:\n%s"
                             % (proc.returncode, qemu_out.strip(), _tail(console_path), output))
        failed = re.findall(r"^@@insmod-failed (\S+)$", output, re.M)
        if failed:
            raise GuestError("modules failed to load in the guest: %s\n%s" % (failed, _tail(console_path)))
        return Result(output, int(m.group(1)), console_path.read_text(errors="replace"), monitor_log)


def _tail(path, lines=60):
    if not Path(path).exists():
        return "(none)"
    return "\n".join(Path(path).read_text(errors="replace").splitlines()[-lines:])
