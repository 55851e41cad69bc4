#!/usr/bin/python3
"""Whether a sender that reads gets every reply the plug-in owes it, in the order of the
messages that drew them and at its own reading pace, measured on the program this script
starts, with real clients over loopback. Four runs, each on a fresh simulator:

  large-keys   four notes with a 30 MB top-level key each are queued for a reader that
               never reads, which is then dropped (a 31 MB note a second from 4 s on
               takes it past its own limit); the sender reads all the time. The row
               gives how many of the four -999 replies came with their key, how many
               with their four keys alone, and whether the sender was dropped
  large-paced  the same, but the sender reads at 600 KB/s and first sends 30,000 notes to
               an absent id, whose -999 replies fill its reply room faster than it reads
  order        the sender, not reading, sends 200 notes with a 100 KB key to an absent id
               and then a "get_ps_version"; 2 s later it reads: the row gives where the
               answer came among the 201 replies (201st: after every -999 reply)
  two-readers  two readers that never read are each sent 40,000 notes with a 1 KB key,
               then 31 MB notes until each is dropped past its own limit; the sender
               reads as fast as it can. The row gives the longest pause between two
               replies from the first drop to the last reply, the notes read or
               answered within 10 s of the second drop and 40 s after it, and the notes
               sent (those that sat in the readers' socket buffers at the drop are
               neither read nor answered)

Each row also gives the simulator's resident memory at the end less that at the start
(MB), and the seconds the run took from its first note.

Run it with the wineserver in a private network namespace, as the other benchmarks:

  unshare --net bash -c 'ip link set lo up; source scripts/wine-env.sh; wine_prepare;
    /usr/bin/python3 bench/reply_bench.py [bin-folder] [runs]; wine_stop'

bin-folder defaults to build/bin; runs, a comma-separated list, to all four. The
simulator's output, the plug-in's log, goes to build/reply_bench.log.
"""
import sys
import threading
import time

from bench_process import proc_status, simulator_pid
from bounce_bench import LogWatch, numbers_in_frames
from round_trip_probe import text_frame
from slow_reader_bench import PacedReader, raw_connect, start_simulator, stop_simulator

RUNS = ("large-keys", "large-paced", "order", "two-readers")
LARGE_KEY = 30_000_000


def keyed_note(n, to, key_bytes, data_bytes=0):
    return '{"action_type":"note","data":"%s","from":"sd","k":"%s","n":%d,"to":"%s"}' % (
        "a" * data_bytes, "k" * key_bytes, n, to)


class Replies(PacedReader):
    """The sender, reading at `rate` bytes a second once `reading` is set; notes each text
    frame: (time, the "n" it echoes or -1, whether it holds "k", its bytes), or "answer"
    for the reply to the request."""

    def __init__(self, rate):
        super().__init__(rate, "sd")
        self.reading.clear()
        self.got = []

    def took(self, payload):
        tail = payload[-80:]
        if b'"q":1' in tail:
            self.got.append((time.monotonic(), "answer", False, len(payload)))
            return
        at = tail.rfind(b'"n":')
        n = int(tail[at + 4:].split(b",")[0].split(b"}")[0]) if at >= 0 else -1
        self.got.append((time.monotonic(), n, b'"k":"' in payload[:200], len(payload)))


def connect_sender(rate):
    replies = Replies(rate)
    replies.start()
    return replies.sock, replies


def wait_drop(watch, sender, n, most_s=30):
    """Sends a 31 MB note (numbered `n`, each time) to the reader once a second from 4 s on
    until it is dropped past its own limit. (The note is made once: making it holds
    Python's lock long enough to slow the sender's reading thread.)"""
    note = text_frame(keyed_note(n, watch.text.decode().split(":")[-1], 0, 31_000_000))
    time.sleep(4)
    began = time.monotonic()
    while not watch() and time.monotonic() - began < most_s:
        sender.sendall(note)
        time.sleep(1)


def large_keys(log, paced):
    dropped = LogWatch(log, "close connect:rd")
    reader = raw_connect("rd", 4096)
    sender, replies = connect_sender(600_000 if paced else 1e12)
    began = time.monotonic()
    # Made before the sender reads, so that its reading thread keeps its pace.
    batch = b"".join(text_frame(keyed_note(1_000_000 + i, "nobody", 0)) for i in range(30_000))
    large = [text_frame(keyed_note(n, "rd", LARGE_KEY)) for n in range(4)]
    replies.reading.set()
    if paced:
        # Its reply room fills with small -999 replies, made faster than it reads them.
        sender.sendall(batch)
    for frame in large:
        sender.sendall(frame)
    del large
    wait_drop(dropped, sender, 4)
    # Until the four replies have come, or 300 s.
    while time.monotonic() - began < 300 and not replies.closed:
        keyed = {n for _, n, _, _ in replies.got if isinstance(n, int) and 0 <= n < 4}
        if len(keyed) + sum(1 for _, n, _, _ in replies.got if n == -1) >= 4:
            break
        time.sleep(0.2)
    time.sleep(1)
    four = [(n, keyed) for _, n, keyed, _ in replies.got if isinstance(n, int) and 0 <= n < 4]
    # A -999 reply held with its four keys alone names no note.
    bare = sum(1 for _, n, _, _ in replies.got if n == -1)
    replies.stop = True
    reader.close()
    sender.close()
    return "%d of 4 with their key, %d without; sender %s" % (
        len({n for n, k in four if k}), bare,
        "dropped" if replies.closed else "kept"), time.monotonic() - began


def order(log):
    sender, replies = connect_sender(1e12)
    began = time.monotonic()
    batch = [text_frame(keyed_note(n, "nobody", 100_000)) for n in range(200)]
    batch.append(text_frame('{"action_type":"get_ps_version","from":"sd","q":1,"to":"ps_native"}'))
    # (Its sending may wait for the server, which under Wine may wait for it to read.)
    threading.Timer(2, replies.reading.set).start()
    sender.sendall(b"".join(batch))
    while time.monotonic() - began < 60 and len(replies.got) < 201:
        time.sleep(0.1)
    kinds = [n for _, n, _, _ in replies.got]
    replies.stop = True
    sender.close()
    where = kinds.index("answer") + 1 if "answer" in kinds else 0
    return "answer %d of %d" % (where, len(kinds)), time.monotonic() - began


def two_readers(log):
    first = LogWatch(log, "close connect:r1")
    second = LogWatch(log, "close connect:r2")
    readers = [raw_connect("r1", 4096), raw_connect("r2", 4096)]
    sender, replies = connect_sender(1e12)
    replies.reading.set()
    began = time.monotonic()
    sent = {"r1": [], "r2": []}
    n = 0
    for to in ("r1", "r2"):
        batch = []
        for _ in range(40_000):
            batch.append(text_frame(keyed_note(n, to, 1000)))
            sent[to].append(n)
            n += 1
            if len(batch) == 1000:
                sender.sendall(b"".join(batch))
                batch = []
    drops = {}
    for _ in range(20):
        for to, watch in (("r1", first), ("r2", second)):
            if watch():
                drops.setdefault(to, time.monotonic())
            else:
                sender.sendall(text_frame(keyed_note(n, to, 1000, 31_000_000)))
                sent[to].append(n)
                n += 1
        if len(drops) == 2:
            break
        time.sleep(1)
    if len(drops) < 2:
        return "not dropped", time.monotonic() - began
    last_drop = max(drops.values())
    first_drop = min(drops.values())
    # What sat in the socket buffers reaches each reader after its drop.
    read = set()
    for reader in readers:
        received = bytearray()
        reader.settimeout(2)
        try:
            while data := reader.recv(1 << 20):
                received += data
        except OSError:
            pass
        read |= set(numbers_in_frames(received[received.find(b"\r\n\r\n") + 4:]))
    while time.monotonic() - last_drop < 40:
        time.sleep(0.2)
    replies.stop = True
    times = [t for t, _, _, _ in replies.got if t >= first_drop]
    pause = max((b - a for a, b in zip([first_drop] + times, times)), default=0)
    within = {m for t, m, _, _ in replies.got if t <= last_drop + 10} | read
    at_end = {m for _, m, _, _ in replies.got} | read
    for reader in readers:
        reader.close()
    sender.close()
    return "pause %.1f s, within 10 s %d, at end %d, sent %d" % (
        pause, len(within & set(range(n))), len(at_end & set(range(n))), n), \
        time.monotonic() - began


def main():
    bin_folder = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    runs = sys.argv[2].split(",") if len(sys.argv) > 2 else RUNS
    with open("build/reply_bench.log", "wb") as log:
        for kind in runs:
            sim = start_simulator(bin_folder, log)
            try:
                pid = simulator_pid(sim.pid)
                time.sleep(2)
                rss = proc_status(pid, "VmRSS")
                if kind == "large-keys":
                    row, took = large_keys(log, False)
                elif kind == "large-paced":
                    row, took = large_keys(log, True)
                elif kind == "order":
                    row, took = order(log)
                else:
                    row, took = two_readers(log)
                time.sleep(1)
                grown = (proc_status(pid, "VmRSS") - rss) / 1000
                print("%-12s %s; grown %.0f MB; %.0f s" % (kind, row, grown, took), flush=True)
            finally:
                stop_simulator(sim)


if __name__ == "__main__":
    main()
