#!/usr/bin/python3
"""What one legal but heavy message costs the plug-in process, measured on the program
that scripts/run starts, with real clients over loopback.

The message is the largest a client may send (31.9 MB) and its "data" a dense tree of
arrays: groups of 500 "[" and 500 "]". For each of two roads, a note relayed to another
client and a "get_ps_version" request that the plug-in answers, it prints:

  peak MB   the process's peak resident memory less what it held before the message
  handled s from the send until the addressee has the note (relay), or the reply (request)
  quit s    from "quit", typed 0.6 s after a second such message was sent, to the exit

Run it with the wineserver in a private network namespace, as the other benchmarks:

  unshare --net bash -c 'ip link set lo up; source scripts/wine-env.sh; wine_prepare;
    /usr/bin/python3 bench/nested_relay_bench.py [bin-folder] [runs]; wine_stop'

bin-folder defaults to build/bin (host_simulator.exe beside KaveloHelp.8li); the
simulator's output, the plug-in's log, goes to build/nested_relay_bench.log.
"""
import asyncio
import os
import subprocess
import sys
import time

import websockets

LARGEST = 32_000_000
URI = "ws://127.0.0.1:6701/?id="


def nested_data():
    group = "[" * 500 + "]" * 500
    count = (LARGEST - 200) // (len(group) + 1)
    return "[" + ",".join([group] * count) + "]"


def message(action_type, to, data):
    return '{"action_type":"%s","data":%s,"from":"sender","to":"%s"}' % (action_type, data, to)


def rss_kb(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def simulator_pid(wine_pid):
    """The Linux process that runs host_simulator.exe (wine execs its loader in place)."""
    for _ in range(200):
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        if b"host_simulator.exe" in f.read():
                            return int(entry)
                except OSError:
                    pass
        time.sleep(0.05)
    return wine_pid


async def connect(client_id):
    for _ in range(200):
        try:
            return await websockets.connect(URI + client_id, max_size=None, ping_interval=None)
        except OSError:
            await asyncio.sleep(0.05)
    raise RuntimeError("the simulator does not listen")


async def one_run(bin_folder, action_type, log):
    wine = os.environ.get("WINE64", "/usr/lib/wine/wine64")
    sim = subprocess.Popen([wine, os.path.join(bin_folder, "host_simulator.exe")],
                           stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
    try:
        receiver = await connect("receiver")
        sender = await connect("sender")
        pid = simulator_pid(sim.pid)
        # Both registered, and the link idle: a round trip through it.
        await sender.send('{"action_type":"note","from":"sender","to":"receiver"}')
        await receiver.recv()
        to = "receiver" if action_type == "note" else "ps_native"
        text = message(action_type, to, nested_data())
        answered_by = receiver if action_type == "note" else sender
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")  # resets the peak to what is resident now
        before = rss_kb(pid, "VmRSS")
        started = time.monotonic()
        await sender.send(text)
        await answered_by.recv()
        handled = time.monotonic() - started
        peak = rss_kb(pid, "VmHWM") - before

        await sender.send(text)
        await asyncio.sleep(0.6)
        typed = time.monotonic()
        sim.stdin.write(b"quit\n")
        sim.stdin.flush()
        while sim.poll() is None and time.monotonic() - typed < 60:
            await asyncio.sleep(0.01)
        quit_time = time.monotonic() - typed
        return peak / 1000.0, handled, quit_time, sim.returncode
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()


async def main():
    bin_folder = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    print("%-16s %8s %10s %8s %5s" % ("road", "peak MB", "handled s", "quit s", "exit"))
    with open("build/nested_relay_bench.log", "wb") as log:
        for action_type in ("note", "get_ps_version"):
            for _ in range(runs):
                peak, handled, quit_time, code = await one_run(bin_folder, action_type, log)
                road = "relay" if action_type == "note" else "request"
                print("%-16s %8.0f %10.2f %8.2f %5s" % (road, peak, handled, quit_time, code),
                      flush=True)


asyncio.run(main())
