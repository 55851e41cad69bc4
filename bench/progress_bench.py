#!/usr/bin/python3
"""What counts as progress for a client that holds memory, measured on the program that
scripts/run starts, with real clients over loopback. Two scenarios, each on a fresh
simulator:

  pongs   four connections each send one 31,999,000-byte frame of a text message whose
          last frame never comes, then only pong frames of 125 bytes at 600 KB/s each.
          Two seconds after the last of them has sent its frame whole, a probe sends a
          "get_ps_version" request carrying a 1,000,000-byte extra key. The row says how
          long the probe waited for its answer (from its request, and from the holders'
          last payload byte), and how many holders were dropped.
  bursts  a sender sends notes of 1 MB at 5 MB/s for 60 s to a reader that takes a burst
          of 3 MB (and, in a second run, 2.5 MB) every 5 s, as fast as the socket gives it,
          and nothing in between. The sender reads its replies. The row says how many notes
          were sent, read whole by the reader, answered -999, and neither (still queued
          for the reader when the run ends, or lost), and whether and when the reader was
          dropped.

Run it with the wineserver in a private network namespace, as the other benchmarks:

  unshare --net bash -c 'ip link set lo up; source scripts/wine-env.sh; wine_prepare &&
    /usr/bin/python3 bench/progress_bench.py [bin-folder] [scenarios]; wine_stop'

bin-folder defaults to build/bin; scenarios to both (a comma-separated list picks one).
The simulator's output, the plug-in's log, goes to build/progress_bench.log.
"""
import asyncio
import select
import socket
import sys
import threading
import time

from slow_reader_bench import (HELD_FRAME, collect_bounces, connect, masked_frame, next_frame,
                               note, number_of, raw_connect, start_simulator, stop_simulator,
                               until_registered)

HOLDERS = 4
PONG_PACE = 600_000  # bytes a second, each holder
PROBE_AFTER_S = 2.0
ANSWER_WAIT_S = 120
NOTE_BYTES = 1_000_000
NOTES_PER_S = 5
BURSTS_S = 60
BURST_GAP_S = 5.0
BURSTS = (3_000_000, 2_500_000)
SCENARIOS = ("pongs", "bursts")


def unfinished_frame(payload):
    """A client's first frame of a text message that says more frames follow (mask of
    zeros)."""
    return bytes([0x01, 0x80 | 127]) + len(payload).to_bytes(8, "big") + b"\0\0\0\0" + payload


class PongHolder(threading.Thread):
    """Sends one frame of a message that never ends, then only pongs at PONG_PACE."""

    def __init__(self, index, payload):
        super().__init__(daemon=True)
        self.index = index
        self.payload = payload
        self.sent_at = None  # when its frame had gone whole
        self.dropped = False
        self.stop = False

    def run(self):
        try:
            sock = raw_connect("holder%d" % self.index, 0)
            sock.sendall(unfinished_frame(self.payload))
            self.sent_at = time.monotonic()
            pong = masked_frame(0xA, b"p" * 125)
            per_tick = max(1, int(PONG_PACE * 0.05 / len(pong)))
            started, ticks = time.monotonic(), 0
            while not self.stop:
                if select.select([sock], [], [], 0)[0] and not sock.recv(65536):
                    break  # ended by the server
                sock.sendall(pong * per_tick)
                ticks += 1
                time.sleep(max(0.0, started + ticks * 0.05 - time.monotonic()))
            else:
                return
        except OSError:
            pass
        self.dropped = True


async def pongs(bin_folder, log):
    sim = start_simulator(bin_folder, log)
    holders = []
    try:
        probe = await connect("probe")  # retries until the simulator listens
        payload = b"a" * HELD_FRAME
        holders = [PongHolder(i, payload) for i in range(HOLDERS)]
        for holder in holders:
            holder.start()
        while any(h.sent_at is None and not h.dropped for h in holders):
            await asyncio.sleep(0.05)
        last_payload = max(h.sent_at or 0 for h in holders)
        await asyncio.sleep(max(0.0, last_payload + PROBE_AFTER_S - time.monotonic()))
        asked = time.monotonic()
        await probe.send('{"action_type":"get_ps_version","extra":"%s","from":"probe",'
                         '"to":"ps_native"}' % ("a" * 1_000_000))
        try:
            await asyncio.wait_for(probe.recv(), ANSWER_WAIT_S)
            answered = time.monotonic()
        except asyncio.TimeoutError:
            answered = None
        dropped = len([h for h in holders if h.dropped])
        if answered is None:
            return None, None, dropped
        return answered - asked, answered - last_payload, dropped
    finally:
        for holder in holders:
            holder.stop = True
        stop_simulator(sim)


class BurstReader(threading.Thread):
    """Takes `burst` bytes every BURST_GAP_S, as fast as the socket gives them, and
    nothing in between; collects the text frames' note numbers."""

    def __init__(self, burst):
        super().__init__(daemon=True)
        self.burst = burst
        self.sock = raw_connect("reader", 64 * 1024)
        self.numbers = []
        self.closed_at = None
        self.stop = False

    def run(self):
        pending = bytearray()
        started, bursts = time.monotonic(), 0
        while not self.stop:
            taken, gap_ends = 0, started + (bursts + 1) * BURST_GAP_S
            while taken < self.burst and not self.stop and time.monotonic() < gap_ends:
                if not select.select([self.sock], [], [], 0.05)[0]:
                    continue
                try:
                    data = self.sock.recv(min(self.burst - taken, 1 << 20))
                except OSError:
                    data = b""
                if not data:
                    self.closed_at = time.monotonic()
                    return
                taken += len(data)
                pending += data
                if not self.take_frames(pending):
                    self.closed_at = time.monotonic()
                    return
            bursts += 1
            time.sleep(max(0.0, started + bursts * BURST_GAP_S - time.monotonic()))

    def take_frames(self, pending):
        """Takes the whole frames off `pending`; False at a close frame."""
        while (frame := next_frame(pending)) is not None:
            opcode, payload = frame
            if opcode == 8:
                return False
            if opcode == 1:
                self.numbers.append(number_of(payload[-64:].decode()))
        return True


async def bursts(bin_folder, log, burst):
    sim = start_simulator(bin_folder, log)
    reader = None
    try:
        sender = await connect("sender")  # retries until the simulator listens
        reader = BurstReader(burst)
        reader.start()
        await until_registered(sender, reader)
        bounced = set()
        listener = asyncio.create_task(collect_bounces(sender, bounced))
        started, sent = time.monotonic(), 0
        while time.monotonic() - started < BURSTS_S and reader.closed_at is None:
            await sender.send(note(sent, NOTE_BYTES))
            sent += 1
            await asyncio.sleep(max(0.0, started + sent / NOTES_PER_S - time.monotonic()))
        await asyncio.sleep(1)  # the last replies
        read = set(reader.numbers) - {-1}
        dropped_s = None if reader.closed_at is None else reader.closed_at - started
        listener.cancel()
        return sent, len(read), len(bounced), sent - len(read | bounced), dropped_s
    finally:
        if reader:
            reader.stop = True
        stop_simulator(sim)


async def main():
    bin_folder = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    scenarios = sys.argv[2].split(",") if len(sys.argv) > 2 else SCENARIOS
    with open("build/progress_bench.log", "wb") as log:
        if "pongs" in scenarios:
            print("%-7s %9s %13s %8s" % ("pongs", "answer s", "after last s", "dropped"),
                  flush=True)
            answer_s, since_s, dropped = await pongs(bin_folder, log)
            if answer_s is None:
                print("%-7s %9s %13s %8d" % ("", ">%d" % ANSWER_WAIT_S, "-", dropped), flush=True)
            else:
                print("%-7s %9.2f %13.2f %8d" % ("", answer_s, since_s, dropped), flush=True)
        if "bursts" in scenarios:
            print("%-7s %6s %5s %5s %7s %7s %9s" % ("bursts", "MB/5s", "sent", "read", "bounced",
                                                    "neither", "dropped"), flush=True)
            for burst in BURSTS:
                sent, read, bounced, neither, dropped_s = await bursts(bin_folder, log, burst)
                print("%-7s %6.1f %5d %5d %7d %7d %9s" % (
                    "", burst / 1e6, sent, read, bounced, neither,
                    "no" if dropped_s is None else "at %.0f s" % dropped_s), flush=True)


if __name__ == "__main__":
    asyncio.run(main())
