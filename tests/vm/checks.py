"""The harness's checks: the host's kelvarin against real guest drivers (ftdi_sio, cdc-acm) and udev.

A check is a function of the running guest (vm.Vm), registered with @check; they run in the order
written. It passes by returning, fails by raising Failed (expect() does), skips by raising
Skipped. Each is judged by what a device stored (a simulator's dump against the image) or by what
sysfs and udev show, not by what kelvarin prints. What a check plugs is pulled out after it,
whatever happened, and the simulators behind are stopped. The adapters plugged at boot stay:
ANSWERING (ttyUSB0, a board behind it) and SILENT (nothing behind it).

A check marked xfail="why" is expected to fail today: it prints XFAIL while it fails, and FAIL
once it passes, so that whoever fixes it removes the mark.
"""

import json
import shlex
import time
from pathlib import Path

from vm import GUEST_SCRATCH, HarnessError

REPO = Path(__file__).resolve().parents[2]
FIXTURES = REPO / "tests" / "image" / "fixtures"
SMALL_HEX, SMALL_BIN = FIXTURES / "firmware.hex", FIXTURES / "firmware.bin"
FULL_HEX, FULL_BIN = FIXTURES / "full.hex", FIXTURES / "full.bin"
BLOCK = 64
ERASED_BLOCK = b"\xff" * BLOCK

ANSWERING, SILENT = "KLV-BOOT0", "KLV-BOOT1"
BOOT_ADAPTERS = [(ANSWERING, True), (SILENT, False)]

FLASH_TIMEOUT = 90  # the small image takes a second or two under emulation
DUMP_TIMEOUT = 5  # the host's simulator writes the dump as the end frame arrives
LOST_PORT_TIMEOUT = 30  # from pulling the adapter out to kelvarin's end

CHECKS = []


class Failed(Exception):
    pass


class Skipped(Exception):
    pass


def check(name, xfail=None):
    def register(function):
        CHECKS.append((name, function, xfail))
        return function

    return register


def expect(condition, why):
    if not condition:
        raise Failed(why)


# --- helpers ---


def usb_ids(vm, node):
    """(vid, pid, serial number) of the USB device behind /dev/<node>, as sysfs has them."""
    device = f"/sys/class/tty/{Path(node).name}/device/../.."
    return tuple(vm.read(f"{device}/{name}") for name in ("idVendor", "idProduct", "serial"))


def by_id_links(vm):
    """{link: device node} for every /dev/serial/by-id link in the guest."""
    out = vm.guest('for link in /dev/serial/by-id/*; do [ -e "$link" ] && '
                   'echo "$link $(readlink -f "$link")"; done').out
    return dict(line.split(" ", 1) for line in out.splitlines())


def usb_serial_nodes(vm):
    return sorted(vm.guest("ls /dev/ttyUSB* 2>/dev/null").out.split())


def latency_timer(vm, node):
    return vm.read(f"/sys/bus/usb-serial/devices/{Path(node).name}/latency_timer")


def wait_for_dump(simulator, timeout=DUMP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not simulator.dump.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    return simulator.dump.read_bytes() if simulator.dump.exists() else None


def expect_image(dump, image_bin, where):
    expect(dump is not None, f"{where}: the device got no end frame (no dump)")
    image = image_bin.read_bytes()
    differing = sum(a != b for a, b in zip(dump, image)) + abs(len(dump) - len(image))
    expect(differing == 0,
           f"{where}: the device's flash differs from {image_bin.name} in {differing} bytes")


def flash(vm, port, hex_file=SMALL_HEX):
    return vm.kelvarin("flash", hex_file, "--port", port, timeout=FLASH_TIMEOUT)


def plugged_port(vm, serial, *simulator_args, answering=True, recording=False):
    """Plugs an adapter and waits for its by-id link: (adapter, link, device node)."""
    adapter = vm.plug(serial, *simulator_args, answering=answering, recording=recording)
    found = vm.wait_for_port(adapter)
    expect(found is not None, f"no /dev/serial/by-id link for {serial} after plugging it")
    return adapter, *found


def hold_open(vm, node):
    """`kelvarin monitor` on node, its input a pipe that stays open until release()."""
    return vm.spawn("monitor", "mkfifo keys && { (exec sleep 300) >keys & echo $! >keys.pid; } && "
                    + vm.kelvarin_command("monitor", "--port", node) + " <keys")


def release(vm, monitor):
    """Ends the monitor as a script would, by ending its input; returns its Result."""
    vm.guest(f"kill $(cat {monitor.folder}/keys.pid)")
    return vm.wait(monitor, 30)


# --- the checks ---


@check("ports-list-adapters")
def ports_list_adapters(vm):
    nodes = usb_serial_nodes(vm)
    expect(len(nodes) == len(BOOT_ADAPTERS), f"the guest has {nodes}, not one node per adapter")
    links = by_id_links(vm)
    listed = vm.kelvarin("ports", "--json")
    expect(listed.rc == 0, f"ports --json: {listed.describe()}")
    ports = {port["path"]: port for port in json.loads(listed.out)}
    text = vm.kelvarin("ports")
    expect(text.rc == 0, f"ports: {text.describe()}")
    for node in nodes:
        vid, pid, serial = usb_ids(vm, node)
        expect((vid, pid) == ("0403", "6001"), f"{node} is {vid}:{pid}, not the emulated FT232")
        link = next((link for link, target in links.items() if target == node), None)
        expect(link and serial in link, f"udev made no by-id link naming {serial} for {node}")
        expect(node in ports, f"ports --json does not list {node}")
        port = ports[node]
        shown = (port["byId"], port["vid"], port["pid"], port["serialNumber"], port["usb"])
        expect(shown == (link, vid, pid, serial, True),
               f"ports --json shows {node} as {shown}; sysfs and udev: {link, vid, pid, serial}")
        for item in (node, link, f"{vid}:{pid}", serial):
            expect(item in text.out, f"ports does not show {item}")


@check("flash-through-ftdi_sio")
def flash_through_ftdi(vm):
    board = vm.adapter(ANSWERING).simulator
    board.dump.unlink(missing_ok=True)
    result = flash(vm, "/dev/ttyUSB0")
    expect(result.rc == 0, f"flash: {result.describe()}")
    expect_image(wait_for_dump(board), SMALL_BIN, "/dev/ttyUSB0")


# A fresh adapter for each latency check: ftdi_sio keeps the flag until the adapter goes away.
@check("low-latency-while-open")
def low_latency_while_open(vm):
    _, _, node = plugged_port(vm, "KLV-LATENCY")
    before = latency_timer(vm, node)
    monitor = hold_open(vm, node)
    try:
        timer = f"/sys/bus/usb-serial/devices/{Path(node).name}/latency_timer"
        vm.wait_until(f'[ "$(cat {timer})" = 1 ] || test -e {monitor.folder}/rc', 30)
        during = latency_timer(vm, node)
    finally:
        result = release(vm, monitor)
    expect(not result.timed_out and result.rc == 0, f"monitor: {result.describe()}")
    expect(during == "1",
           f"latency_timer of {node} read {during} while kelvarin had it open (before: {before})")


@check("latency-restored-after-exit")
def latency_restored(vm):
    _, _, node = plugged_port(vm, "KLV-RESTORE")
    before = latency_timer(vm, node)
    result = vm.kelvarin("query", "--port", node)
    expect(result.rc == 0, f"query: {result.describe()}")
    after = latency_timer(vm, node)
    expect(after == before,
           f"latency_timer of {node} reads {after} after kelvarin ended, {before} before it ran")


@check("hot-plugged-adapter")
def hot_plugged_adapter(vm):
    nodes_before = usb_serial_nodes(vm)
    adapter, link, node = plugged_port(vm, "KLV-HOTPLUG")
    expect(node not in nodes_before, f"the new adapter's link points at {node}, which was there")
    ids = usb_ids(vm, node)
    expect(ids == ("0403", "6001", "KLV-HOTPLUG"), f"{node} has USB ids {ids}")
    result = flash(vm, link)
    expect(result.rc == 0, f"flash through {link}: {result.describe()}")
    expect_image(wait_for_dump(adapter.simulator), SMALL_BIN, node)


@check("unplugged-mid-update")
def unplugged_mid_update(vm):
    adapter, link, _ = plugged_port(vm, "KLV-UNPLUG")
    update = vm.spawn("unplugged", vm.kelvarin_command("flash", FULL_HEX, "--port", link, "--json"))
    started = vm.wait_until(f"grep -q '\"blocksSent\":[1-9][0-9]' {update.folder}/out", 60)
    pulled = time.monotonic()
    gone = vm.unplug(adapter)
    result = vm.wait(update, LOST_PORT_TIMEOUT)
    ended_after = time.monotonic() - pulled
    adapter.simulator.stop()
    expect(started, f"the update never got ten blocks in: {result.describe()}")
    expect(not result.timed_out,
           f"kelvarin still ran {LOST_PORT_TIMEOUT} s after the adapter was pulled out")
    expect(result.rc not in (0, None), f"kelvarin exited {result.rc} after losing its adapter")
    expect("the port was lost" in result.out + result.err,
           f"no 'the port was lost': {result.describe()}")
    expect(gone, f"{link} is still there after the adapter was pulled out")
    expect(not adapter.simulator.dump.exists(), "the device got an end frame (it wrote a dump)")
    flash_left = adapter.simulator.flash_at_exit.read_bytes()
    blocks = len(FULL_BIN.read_bytes()) // BLOCK
    written = sum(flash_left[i:i + BLOCK] != ERASED_BLOCK for i in range(0, blocks * BLOCK, BLOCK))
    expect(0 < written < blocks,
           f"the device held {written} of {blocks} blocks when it was pulled out: not mid-update")
    expect(ended_after < LOST_PORT_TIMEOUT, f"kelvarin took {ended_after:.1f} s to end")


@check("port-auto-finds-the-answering-adapter")
def port_auto(vm):
    # A board that took an update runs its firmware and answers no greeting: put a fresh one
    # behind the answering boot adapter, as an operator would.
    board = vm.replug(vm.adapter(ANSWERING))
    found = vm.wait_for_port(board)
    expect(found is not None, f"no by-id link for {ANSWERING} after plugging it in again")
    nodes = usb_serial_nodes(vm)
    expect(len(nodes) >= 2, f"only {nodes}: --port auto has nothing to choose from")
    result = flash(vm, "auto")
    expect(result.rc == 0, f"flash --port auto: {result.describe()}")
    expect_image(wait_for_dump(board.simulator), SMALL_BIN, f"the board behind {found[1]}")


# dummy_hcd loops g_serial's gadget terminal (/dev/ttyGS0) to a real cdc-acm port in the same
# guest, so the simulator runs in the guest there and its dump is in the guest's tmpfs.
@check("flash-through-cdc-acm")
def flash_through_cdc_acm(vm):
    loaded = vm.guest("modprobe dummy_hcd && modprobe g_serial")
    if loaded.rc != 0:
        raise Skipped(f"no dummy_hcd or g_serial in this kernel: {loaded.describe()}")
    dump = f"{GUEST_SCRATCH}/acm.dump"
    board = None
    try:
        expect(vm.wait_for_node("/dev/ttyACM0") and vm.wait_for_node("/dev/ttyGS0"),
               "dummy_hcd and g_serial made no /dev/ttyACM0 and /dev/ttyGS0")
        driver = vm.guest("basename $(readlink -f /sys/class/tty/ttyACM0/device/driver)").out
        expect(driver.strip() == "cdc_acm", f"/dev/ttyACM0 is driven by {driver.strip()}")
        board = vm.spawn("acm-board", vm.kelvarin_command("simulate", "--tty", "/dev/ttyGS0",
                                                          "--dump", dump))
        if not vm.wait_until(f"grep -q '^PTY /dev/ttyGS0$' {board.folder}/out", 30):
            raise Failed(f"the simulator did not start: {vm.read(board.folder + '/err')}")
        result = flash(vm, "/dev/ttyACM0")
        expect(result.rc == 0, f"flash through /dev/ttyACM0: {result.describe()}")
        expect(vm.wait_until(f"test -e {dump}", DUMP_TIMEOUT), "the device got no end frame")
        same = vm.guest(f"cmp {dump} {shlex.quote(str(SMALL_BIN))}")
        expect(same.rc == 0, f"the device's flash differs from {SMALL_BIN.name}: {same.out}")
        vm.signal(board)
        ended = vm.wait(board, 10)
        board = None
        expect(ended.rc == 0, f"the simulator saw protocol errors: {ended.describe()}")
    finally:
        if board:
            vm.signal(board)
            vm.wait(board, 10)
        vm.guest("rmmod g_serial usb_f_acm u_serial libcomposite dummy_hcd")


# --- the production station ---

STATION_TIMEOUT = 120  # a board's update under emulation, with room for a busy machine


def start_station(vm, name, hex_file, serial_prefix, *extra):
    """`kelvarin station` in the guest, watching the by-id links of the adapters whose USB
    serial number starts with serial_prefix, with --json and a record in its folder."""
    pattern = f"/dev/serial/by-id/usb-*_{serial_prefix}*-if00-port0"
    return vm.spawn(name, vm.kelvarin_command("station", hex_file, "--port", pattern, "--json",
                                              "--record", "record.jsonl", *extra))


def station_events(vm, station, event, serial=""):
    """The station's JSON events of that kind, for the port whose name holds serial."""
    text = vm.read(f"{station.folder}/out") or ""
    events = [json.loads(line) for line in text.splitlines() if line.startswith("{")]
    return [e for e in events if e.get("event") == event and serial in e.get("port", "")]


def wait_for_station(vm, station, event, serial, count=1, timeout=STATION_TIMEOUT):
    """Waits until the station has told `count` events of that kind for that adapter."""
    condition = (f'[ "$(grep \'"event":"{event}"\' {station.folder}/out | grep -c '
                 f'{shlex.quote(serial)})" -ge {count} ]')
    return vm.wait_until(condition, timeout)


def end_station(vm, station):
    """Ctrl-C, as an operator ends a shift; the Result, and the record's lines."""
    vm.signal(station, "INT")
    result = vm.wait(station, STATION_TIMEOUT)
    text = vm.read(f"{station.folder}/record.jsonl") or ""
    return result, [json.loads(line) for line in text.splitlines()]


def image_crc(vm, hex_file):
    converted = vm.kelvarin("convert", hex_file, "-o", f"{GUEST_SCRATCH}/crc.bin", "--json")
    expect(converted.rc == 0, f"convert: {converted.describe()}")
    return json.loads(converted.out.splitlines()[-1])["imageCrc32"]


def expect_record(vm, line, serial, outcome, hex_file, crc):
    where = f"the record of {serial}"
    expect(line["outcome"] == outcome, f"{where} says {line['outcome']}: {line['message']}")
    expect(serial in (line["byId"] or "") and line["port"] == line["byId"],
           f"{where} names the port {line['port']} and the link {line['byId']}")
    expect((line["serialNumber"], line["vid"], line["pid"]) == (serial, "0403", "6001"),
           f"{where} names the adapter {line['serialNumber']} {line['vid']}:{line['pid']}")
    expect(line["hexFile"] == str(hex_file) and line["hexPath"] == str(hex_file),
           f"{where} names the file {line['hexFile']} ({line['hexPath']})")
    expect(line["imageCrc32"] == crc, f"{where} has the CRC-32 {line['imageCrc32']}, not {crc}")
    expect(line["firmwareVersion"] == "1.07",
           f"{where} has the firmware version {line['firmwareVersion']!r}, not the device's 1.07")
    if outcome == "done":
        expect(line["blocksSent"] == line["blocksToSend"] > 0,
               f"{where}: {line['blocksSent']} of {line['blocksToSend']} blocks")


@check("station-updates-boards-as-they-are-plugged-in")
def station_plugs(vm):
    crc = image_crc(vm, SMALL_HEX)
    station = start_station(vm, "station-plugs", SMALL_HEX, "KLV-ST")
    boards = []
    try:
        for serial in ("KLV-ST1", "KLV-ST2", "KLV-ST3"):
            boards.append(vm.plug(serial))
            expect(wait_for_station(vm, station, "result", serial),
                   f"no result for {serial} plugged in alone")
        together = [vm.plug("KLV-ST4"), vm.plug("KLV-ST5")]
        boards += together
        for adapter in together:
            expect(wait_for_station(vm, station, "result", adapter.serial),
                   f"no result for {adapter.serial} plugged in with another")
        again = vm.replug(boards[0])
        boards.append(again)
        expect(wait_for_station(vm, station, "result", "KLV-ST1", count=2),
               "the board plugged in again behind KLV-ST1 was not updated")
    finally:
        result, records = end_station(vm, station)
    expect(result.rc == 0, f"station: {result.describe()}")
    for adapter in boards:
        expect_image(wait_for_dump(adapter.simulator), SMALL_BIN, adapter.serial)
    serials = sorted(str(line.get("serialNumber")) for line in records)
    expect(serials == ["KLV-ST1", "KLV-ST1", "KLV-ST2", "KLV-ST3", "KLV-ST4", "KLV-ST5"],
           f"records for {serials}: {records}")
    for line in records:
        expect_record(vm, line, line["serialNumber"], "done", SMALL_HEX, crc)


@check("station-board-pulled-mid-update")
def station_pulled(vm):
    crc = image_crc(vm, FULL_HEX)
    station = start_station(vm, "station-pulled", FULL_HEX, "KLV-SP")
    try:
        pulled = vm.plug("KLV-SP1")
        other = vm.plug("KLV-SP2")
        started = vm.wait_until(
            f"grep '\"event\":\"progress\"' {station.folder}/out | grep KLV-SP1 | "
            f"grep -q '\"blocksSent\":[1-9][0-9]'", STATION_TIMEOUT)
        expect(started, "KLV-SP1's update never got ten blocks in")
        vm.unplug(pulled)
        expect(wait_for_station(vm, station, "result", "KLV-SP1", timeout=LOST_PORT_TIMEOUT),
               f"no result for KLV-SP1 {LOST_PORT_TIMEOUT} s after it was pulled out")
        expect(wait_for_station(vm, station, "result", "KLV-SP2"), "no result for KLV-SP2")
    finally:
        result, records = end_station(vm, station)
    pulled.simulator.stop()
    expect(not result.timed_out and result.rc == 1,
           f"station: {result.describe()} (a failed board ends it with 1)")
    expect(not pulled.simulator.dump.exists(), "KLV-SP1's device got an end frame")
    expect_image(wait_for_dump(other.simulator), FULL_BIN, "KLV-SP2")
    by_serial = {line["serialNumber"]: line for line in records}
    expect(sorted(by_serial) == ["KLV-SP1", "KLV-SP2"], f"records for {sorted(by_serial)}")
    expect_record(vm, by_serial["KLV-SP1"], "KLV-SP1", "failed", FULL_HEX, crc)
    expect("the port was lost" in by_serial["KLV-SP1"]["message"],
           f"KLV-SP1's record says {by_serial['KLV-SP1']['message']}")
    expect_record(vm, by_serial["KLV-SP2"], "KLV-SP2", "done", FULL_HEX, crc)


# The adapter keeps what the guest sends to it: a refused station must have sent nothing.
@check("station-wrong-crc-touches-no-device")
def station_wrong_crc(vm):
    adapter, link, _ = plugged_port(vm, "KLV-PROBE", recording=True)
    result = vm.kelvarin("station", SMALL_HEX, "--port", link, "--expect-crc", "00000000",
                         timeout=60)
    expect(result.rc == 3, f"station --expect-crc 00000000: {result.describe()}")
    expect("this is not the firmware this line was set up for" in result.err,
           f"station --expect-crc 00000000: {result.describe()}")
    sent = vm.sent(adapter)
    expect(sent == "", f"the refused station sent {sent!r} to the adapter")
    vm.kelvarin("query", "--port", link, timeout=30)
    expect("@q" in vm.sent(adapter), "a query's greeting did not show: the probe sees nothing")


@check("station-plug-to-first-block")
def station_plug_to_first_block(vm):
    station = start_station(vm, "station-timing", SMALL_HEX, "KLV-PT")
    waits = []
    try:
        adapter = None
        for plug in range(1, 11):
            started = time.monotonic()
            adapter = vm.plug("KLV-PT") if adapter is None else vm.replug(adapter)
            expect(wait_for_station(vm, station, "progress", "KLV-PT", count=plug),
                   f"plug {plug}: no first block")
            waits.append(time.monotonic() - started)
            expect(wait_for_station(vm, station, "result", "KLV-PT", count=plug),
                   f"plug {plug}: no result")
    finally:
        result, records = end_station(vm, station)
    expect(result.rc == 0, f"station: {result.describe()}")
    expect(len(records) == 10, f"{len(records)} records for 10 plugs")
    waits.sort()
    print(f"  plug to first block over {len(waits)} plugs: median {waits[len(waits) // 2]:.2f} s,"
          f" worst {waits[-1]:.2f} s", flush=True)


@check("station-without-port-hears-udev")
def station_without_port(vm):
    """Without --port the station lists the ports only when udev says a tty came or went: a
    board plugged in is updated, its record naming the adapter, and its unplugging is seen.
    Prints the station's share of the guest's processor meanwhile, greeting the board it
    updated once a second."""
    station = vm.spawn("station-udev", vm.kelvarin_command(
        "station", SMALL_HEX, "--json", "--record", "record.jsonl", "--log", "station.log"))
    adapter = None
    try:
        adapter, _, node = plugged_port(vm, "KLV-UDEV")
        expect(wait_for_station(vm, station, "result", node), f"no result for {node}")
        ticks = vm.guest(
            "p=$(for q in $(pgrep -x kelvarin); do grep -q station /proc/$q/cmdline && echo $q; "
            "done | head -1); a=$(cut -d' ' -f14,15 /proc/$p/stat); sleep 10; "
            "b=$(cut -d' ' -f14,15 /proc/$p/stat); echo $a $b; getconf CLK_TCK").out.split()
        if len(ticks) == 5:
            used = (int(ticks[2]) + int(ticks[3]) - int(ticks[0]) - int(ticks[1])) / int(ticks[4])
            print(f"  station without --port, one board updated: {100 * used / 10:.1f}% of the "
                  f"guest's processor over 10 s", flush=True)
        expect(vm.unplug(adapter), f"the by-id link of {node} stayed")
        expect(wait_for_station(vm, station, "gone", node, timeout=10),
               f"{node} unplugged: the station did not see it go")
    finally:
        result, records = end_station(vm, station)
        if adapter:
            adapter.simulator.stop()
    expect(result.rc == 0, f"station: {result.describe()}")
    ours = [line for line in records if line.get("serialNumber") == "KLV-UDEV"]
    expect(len(ours) == 1, f"{len(ours)} records for KLV-UDEV: {records}")
    line = ours[0]
    expect((line["outcome"], line["port"], line["vid"], line["pid"]) == ("done", node, "0403",
                                                                            "6001"),
           f"the record of KLV-UDEV: {line}")
    log = vm.read(f"{station.folder}/station.log") or ""
    expect("udev is not running" not in log, "the station did not hear udev in the guest")


# --- running them ---


def run_checks(vm, selected=(), restart=None):
    """Runs the checks (all, or those named in selected), printing a line each and the totals.
    Returns how many failed. A harness error fails its check and every later one, unrun; except
    that once in a run, when QEMU itself ended (an emulator fault, not kelvarin's), restart()
    gives a fresh guest and the check runs again there from the start."""
    counts = {"PASS": 0, "FAIL": 0, "XFAIL": 0, "SKIP": 0}
    broken = None
    for name, function, xfail in CHECKS:
        if selected and name not in selected:
            continue
        started = time.monotonic()
        if broken:
            verdict, why = "FAIL", f"not run: {broken}"
        else:
            verdict, why = run_one(vm, function, xfail)
            if verdict == "harness" and restart and vm.qemu_ended():
                print(f"QEMU ended in {name} ({why}): a fresh guest runs it again", flush=True)
                vm, restart = restart(), None
                started = time.monotonic()
                verdict, why = run_one(vm, function, xfail)
            if verdict == "harness":
                broken = f"the harness stopped in {name}"
                verdict, why = "FAIL", f"harness: {why}"
        counts[verdict] += 1
        why = f": {why}" if why else ""
        print(f"{verdict} {name}{why} ({time.monotonic() - started:.1f} s)", flush=True)
    print(f"{counts['XFAIL']} expected failures (XFAIL), {counts['SKIP']} skipped")
    print(f"{counts['PASS']} passed, {counts['FAIL']} failed", flush=True)
    return counts["FAIL"]


def run_one(vm, function, xfail):
    """(verdict, why) of one check; then what it plugged is pulled out."""
    plugged_before = set(vm.adapters)
    try:
        function(vm)
        if xfail:
            return "FAIL", f"passes, but is marked xfail: remove the mark ({xfail})"
        return "PASS", None
    except Failed as failure:
        return ("XFAIL", f"{failure} ({xfail})") if xfail else ("FAIL", str(failure))
    except Skipped as skip:
        return "SKIP", str(skip)
    except HarnessError as error:
        return "harness", str(error)
    finally:
        try:
            for device_id in set(vm.adapters) - plugged_before:
                adapter = vm.adapters[device_id]
                if adapter.plugged:
                    vm.unplug(adapter)
                if adapter.simulator:
                    adapter.simulator.stop()
        except HarnessError:
            pass  # the next check's first step reports it

