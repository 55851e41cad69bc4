#!/usr/bin/python3
"""What one legal but heavy message costs the plug-in process, measured on the program
this script starts, with real clients over loopback.

By default the message is the largest a client may send (31.9 MB) and holds a dense tree
of arrays: groups of 500 "[" and 500 "]". Other shapes can be asked for (see shapes
below). The message goes down each road a message can take:

  relay     a note to a connected client, the content its "data"
  answered  a "get_ps_version" request, the content an extra key beside it
  bounce    a note to a client that is not connected, the content its "data" (-999 reply)
  run_tool  a "run_tool" request for a program that does not exist, the content an extra key
  repeated  a "note" with the content its "data", then a second "action_type",
            "get_ps_version", which counts: the message is read a second time to build "data"

For each run of each shape on each road it prints:

  shape     what the message holds (below)
  peak MB   the process's peak resident memory less what it held before the message
  handled s from the send until the server is done with it: until the sender has the
            reply to a small request sent right after it (a connection's messages are
            handled in order), and for the relay until the addressee has the note too
  others s  the longest wait of small notes between two other clients, sent one after the
            other (20 ms apart) from just before the heavy message until it is handled
  quit at s when "quit" was typed after a second such message was sent: half the first
            one's handling time (at least 0.6 s), so the server is in the middle of it
  quit s    from "quit" to the exit
  exit      the simulator's exit code
  answer    what the sender got back for the heavy message: "reply", "-999" or "none"

The process measured is the one this script started: the Popen's own process, or, if
Wine runs the program in a process of its own, the one among that process's descendants
whose command line names host_simulator.exe. Never another run's.

Run it with the wineserver in a private network namespace, as the other benchmarks:

  unshare --net bash -c 'ip link set lo up; source scripts/wine-env.sh; wine_prepare &&
    /usr/bin/python3 bench/nested_relay_bench.py [bin-folder] [runs] [roads] [shapes];
    wine_stop'

bin-folder defaults to build/bin (host_simulator.exe beside KaveloHelp.8li); runs to 2;
roads to all five (a comma-separated list picks some); shapes to "tree". A comma-separated
list of shapes picks what the message holds, each with a size where it takes one:

  tree[:bytes]     the dense tree of arrays, as large as a message may be by default
  number:digits    one number 0.111...1 of that many digits after the point
  floats:bytes     an array of the number 1.5, that many bytes long
  string:bytes     a string of that many bytes

The simulator's output, the plug-in's log, goes to build/nested_relay_bench.log.
"""
import asyncio
import json
import os
import subprocess
import sys
import time

import websockets

from bench_process import proc_status, quit_and_time, simulator_pid

LARGEST = 32_000_000
URI = "ws://127.0.0.1:6701/?id="
ROADS = ("relay", "answered", "bounce", "run_tool", "repeated")


def dense_tree(size):
    group = "[" * 500 + "]" * 500
    count = max(1, size // (len(group) + 1))
    return "[" + ",".join([group] * count) + "]"


def payload(shape):
    name, _, size = shape.partition(":")
    if name == "tree":
        return dense_tree(int(size) if size else LARGEST - 400)
    if name == "number":
        return "0." + "1" * int(size)
    if name == "floats":
        return "[" + ",".join(["1.5"] * (int(size) // 4)) + "]"
    if name == "string":
        return '"' + "a" * int(size) + '"'
    raise ValueError("unknown shape: " + shape)


def heavy_message(road, content):
    if road == "relay":
        return '{"action_type":"note","data":%s,"from":"sender","to":"receiver"}' % content
    if road == "answered":
        return '{"action_type":"get_ps_version","extra":%s,"from":"sender","to":"ps_native"}' % content
    if road == "bounce":
        return '{"action_type":"note","data":%s,"from":"sender","to":"absent"}' % content
    if road == "repeated":
        return ('{"action_type":"note","data":%s,"action_type":"get_ps_version",'
                '"from":"sender","to":"ps_native"}' % content)
    return ('{"action_type":"run_tool","data":{"process":"kvnone.exe",'
            '"windows_app_path":"C:\\\\kvnone\\\\kvnone.exe"},"extra":%s,'
            '"from":"sender","to":"some_tool"}' % content)


PROBE = '{"action_type":"get_ps_version","from":"sender","probe":1,"to":"ps_native"}'
SMALL = '{"action_type":"note","from":"other_a","to":"other_b"}'


async def connect(client_id):
    for _ in range(200):
        try:
            return await websockets.connect(URI + client_id, max_size=None, ping_interval=None,
                                            close_timeout=1)
        except OSError:
            await asyncio.sleep(0.05)
    raise RuntimeError("the simulator does not listen")


async def sender_outcome(sender):
    """What came back before the probe's reply, and when that reply came."""
    answer = "none"
    while True:
        text = await sender.recv()
        message = json.loads(text)
        if message.get("probe") == 1:
            return answer, time.monotonic()
        code = message.get("data", {}).get("code") if isinstance(message.get("data"), dict) else None
        answer = "-999" if code == -999 else "reply"


async def ping_others(other_a, other_b, done, period=0.02):
    """Small notes from one other client to another, one at a time, `period` seconds apart
    until `done` is set; returns the longest any of them waited (the one under way when
    `done` is set included)."""
    longest = 0.0
    for _ in range(100000):
        if done.is_set():
            break
        began = time.monotonic()
        await other_a.send(SMALL)
        await asyncio.wait_for(other_b.recv(), 600)
        longest = max(longest, time.monotonic() - began)
        await asyncio.sleep(period)
    return longest


async def arrival(client):
    await client.recv()
    return time.monotonic()


async def one_run(bin_folder, road, content, log):
    wine = os.environ.get("WINE64", "/usr/lib/wine/wine64")
    sim = subprocess.Popen([wine, os.path.join(bin_folder, "host_simulator.exe")],
                           stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
    try:
        clients = {}
        for client_id in ("receiver", "sender", "other_a", "other_b"):
            clients[client_id] = await connect(client_id)
        sender, receiver = clients["sender"], clients["receiver"]
        pid = simulator_pid(sim.pid)
        # Every client registered, and the link idle: a round trip through it.
        await sender.send('{"action_type":"note","from":"sender","to":"receiver"}')
        await receiver.recv()
        text = heavy_message(road, content)
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")  # resets the peak to what is resident now
        before = proc_status(pid, "VmRSS")
        started = time.monotonic()
        handled_event = asyncio.Event()
        pinging = asyncio.create_task(
            ping_others(clients["other_a"], clients["other_b"], handled_event))
        await sender.send(text)
        await sender.send(PROBE)
        waits = [sender_outcome(sender)]
        if road == "relay":
            waits.append(arrival(receiver))
        results = await asyncio.gather(*waits)
        answer, probe_time = results[0]
        handled = max([probe_time] + list(results[1:])) - started
        handled_event.set()
        others = await pinging
        peak = proc_status(pid, "VmHWM") - before

        # Halfway through the handling of the first, and never before the server has the
        # whole message.
        quit_at = max(0.6, handled / 2)
        await sender.send(text)
        await asyncio.sleep(quit_at)
        quit_time = await quit_and_time(sim, most_s=600)
        for client in clients.values():
            await client.close()
        return peak / 1000.0, handled, others, quit_at, quit_time, sim.returncode, answer
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()


async def main():
    bin_folder = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    roads = sys.argv[3].split(",") if len(sys.argv) > 3 else ROADS
    shapes = sys.argv[4].split(",") if len(sys.argv) > 4 else ["tree"]
    print("%-15s %-10s %8s %10s %9s %10s %7s %5s %7s" % (
        "shape", "road", "peak MB", "handled s", "others s", "quit at s", "quit s", "exit",
        "answer"))
    with open("build/nested_relay_bench.log", "wb") as log:
        for shape in shapes:
            content = payload(shape)
            for road in roads:
                for _ in range(runs):
                    peak, handled, others, quit_at, quit_time, code, answer = await one_run(
                        bin_folder, road, content, log)
                    print("%-15s %-10s %8.0f %10.2f %9.2f %10.2f %7.2f %5s %7s" %
                          (shape, road, peak, handled, others, quit_at, quit_time, code, answer),
                          flush=True)


asyncio.run(main())
