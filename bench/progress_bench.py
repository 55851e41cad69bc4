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
  bursts  two senders each send notes of 1 MB at 5 MB/s for 60 s to a reader that takes a
          burst every so often, as fast as the socket gives it, and nothing in between: 2.6
          MB every 5 s, 3 MB every 5 s and 4 MB every 2 s, each burst up to 1 s late (a
          fixed sequence of delays, the same in every run); then, on a fresh simulator, one
          that takes a burst of 2.6 MB and then one byte every 2.9 s. The senders read their
          replies. The row says how many notes were sent, read whole by the reader,
          answered -999, and neither (still queued for the reader when the run ends, or
          lost), and whether and when the reader was dropped.

Run it with the wineserver in a private network namespace, as the other benchmarks:

  unshare --net bash -c 'ip link set lo up; source scripts/wine-env.sh; wine_prepare &&
    /usr/bin/python3 bench/progress_bench.py [bin-folder] [scenarios]; wine_stop'

bin-folder defaults to build/bin; scenarios to both (a comma-separated list picks one).
The simulator's output, the plug-in's log, goes to build/progress_bench.log.
"""
import asyncio
import random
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
NOTES_PER_S = 5  # each sender
SENDERS = 2
BURSTS_S = 60
# (bytes a burst, seconds between bursts, latest a burst comes in s, a byte every so many s
# after the first burst or None)
BURSTS = ((2_600_000, 5.0, 1.0, None), (3_000_000, 5.0, 1.0, None), (4_000_000, 2.0, 1.0, None),
          (2_600_000, 5.0, 0.0, 2.9))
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


def latenesses(latest):
    """How late each burst comes: spread over [0, latest] by a fixed sequence, the same in
    every run."""
    draw = random.Random(46)
    return lambda burst: 0.0 if burst == 0 else draw.uniform(0, latest)


class BurstReader(threading.Thread):
    """Takes `burst` bytes at the start of every `gap` s, each start up to `latest` s late,
    as fast as the socket gives them, and nothing in between; or, with `trickle`, one burst
    and then a byte every `trickle` s. Collects the text frames' note numbers."""

    def __init__(self, burst, gap, latest, trickle):
        super().__init__(daemon=True)
        self.burst, self.gap, self.trickle = burst, gap, trickle
        self.lateness = latenesses(latest)
        self.sock = raw_connect("reader", 64 * 1024)
        self.numbers = []
        self.closed_at = None
        self.stop = False

    def run(self):
        pending = bytearray()
        started, bursts = time.monotonic(), 0
        while not self.stop:
            starts = started + (bursts if not self.trickle else bursts - 1 if bursts else 0) \
                * self.gap + self.lateness(bursts)
            time.sleep(max(0.0, starts - time.monotonic()))
            want = self.burst if bursts == 0 or not self.trickle else 1
            taken, gap_ends = 0, started + (bursts + 1) * self.gap
            while taken < want and not self.stop and (self.trickle or time.monotonic() < gap_ends):
                if not select.select([self.sock], [], [], 0.05)[0]:
                    continue
                try:
                    data = self.sock.recv(min(want - taken, 1 << 20))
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
            if self.trickle and bursts == 1:
                # The first burst ended now: a byte every `trickle` s from here on.
                started, self.gap = time.monotonic(), self.trickle

    def take_frames(self, pending):
        """Takes the whole frames off `pending`; False at a close frame."""
        while (frame := next_frame(pending)) is not None:
            opcode, payload = frame
            if opcode == 8:
                return False
            if opcode == 1:
                self.numbers.append(number_of(payload[-64:].decode()))
        return True


class DropWatch(threading.Thread):
    """Notes when the log first says the reader was dropped: a reader that takes a byte now
    and then may still be reading what its socket held when the server closed it."""

    def __init__(self, log):
        super().__init__(daemon=True)
        self.path, self.offset = log.name, log.tell()
        self.dropped_at = None
        self.stop = False

    def run(self):
        with open(self.path, "rb") as written:
            written.seek(self.offset)
            tail = b""
            while not self.stop and self.dropped_at is None:
                chunk = written.read(1 << 20)
                if not chunk:
                    time.sleep(0.05)
                    continue
                if b"close connect:reader" in tail + chunk:
                    self.dropped_at = time.monotonic()
                tail = chunk[-64:]


async def bursts(bin_folder, log, burst, gap, latest, trickle):
    log.flush()
    watch = DropWatch(log)
    watch.start()
    sim = start_simulator(bin_folder, log)
    reader = None
    try:
        senders = [await connect("sender%d" % i) for i in range(SENDERS)]  # retries until the
        reader = BurstReader(burst, gap, latest, trickle)                 # simulator listens
        reader.start()
        for sender in senders:
            await until_registered(sender, reader)
        bounced = set()
        listeners = [asyncio.create_task(collect_bounces(sender, bounced)) for sender in senders]
        started, rounds, sent = time.monotonic(), 0, 0
        while (time.monotonic() - started < BURSTS_S and reader.closed_at is None
               and watch.dropped_at is None):
            for sender in senders:  # the numbers of one sender's notes: even, the other's odd
                await sender.send(note(sent, NOTE_BYTES).replace('"from":"sender"', '"from":"%s"'
                                                                 % ("sender%d" % (sent % SENDERS))))
                sent += 1
            rounds += 1
            await asyncio.sleep(max(0.0, started + rounds / NOTES_PER_S - time.monotonic()))
        await asyncio.sleep(1)  # the last replies
        read = set(reader.numbers) - {-1}
        ends = [at for at in (reader.closed_at, watch.dropped_at) if at is not None]
        dropped_s = min(ends) - started if ends else None
        for listener in listeners:
            listener.cancel()
        return sent, len(read), len(bounced), sent - len(read | bounced), dropped_s
    finally:
        if reader:
            reader.stop = True
        watch.stop = True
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
            print("%-7s %15s %5s %5s %7s %7s %9s" % ("bursts", "reader", "sent", "read",
                                                     "bounced", "neither", "dropped"), flush=True)
            for burst, gap, latest, trickle in BURSTS:
                sent, read, bounced, neither, dropped_s = await bursts(bin_folder, log, burst, gap,
                                                                       latest, trickle)
                reader = ("%.1fMB, 1B/%.1fs" % (burst / 1e6, trickle) if trickle else
                          "%.1fMB/%.0fs+%.0fs" % (burst / 1e6, gap, latest))
                print("%-7s %15s %5d %5d %7d %7d %9s" % (
                    "", reader, sent, read, bounced, neither,
                    "no" if dropped_s is None else "at %.0f s" % dropped_s), flush=True)


if __name__ == "__main__":
    asyncio.run(main())
