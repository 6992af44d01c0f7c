"""Boots the guest, runs the checks and prints their results; tests/vm/run starts it."""

import argparse
import contextlib
import shutil
import signal
import sys
import tempfile
import time
from pathlib import Path

import checks
from vm import HarnessError, Vm


def main():
    parser = argparse.ArgumentParser(prog="tests/vm/run")
    parser.add_argument("build_dir", nargs="?", default="build")
    parser.add_argument("checks", nargs="*", help="run only these checks (default: all)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the run's folder (logs, dumps, the guest's console)")
    options = parser.parse_args()
    kelvarin = Path(options.build_dir) / "kelvarin"
    if not kelvarin.is_file():
        print(f"FAIL harness: {kelvarin} not found: build it first", flush=True)
        print("0 passed, 1 failed", flush=True)
        return 1
    unknown = set(options.checks) - {name for name, _, _ in checks.CHECKS}
    if unknown:
        parser.error(f"no such check: {', '.join(sorted(unknown))}")
    # The caller's time-out (SIGTERM) fails the check that runs, and the run ends through the
    # same clean-up as at its end: no QEMU or simulator is left behind.
    def terminated(*_):
        raise HarnessError("terminated: the run took longer than its time limit")

    signal.signal(signal.SIGTERM, terminated)

    folder = Path(tempfile.mkdtemp(prefix="kelvarin-vm-"))
    started = time.monotonic()
    failed = 1
    try:
        with contextlib.ExitStack() as guests:
            def boot(subfolder):
                vm = guests.enter_context(Vm(kelvarin, subfolder))
                kernel = vm.start(checks.BOOT_ADAPTERS)
                print(f"guest: Linux {kernel}, up in {time.monotonic() - started:.0f} s",
                      flush=True)
                return vm

            def restart():
                (folder / "again").mkdir()
                return boot(folder / "again")

            failed = checks.run_checks(boot(folder), options.checks, restart)
    except HarnessError as error:
        print(f"FAIL harness: {error}", flush=True)
        print("0 passed, 1 failed", flush=True)
        options.keep = True
    finally:
        print(f"run took {time.monotonic() - started:.0f} s", flush=True)
        if options.keep or failed:
            print(f"logs kept in {folder}", flush=True)
        else:
            shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
