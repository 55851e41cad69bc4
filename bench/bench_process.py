"""Shared by the Python benchmarks: the simulator process a run started, what it holds, and
how long it takes to quit."""
import asyncio
import os
import time


def proc_status(pid, field):
    """A field of /proc/<pid>/status in kB (VmRSS, VmHWM...); 0 when absent."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:
        return b""


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
                # The command in parentheses may hold spaces: the parent comes after it.
                if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def simulator_pid(started_pid):
    """The process that runs host_simulator.exe among the one started and its descendants."""
    for _ in range(200):
        tree = [started_pid]
        for pid in tree:
            if b"host_simulator.exe" in cmdline(pid):
                return pid
            tree.extend(children(pid))
        time.sleep(0.05)
    raise RuntimeError("no host_simulator.exe among the processes this run started")


async def quit_and_time(sim, most_s=60):
    """Types "quit" to the simulator and waits for it to exit (at most `most_s`); the
    seconds that took. The caller's clients go on meanwhile (they may have a close frame
    to answer)."""
    typed = time.monotonic()
    sim.stdin.write(b"quit\n")
    sim.stdin.flush()
    while sim.poll() is None and time.monotonic() - typed < most_s:
        await asyncio.sleep(0.01)
    return time.monotonic() - typed
