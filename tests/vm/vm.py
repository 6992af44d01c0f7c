"""The host side of the QEMU harness: the guest, its control channel, QMP and the simulators.

One host process drives everything, one step at a time. QEMU (TCG, one CPU) boots the newest
Debian kernel in /boot with a small initramfs (`init`) that mounts the host's root read-only over
9p, chroots into it and runs `guest-setup`, which loads the USB serial drivers, starts udev and
hands a virtio-serial port to `agent.py`. The agent runs one shell command at a time for the host
and answers with its exit status and output. The guest's only writable places are tmpfs (/run).

The USB serial adapters are QEMU's emulated FT232 (usb-serial on a qemu-xhci controller), each
with a `kelvarin simulate` on the host behind it (its pseudo-terminal is the adapter's chardev),
or with nothing behind it. QMP plugs and unplugs them while the guest runs.

So a check is a host function that does, in the order it writes them, host actions (start a
simulator, plug, unplug, read the simulator's dump) and guest commands (run kelvarin, read
sysfs), and the two sides never need to wait for each other by any other means.
"""

import json
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

VM_DIR = Path(__file__).resolve().parent
# Mounting the host's root needs these before the chroot; virtio_rng brings the host's entropy,
# without which Python's start in the guest waits for the kernel's random pool. The rest loads
# from the host's root.
INITRAMFS_MODULES = ["virtio_pci", "9pnet_virtio", "9p", "virtio_rng"]
AGENT_CHANNEL = "kelvarin.agent"
BOOT_TIMEOUT = 240  # from QEMU's start to the agent's first line; about 10-25 s here
QMP_TIMEOUT = 30
SIMULATOR_START_TIMEOUT = 10
GUEST_SCRATCH = "/run/kelvarin-vm"  # tmpfs; agent.py creates it


class HarnessError(Exception):
    """The harness itself cannot go on: no later result could be trusted."""


@dataclass
class Result:
    rc: int | None
    out: str
    err: str
    timed_out: bool

    def describe(self):
        state = "timed out" if self.timed_out else f"exit {self.rc}"
        lines = (self.out + self.err).strip().splitlines()
        return f"{state}: " + (" | ".join(lines[-4:]) if lines else "no output")


@dataclass
class Simulator:
    """A `kelvarin simulate` on the host. dump is written at each end frame, flash_at_exit
    when it ends."""

    process: subprocess.Popen
    pty: str
    dump: Path
    flash_at_exit: Path

    def stop(self):
        """Ends it as SIGTERM does; returns its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


@dataclass
class Adapter:
    """An emulated FT232 in the guest's USB socket; simulator None: nothing behind it."""

    serial: str
    device_id: str
    chardev_id: str
    simulator: Simulator | None
    plugged: bool = True

    @property
    def by_id_pattern(self):
        return f"/dev/serial/by-id/usb-*_{self.serial}-if00-port0"


@dataclass
class Spawned:
    """A guest command left running in a session of its own. It runs in folder, where its
    stdout (out), stderr (err), session id (pid) and, once it ended, exit status (rc) are."""

    name: str

    @property
    def folder(self):
        return f"{GUEST_SCRATCH}/spawned/{self.name}"


class LineChannel:
    """JSON objects, one a line, over a stream socket."""

    def __init__(self, path, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.socket.connect(str(path))
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.socket.close()
                if time.monotonic() > deadline:
                    raise HarnessError(f"cannot connect to {path}")
                time.sleep(0.05)
        self.buffer = b""

    def send(self, message):
        try:
            self.socket.sendall(json.dumps(message).encode() + b"\n")
        except OSError as error:
            raise HarnessError(f"QEMU went away: {error}")

    def receive(self, timeout):
        """The next object, or None at the time-out or when the other end closed."""
        deadline = time.monotonic() + max(timeout, 0)
        while b"\n" not in self.buffer:
            remaining = deadline - time.monotonic()
            try:
                if remaining <= 0 or not select.select([self.socket], [], [], remaining)[0]:
                    return None
                chunk = self.socket.recv(65536)
            except OSError:
                return None
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)


class Qmp:
    def __init__(self, path, why_silent=lambda: ""):
        """why_silent() tells what is known when QEMU does not answer (it may have ended)."""
        self.channel = LineChannel(path, QMP_TIMEOUT)
        self.why_silent = why_silent
        self.events = []
        if self.channel.receive(QMP_TIMEOUT) is None:
            raise HarnessError("QMP sent no greeting")
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        self.channel.send({"execute": command, "arguments": arguments})
        deadline = time.monotonic() + QMP_TIMEOUT
        while True:
            reply = self.channel.receive(deadline - time.monotonic())
            if reply is None:
                raise HarnessError(f"QMP did not answer {command}{self.why_silent()}")
            if "event" in reply:
                self.events.append(reply)
            elif "error" in reply:
                raise HarnessError(f"QMP {command}: {reply['error'].get('desc')}")
            elif "return" in reply:
                return reply["return"]

    def wait_event(self, name, device_id, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events:
                if event["event"] == name and event.get("data", {}).get("device") == device_id:
                    self.events.remove(event)
                    return True
            event = self.channel.receive(deadline - time.monotonic())
            if event is None:
                return False
            self.events.append(event)


def newest_kernel():
    """The newest /boot/vmlinuz-* whose modules are installed: (kernel path, release)."""

    def version_key(release):
        return [(0, int(part), "") if part.isdigit() else (1, 0, part)
                for part in re.split(r"[.-]", release)]

    releases = [
        path.name.removeprefix("vmlinuz-")
        for path in Path("/boot").glob("vmlinuz-*")
        if (Path("/lib/modules") / path.name.removeprefix("vmlinuz-") / "modules.dep").exists()
    ]
    if not releases:
        raise HarnessError("no kernel with its modules in /boot (install linux-image-amd64)")
    release = max(releases, key=version_key)
    return Path("/boot") / f"vmlinuz-{release}", release


def module_files(release, modules):
    """The module files to insmod, dependencies first, each once."""
    files = []
    for module in modules:
        shown = subprocess.run(["/sbin/modprobe", "-S", release, "--show-depends", module],
                               capture_output=True, text=True, check=True).stdout
        for line in shown.splitlines():
            words = line.split()
            if words[:1] == ["insmod"] and words[1] not in files:
                files.append(words[1])
    return files


def build_initramfs(folder, release):
    root = folder / "initramfs"
    for name in ("bin", "modules", "proc", "sys", "dev"):
        (root / name).mkdir(parents=True)
    shutil.copy("/bin/busybox", root / "bin" / "busybox")
    shutil.copy(VM_DIR / "init", root / "init")
    (root / "init").chmod(0o755)
    (root / "harness.conf").write_text(f"KELVARIN_VM_DIR={shlex.quote(str(VM_DIR))}\n")
    order = []
    for source in module_files(release, INITRAMFS_MODULES):
        if not source.endswith(".ko"):
            raise HarnessError(f"{source}: compressed modules are not handled")
        shutil.copy(source, root / "modules")
        order.append(Path(source).name)
    (root / "modules" / "order").write_text("".join(name + "\n" for name in order))
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    image = folder / "initramfs.cpio"
    with open(image, "wb") as output:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=root, input=names,
                       stdout=output, check=True)
    return image


class Vm:
    """One guest. As a context manager, leaving it stops QEMU and every simulator."""

    def __init__(self, kelvarin, folder):
        self.kelvarin_binary = Path(kelvarin).resolve()
        self.folder = Path(folder)
        self.qemu = None
        self.qmp = None
        self.agent = None
        self.simulators = []
        self.adapters = {}  # by QEMU device id, in the order plugged

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # --- life cycle ---

    def start(self, boot_adapters):
        """Boots with adapters already plugged: (USB serial number, answering) pairs, an
        answering one with a simulator behind it. Returns the guest's kernel release."""
        kernel, release = newest_kernel()
        initramfs = build_initramfs(self.folder, release)
        command = [
            "qemu-system-x86_64", "-machine", "pc,accel=tcg", "-smp", "1", "-m", "768",
            "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-kernel", str(kernel), "-initrd", str(initramfs),
            "-append", "console=ttyS0 rdinit=/init panic=-1 quiet",
            "-serial", f"file:{self.folder / 'console.log'}",
            "-fsdev", "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap",
            "-device", "virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot",
            "-device", "virtio-rng-pci",
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=agent,path={self.folder / 'agent.sock'},server=on,wait=off",
            "-device", f"virtserialport,chardev=agent,name={AGENT_CHANNEL}",
            "-device", "qemu-xhci,id=xhci",
            "-qmp", f"unix:{self.folder / 'qmp.sock'},server=on,wait=off",
        ]
        for serial, answering in boot_adapters:
            adapter = self.new_adapter(serial, self.start_simulator(serial) if answering else None)
            backend = f"serial,path={adapter.simulator.pty}" if answering else "null"
            command += ["-chardev", f"{backend},id={adapter.chardev_id}",
                        "-device", f"usb-serial,bus=xhci.0,id={adapter.device_id},"
                        f"chardev={adapter.chardev_id},serial={serial},always-plugged=on"]
        with open(self.folder / "qemu.log", "wb") as log:
            self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
        self.qmp = Qmp(self.folder / "qmp.sock", self.qemu_exit)
        self.agent = LineChannel(self.folder / "agent.sock", QMP_TIMEOUT)
        deadline = time.monotonic() + BOOT_TIMEOUT
        while time.monotonic() < deadline:
            ready = self.agent.receive(1)
            if ready is not None:
                return ready["kernel"]
            if self.qemu.poll() is not None:  # the guest powered off: it could not set up
                break
        raise HarnessError(f"the guest did not start (QEMU: {self.log_tail('qemu.log')}; "
                           f"the guest's console: {self.log_tail('console.log')})")

    def qemu_ended(self):
        return self.qemu is not None and self.qemu.poll() is not None

    def qemu_exit(self):
        try:
            status = self.qemu.wait(2)
        except subprocess.TimeoutExpired:
            return " (QEMU still runs)"
        return f" (QEMU ended with {status}: {self.log_tail('qemu.log')})"

    def log_tail(self, name, lines=10):
        try:
            text = (self.folder / name).read_text(errors="replace")
        except OSError:
            return "none"
        return " | ".join(text.strip().splitlines()[-lines:]) or "empty"

    def stop(self):
        if self.qemu and self.qemu.poll() is None:
            try:
                self.qmp.execute("quit")
                self.qemu.wait(10)
            except (HarnessError, OSError, subprocess.TimeoutExpired):
                self.qemu.kill()
                self.qemu.wait()
        for simulator in self.simulators:
            simulator.stop()

    # --- the guest ---

    def guest(self, command, timeout=30):
        """Runs a shell command in the guest; its process group is killed at the time-out."""
        self.agent.send({"cmd": command, "timeout": timeout})
        reply = self.agent.receive(timeout + 30)
        if reply is None:
            raise HarnessError(f"the guest stopped answering (running: {command})")
        return Result(reply["rc"], reply["out"], reply["err"], reply["timedOut"])

    def kelvarin(self, *args, timeout=60):
        """Runs the host's kelvarin binary in the guest."""
        return self.guest(self.kelvarin_command(*args), timeout)

    def kelvarin_command(self, *args):
        return shlex.join([str(self.kelvarin_binary), *map(str, args)])

    def spawn(self, name, command):
        """Starts a shell command in the guest, in a session of its own and in the Spawned's
        folder, and returns at once. A signal to the session ends the command, not the record
        of its exit status."""
        spawned = Spawned(name)
        folder = shlex.quote(spawned.folder)
        script = f"trap : TERM INT; {command}; echo $? > rc.tmp && mv rc.tmp rc"
        result = self.guest(
            f"rm -rf {folder} && mkdir -p {folder} && cd {folder} || exit; "
            f"setsid sh -c {shlex.quote(script)} </dev/null >out 2>err & echo $! > pid"
        )
        if result.rc != 0:
            raise HarnessError(f"cannot start {name} in the guest: {result.describe()}")
        return spawned

    def signal(self, spawned, name="TERM"):
        """Sends the signal to the spawned command's whole session."""
        result = self.guest(f"kill -{name} -$(cat {spawned.folder}/pid)")
        if result.rc != 0 and not self.guest(f"test -e {spawned.folder}/rc").rc == 0:
            raise HarnessError(f"cannot signal {spawned.name}: {result.describe()}")

    def wait(self, spawned, timeout):
        """The spawned command's Result once it ended; at the time-out its session is killed
        and the Result says timed_out."""
        ended = self.wait_until(f"test -e {spawned.folder}/rc", timeout)
        if not ended:
            self.signal(spawned, "KILL")
        rc = self.read(f"{spawned.folder}/rc")
        return Result(int(rc) if rc else None, self.read(f"{spawned.folder}/out") or "",
                      self.read(f"{spawned.folder}/err") or "", not ended)

    def wait_until(self, condition, timeout, interval=0.1):
        """Polls a shell condition in the guest until it holds; False at the time-out."""
        script = (f"end=$(($(date +%s%N) + {int(timeout * 1e9)})); until {condition}; do "
                  f'[ "$(date +%s%N)" -ge "$end" ] && exit 1; sleep {interval}; done')
        return self.guest(script, timeout + 10).rc == 0

    def read(self, path):
        """A guest file's text without the surrounding white space; None if it cannot be read."""
        result = self.guest(f"cat {shlex.quote(path)}")
        return result.out.strip() if result.rc == 0 else None

    def wait_for_node(self, path, timeout=30):
        return self.wait_until(f"test -e {shlex.quote(path)}", timeout)

    def wait_for_port(self, adapter, timeout=30):
        """Waits for the adapter's by-id link; returns (link, device node), or None."""
        if not self.wait_until(f"test -e {adapter.by_id_pattern}", timeout):
            return None
        link = self.guest(f"ls -d {adapter.by_id_pattern}").out.strip()
        return link, self.guest(f"readlink -f {shlex.quote(link)}").out.strip()

    # --- the host: simulators and adapters ---

    def start_simulator(self, name, *args):
        """A `kelvarin simulate` on the host; its files are NAME.dump, NAME.flash and NAME.log
        in the run's folder (the names of a previous NAME are replaced)."""
        dump, flash, log = (self.folder / f"{name}.{kind}" for kind in ("dump", "flash", "log"))
        for path in (dump, flash):
            path.unlink(missing_ok=True)
        process = subprocess.Popen(
            [str(self.kelvarin_binary), "simulate", "--dump", str(dump), "--flash-at-exit",
             str(flash), "--log", str(log), *map(str, args)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready = select.select([process.stdout], [], [], SIMULATOR_START_TIMEOUT)[0]
        line = process.stdout.readline().decode() if ready else ""
        if not line.startswith("PTY "):
            process.kill()
            process.wait()
            raise HarnessError(f"the simulator {name} did not start (see {log})")
        simulator = Simulator(process, line[4:].strip(), dump, flash)
        self.simulators.append(simulator)
        return simulator

    def new_adapter(self, serial, simulator):
        base = re.sub(r"[^A-Za-z0-9]", "", serial)
        used = sum(1 for adapter in self.adapters.values() if adapter.serial == serial)
        suffix = base + (f"n{used + 1}" if used else "")
        adapter = Adapter(serial, f"usb-{suffix}", f"sim-{suffix}", simulator)
        self.adapters[adapter.device_id] = adapter
        return adapter

    def adapter(self, serial):
        """The adapter plugged last with that USB serial number."""
        return [adapter for adapter in self.adapters.values() if adapter.serial == serial][-1]

    def plug(self, serial, *simulator_args, answering=True, recording=False):
        """Plugs an FT232 with USB serial number `serial` into the running guest, with a new
        simulator started with simulator_args behind it, or (answering=False) nothing, or
        (recording=True) a buffer that keeps whatever the guest sends (see sent())."""
        simulator = (self.start_simulator(serial, *simulator_args)
                     if answering and not recording else None)
        adapter = self.new_adapter(serial, simulator)
        backend = ({"type": "serial", "data": {"device": simulator.pty}} if simulator
                   else {"type": "ringbuf", "data": {"size": 65536}} if recording
                   else {"type": "null", "data": {}})
        self.qmp.execute("chardev-add", id=adapter.chardev_id, backend=backend)
        # Without always-plugged the adapter waits for its backend to open, which null never does.
        self.qmp.execute("device_add", driver="usb-serial", bus="xhci.0", id=adapter.device_id,
                         chardev=adapter.chardev_id, serial=serial, **{"always-plugged": True})
        return adapter

    def sent(self, adapter):
        """What the guest has sent through a recording adapter since the last call."""
        return self.qmp.execute("ringbuf-read", device=adapter.chardev_id, size=65536,
                                format="utf8")

    def unplug(self, adapter, timeout=10):
        """Pulls the adapter out; its simulator runs on until Simulator.stop(). Returns whether
        the guest's by-id link to it went away within the time-out."""
        self.qmp.execute("device_del", id=adapter.device_id)
        if not self.qmp.wait_event("DEVICE_DELETED", adapter.device_id, QMP_TIMEOUT):
            raise HarnessError(f"QEMU did not remove {adapter.device_id}")
        self.qmp.execute("chardev-remove", id=adapter.chardev_id)
        adapter.plugged = False
        return self.wait_until(f"! test -e {adapter.by_id_pattern}", timeout)

    def replug(self, adapter, *simulator_args):
        """Puts a new board (a new simulator) behind an adapter of the same serial number."""
        if not self.unplug(adapter):
            raise HarnessError(f"the by-id link of {adapter.serial} stayed after unplugging it")
        if adapter.simulator:
            adapter.simulator.stop()
        return self.plug(adapter.serial, *simulator_args)
