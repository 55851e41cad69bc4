#!/usr/bin/python3
"""What a reader dropped with a full queue costs the others while its notes come back to
their sender as -999 replies, measured on the program this script starts, with real
clients over loopback.

A reader that never reads (4 KB receive buffer) is sent notes by one sender until it is
dropped past its own limit. Three runs, each on a fresh simulator:

  small+large  100,000 small notes, then 31 MB notes until the reader is dropped; the
               sender reads its replies as fast as it can
  keyed        the same, each note with a top-level key of 200 bytes that the -999 reply
               echoes; the sender reads at 1 MB/s
  flood        900,000 notes of 52 bytes, sent as fast as the server takes them, then one a
               second until the reader is dropped; the sender reads every reply as fast as
               it can

Meanwhile another client sends "get_ps_version" requests one after the other. Once every
note is accounted for, the sender is dropped, or no reply has come to the sender for 10 s
while the other client is answered, the row says:

  idle ms      the other client's median round trip before the sender began
  p50/p99/max  its round trips (ms) begun after the reader was dropped (one under way then
               may have waited for the large note being relayed)
  dropped      whether the sender was dropped
  sent         notes sent
  read         notes that reached the reader whole: what sat in the socket buffers when
               it was dropped, read from its socket afterwards
  bounced      notes answered -999
  twice        notes both read and bounced, or bounced more than once
  unaccounted  notes neither read nor bounced, and what their frames hold in MB: what sat
               in the socket buffers (the server's and the reader's) when the reader was
               dropped, and never reached it

Run it with the wineserver in a private network namespace, as the other benchmarks:

  unshare --net bash -c 'ip link set lo up; source scripts/wine-env.sh; wine_prepare;
    /usr/bin/python3 bench/bounce_bench.py [bin-folder] [runs]; wine_stop'

bin-folder defaults to build/bin; runs, a comma-separated list, to small+large,keyed,flood.
The simulator's output, the plug-in's log, goes to build/bounce_bench.log.
"""
import statistics
import sys
import threading
import time

from round_trip_probe import RoundTripProbe, text_frame
from slow_reader_bench import PacedReader, next_frame, raw_connect, start_simulator, \
    stop_simulator

SMALL_NOTES = 100_000
LARGE_NOTE = 31_000_000
MOST_LARGE = 6
FLOOD_NOTES = 900_000
KEY_BYTES = 200
RUNS = ("small+large", "keyed", "flood")


NOTE_BYTES = 52


def note(n, data_bytes=0, key_bytes=0):
    key = ',"k":"%s"' % ("k" * key_bytes) if key_bytes else ""
    return '{"action_type":"note","data":"%s","from":"sd"%s,"n":%d,"to":"rd"}' % (
        "a" * data_bytes, key, n)


def flood_note(n):
    """NOTE_BYTES bytes for every n below 1,000,000."""
    text = '{"action_type":"n","from":"sd","n":%d,"to":"rd"}' % n
    return text[:-1] + " " * (NOTE_BYTES - len(text)) + "}"


def numbers_in_frames(data):
    """The "n" of every whole text frame in `data`."""
    numbers, pending = [], bytearray(data)
    while (frame := next_frame(pending)) is not None:
        opcode, payload = frame
        tail = payload[-64:]
        at = tail.rfind(b'"n":')
        if opcode == 1 and at >= 0:
            numbers.append(int(tail[at + 4:].split(b",")[0].split(b"}")[0]))
    return numbers


class LogWatch:
    """Whether the log has said a text since the watch began, reading each byte once."""

    def __init__(self, log, text):
        self.log, self.text, self.said = log, text.encode(), False
        log.flush()
        self.at = log.tell()

    def __call__(self):
        if not self.said:
            self.log.flush()
            with open(self.log.name, "rb") as written:
                written.seek(max(0, self.at - len(self.text)))
                chunk = written.read()
            self.at += max(0, len(chunk) - len(self.text))
            self.said = self.text in chunk
        return self.said


def run(bin_folder, log, kind):
    reader_dropped = LogWatch(log, "close connect:rd")
    sender_dropped = LogWatch(log, "close connect:sd")
    sim = start_simulator(bin_folder, log)
    try:
        for _ in range(200):
            try:
                probe = RoundTripProbe()
                break
            except OSError:
                time.sleep(0.1)
        probe.start()
        time.sleep(2)
        idle = statistics.median(s for _, s in probe.trips) * 1000
        reader = raw_connect("rd", 4096)
        # The sender reads its replies at 1 MB/s, or as fast as it can.
        replies = PacedReader(1_000_000 if kind == "keyed" else 1e12, "sd")
        sender = replies.sock
        replies.start()
        key = KEY_BYTES if kind == "keyed" else 0
        sent = 0
        wire = {}  # each note's frame size, when it is not the run's usual one
        dropped_at = []

        def watch_drop():
            while not replies.stop and not reader_dropped():
                time.sleep(0.05)
            dropped_at.append(time.monotonic())

        threading.Thread(target=watch_drop, daemon=True).start()
        try:
            if kind == "flood":
                batch = []
                for n in range(FLOOD_NOTES):
                    batch.append(text_frame(flood_note(n)))
                    if len(batch) == 1000:
                        sender.sendall(b"".join(batch))
                        sent += len(batch)
                        batch = []
                # While the server reads the flood its stall clock stands still: once it has
                # had time to see the reader stalled, one more note a second drops it.
                for n in range(FLOOD_NOTES, FLOOD_NOTES + 15):
                    if dropped_at:
                        break
                    sender.sendall(text_frame(flood_note(n)))
                    sent += 1
                    time.sleep(1)
            else:
                for n in range(SMALL_NOTES):
                    sender.sendall(text_frame(note(n, 0, key)))
                    sent += 1
                for n in range(SMALL_NOTES, SMALL_NOTES + MOST_LARGE):
                    if dropped_at:
                        break
                    sender.sendall(text_frame(note(n, LARGE_NOTE, key)))
                    wire[n] = LARGE_NOTE
                    sent += 1
                    time.sleep(1)
        except OSError:
            pass
        # Until every note is accounted for, the sender is dropped, or nothing has come for
        # 10 s while the server answers the other client.
        last, since, began = -1, time.monotonic(), time.monotonic()
        while not replies.closed and time.monotonic() - began < 600:
            if time.monotonic() - since >= 10 and probe.trips and \
                    time.monotonic() - probe.trips[-1][0] < 1:
                break
            if dropped_at and len(set(replies.numbers)) >= sent:
                break
            if len(replies.numbers) != last:
                last, since = len(replies.numbers), time.monotonic()
            time.sleep(0.1)
        replies.stop = True
        probe.finish()
        # What sat in the socket buffers reaches the reader after it was dropped.
        received = bytearray()
        reader.settimeout(2)
        try:
            while True:
                data = reader.recv(1 << 20)
                if not data:
                    break
                received += data
        except OSError:
            pass
        read = set(numbers_in_frames(received[received.find(b"\r\n\r\n") + 4:]
                                     if b"\r\n\r\n" in received else received))
        bounced = set(replies.numbers)
        twice = len(read & bounced) + len(replies.numbers) - len(bounced)
        missing = set(range(sent)) - read - bounced
        usual = len(text_frame(flood_note(0) if kind == "flood" else note(0, 0, key)))
        unaccounted_mb = sum(wire.get(n, usual) for n in missing) / 1e6
        sender_was_dropped = replies.closed or sender_dropped()
        p50, p99, longest = probe.figures(dropped_at[0] if dropped_at else time.monotonic())
        reader.close()
        sender.close()
        return idle, p50, p99, longest, sender_was_dropped, sent, len(read), len(bounced), twice, \
            len(missing), unaccounted_mb
    finally:
        stop_simulator(sim)


def main():
    bin_folder = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    runs = sys.argv[2].split(",") if len(sys.argv) > 2 else RUNS
    with open("build/bounce_bench.log", "wb") as log:
        print("%-12s %7s %7s %7s %7s %7s %7s %6s %7s %5s %11s %6s" % (
            "run", "idle ms", "p50 ms", "p99 ms", "max ms", "dropped", "sent", "read",
            "bounced", "twice", "unaccounted", "MB"), flush=True)
        for kind in runs:
            idle, p50, p99, longest, dropped, sent, read, bounced, twice, unaccounted, mb = \
                run(bin_folder, log, kind)
            print("%-12s %7.0f %7.0f %7.0f %7.0f %7s %7d %6d %7d %5d %11d %6.1f" % (
                kind, idle, p50, p99, longest, "yes" if dropped else "no", sent, read, bounced,
                twice, unaccounted, mb), flush=True)


if __name__ == "__main__":
    main()
