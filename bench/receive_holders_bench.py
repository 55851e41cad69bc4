#!/usr/bin/python3
"""What many connections that each hold an unfinished message cost the plug-in process, and
how long another client then waits for an answer, measured on the program this script
starts, with real clients over loopback.

For each number of holders, on a fresh simulator: that many connections each send the
header of a 65,536-byte text frame and all but the last byte of its payload, and then hold
it. Once no holder has been closed for 5 s (at least 8 s after the last one connected, at
most 120 s), a probe client sends five "get_ps_version" requests carrying a 1,000,000-byte
extra key, one after the other, each once the answer to the last has come. Then another
client announces a message of 31,000,000 bytes and holds it for 5 s after its first
64 KiB: some 500 holders are dropped together to make room for it. The row says:

  holders   connections holding an unfinished message
  open s    how long connecting them all took
  dropped   holders the server closed
  grown MB  the simulator's resident memory at the end less before the holders came
  peak MB   its peak resident memory less the same
  1MB ms    the probe's round trips: the longest and the median (a request not answered
            within 10 s counts as 10,000)
  idle ms   the median round trip of another client's small "get_ps_version" requests, sent
            one after the other, in the 2 s before the holders come
  ms p50/p99/max  the same client's round trips from the first holder on until the large
            message: while the holders connect, wait, are dropped, and make room for the
            probe's requests
  together  holders closed from the probe's first request on: some 60 for its requests,
            and some 460 dropped together for the large message
  ms p50/p99/max  that client's round trips begun in the 5 s the large message is held

Each holder and the probe are separate sockets of this one process: it needs as many file
descriptors (ulimit -n) as holders, and more. Run it with the wineserver in a private
network namespace, as the other benchmarks:

  unshare --net bash -c 'ip link set lo up; source scripts/wine-env.sh; wine_prepare &&
    /usr/bin/python3 bench/receive_holders_bench.py [bin-folder] [holders]; wine_stop'

bin-folder defaults to build/bin; holders, a comma-separated list, to 2000,5000,10000. The
simulator's output, the plug-in's log, goes to build/receive_holders_bench.log.
"""
import asyncio
import selectors
import socket
import statistics
import sys
import time

import websockets

from bench_process import proc_status, simulator_pid
from round_trip_probe import RoundTripProbe
from slow_reader_bench import connect, masked_frame, raw_connect, start_simulator, \
    stop_simulator

FRAME = 65_536
REQUEST_PAD = 1_000_000
LARGE_BYTES = 31_000_000
LARGE_HOLD_S = 5
TRIPS = 5


def hold(index):
    """A connection that sends all but the last byte of a FRAME-byte text frame."""
    sock = raw_connect("holder%d" % index, 0)
    sock.settimeout(10)
    try:
        sock.sendall(masked_frame(0x1, b"a" * (FRAME - 1), FRAME))
    except socket.timeout:
        pass  # a holder the server does not read yet holds what it could send
    sock.setblocking(False)
    return sock


def closed_holders(selector, closed):
    """Notes the holders the server has closed since the last call."""
    for key, _ in selector.select(0):
        sock = key.fileobj
        try:
            data = sock.recv(65536)
        except BlockingIOError:
            continue
        except OSError:
            data = b""
        if not data:
            selector.unregister(sock)
            closed.add(sock)


async def round_trip(probe, n, pad=REQUEST_PAD):
    began = time.monotonic()
    await probe.send('{"action_type":"get_ps_version","from":"probe","pad":"%s","q":%d,'
                     '"to":"ps_native"}' % ("a" * pad, n))
    try:
        while '"q":%d' % n not in (await asyncio.wait_for(probe.recv(), 10))[-200:]:
            pass
    except asyncio.TimeoutError:
        return 10.0
    return time.monotonic() - began


async def holders_run(bin_folder, log, count):
    sim = start_simulator(bin_folder, log)
    sockets = []
    try:
        probe = await connect("probe")  # retries until the simulator listens
        pid = simulator_pid(sim.pid)
        await round_trip(probe, 0)
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")  # resets the peak to what is resident now
        before = proc_status(pid, "VmRSS")
        asker = RoundTripProbe("asker")
        asker.start()
        time.sleep(2)
        idle = asker.figures()[0]
        selector = selectors.DefaultSelector()
        closed = set()
        started = time.monotonic()
        for i in range(count):
            sockets.append(hold(i))
            selector.register(sockets[-1], selectors.EVENT_READ)
            if i % 100 == 0:
                closed_holders(selector, closed)
        open_s = time.monotonic() - started
        last, since, connected = -1, time.monotonic(), time.monotonic()
        while time.monotonic() - connected < 120:
            closed_holders(selector, closed)
            if len(closed) != last:
                last, since = len(closed), time.monotonic()
            if time.monotonic() - since >= 5 and time.monotonic() - connected >= 8:
                break
            await asyncio.sleep(0.2)
        grown = (proc_status(pid, "VmRSS") - before) / 1000.0
        peak = (proc_status(pid, "VmHWM") - before) / 1000.0
        closed_before = len(closed)
        trips = [await round_trip(probe, n + 1) for n in range(TRIPS)]
        # A message of 31,000,000 bytes announces itself and then holds: the holders that
        # make room for it are dropped together, and nothing else is handled meanwhile.
        large = raw_connect("large", 0)
        large.sendall(masked_frame(0x1, b"a" * 65536, LARGE_BYTES))
        large_began = time.monotonic()
        while time.monotonic() - large_began < LARGE_HOLD_S:
            closed_holders(selector, closed)
            await asyncio.sleep(0.2)
        large.close()
        asker.finish()
        dropped_together = len(closed) - closed_before
        closed_holders(selector, closed)
        return open_s, len(closed), grown, peak, max(trips) * 1000, \
            statistics.median(trips) * 1000, idle, asker.figures(started, large_began), \
            dropped_together, asker.figures(large_began)
    finally:
        for sock in sockets:
            sock.close()
        stop_simulator(sim)


async def main():
    bin_folder = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    counts = [int(n) for n in sys.argv[2].split(",")] if len(sys.argv) > 2 else \
        (2000, 5000, 10000)
    with open("build/receive_holders_bench.log", "wb") as log:
        print("%7s %7s %8s %9s %8s %14s %7s %16s %8s %16s" % (
            "holders", "open s", "dropped", "grown MB", "peak MB", "1MB ms max/med", "idle ms",
            "ms p50/p99/max", "together", "ms p50/p99/max"), flush=True)
        for count in counts:
            open_s, dropped, grown, peak, longest, median, idle, trips, together, \
                trips_together = await holders_run(bin_folder, log, count)
            print("%7d %7.1f %8d %9.0f %8.0f %14s %7.0f %16s %8d %16s" % (
                count, open_s, dropped, grown, peak, "%.0f/%.0f" % (longest, median), idle,
                "%.0f/%.0f/%.0f" % trips, together, "%.0f/%.0f/%.0f" % trips_together),
                flush=True)


if __name__ == "__main__":
    asyncio.run(main())
