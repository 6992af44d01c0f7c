"""Runs in the guest: executes the shell commands the host sends over the control channel.

One JSON object a line each way. The host sends {"cmd": ..., "timeout": seconds}; the agent
answers {"rc": ..., "out": ..., "err": ..., "timedOut": ...} once the command has ended or
its process group was killed at the time-out. The first line the agent sends is
{"ready": true, "kernel": ...}. Commands run one at a time, as root, in a tmpfs work folder
with HOME and XDG_CONFIG_HOME on tmpfs too; a command that leaves a process running must send
that process's output to a file, or its answer waits for the process.
"""

import json
import os
import signal
import subprocess
import sys
import time

SCRATCH = "/run/kelvarin-vm"


def prepare_environment():
    env = {
        "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
        "LANG": "C.UTF-8",
        "HOME": f"{SCRATCH}/home",
        "XDG_CONFIG_HOME": f"{SCRATCH}/config",
        "XDG_RUNTIME_DIR": f"{SCRATCH}/runtime",
        "TMPDIR": f"{SCRATCH}/tmp",
        "QT_QPA_PLATFORM": "offscreen",
    }
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"):
        os.makedirs(env[name], mode=0o700, exist_ok=True)
    os.makedirs(f"{SCRATCH}/work", exist_ok=True)
    return env


def run(command, timeout, env):
    process = subprocess.Popen(
        ["/bin/sh", "-c", command],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        cwd=f"{SCRATCH}/work",
        env=env,
        start_new_session=True,
    )
    timed_out = False
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
    return {
        "rc": process.returncode,
        "out": out.decode("utf-8", "replace"),
        "err": err.decode("utf-8", "replace"),
        "timedOut": timed_out,
    }


def main():
    env = prepare_environment()
    channel = os.open(sys.argv[1], os.O_RDWR)

    def send(message):
        data = (json.dumps(message) + "\n").encode()
        while data:
            data = data[os.write(channel, data):]

    send({"ready": True, "kernel": os.uname().release})
    pending = b""
    while True:
        chunk = os.read(channel, 65536)
        if not chunk:
            time.sleep(0.1)  # the host is not connected: nothing to read yet
            continue
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            request = json.loads(line)
            send(run(request["cmd"], request["timeout"], env))


main()
