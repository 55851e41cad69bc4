#!/usr/bin/python3
"""Whether the notes queued for a reader that is dropped reach their senders as -999
replies, measured on the program this script starts, with real clients over loopback.

A reader takes 100,000 bytes a second (a plain socket read at that pace); four senders
each send it a 500,000-byte note every 0.25 s (2 MB/s each) for 20 s and read their
replies. Its queue grows past its own limit and, being slow, it is dropped. Each note
should reach the reader or come back to its sender as -999, once. Once every note is
accounted for, or nothing has changed for 10 s, the row says:

  MB/s      the reader's pace
  sent      notes the senders sent
  received  notes the reader read whole
  bounced   notes answered -999
  lost      notes neither received nor bounced
  twice     notes both received and bounced, or bounced more than once
  dropped   whether the reader was dropped (its connection ended, or the log says so)

Run it with the wineserver in a private network namespace, as the other benchmarks:

  unshare --net bash -c 'ip link set lo up; source scripts/wine-env.sh; wine_prepare &&
    /usr/bin/python3 bench/dropped_reader_bench.py [bin-folder] [seconds] [paces]; wine_stop'

bin-folder defaults to build/bin; seconds, how long the senders send, to 20; paces, the
reader's bytes a second as a comma-separated list, to 100000 (0: a reader that never
reads). The simulator's output, the plug-in's log, goes to build/dropped_reader_bench.log.
"""
import asyncio
import sys
import time

import websockets

from slow_reader_bench import PacedReader, connect, number_of, start_simulator, \
    stop_simulator

NOTE_BYTES = 500_000
NOTE_GAP_S = 0.25
SENDERS = 4


def note(sender, n):
    head = '{"action_type":"note","data":"'
    tail = '","from":"sender%d","n":%d,"to":"reader"}' % (sender, n)
    return head + "a" * (NOTE_BYTES - len(head) - len(tail)) + tail


def drops_logged(log):
    """How many times the log so far says the reader was dropped."""
    log.flush()
    with open(log.name, "rb") as written:
        return written.read().count(b"close connect:reader")


async def run(bin_folder, log, seconds, rate):
    drops_before = drops_logged(log)
    sim = start_simulator(bin_folder, log)
    try:
        senders = [await connect("sender%d" % k) for k in range(SENDERS)]
        reader = PacedReader(rate)
        reader.start()
        # Once a first small note reaches the reader, it is registered.
        while not reader.numbers and rate > 0:
            await senders[0].send('{"action_type":"note","from":"sender0","n":-1,'
                                  '"to":"reader"}')
            await asyncio.sleep(0.1)
        reader.numbers.clear()
        sent, bounces = [], []

        async def replies(sender):
            try:
                async for reply in sender:
                    if '"code":-999' in reply and number_of(reply[-200:]) >= 0:
                        bounces.append(number_of(reply[-200:]))
            except websockets.ConnectionClosed:
                pass

        async def send_notes(k):
            started = time.monotonic()
            i = 0
            while time.monotonic() - started < seconds:
                n = k * 100_000 + i
                try:
                    await senders[k].send(note(k, n))
                except websockets.ConnectionClosed:
                    return
                sent.append(n)
                i += 1
                await asyncio.sleep(max(0.0, started + i * NOTE_GAP_S - time.monotonic()))

        listeners = [asyncio.create_task(replies(sender)) for sender in senders]
        await asyncio.gather(*(send_notes(k) for k in range(SENDERS)))
        last, since = -1, time.monotonic()
        while time.monotonic() - since < 10:
            accounted = len((set(reader.numbers) | set(bounces)) & set(sent))
            if accounted == len(sent):
                break
            if accounted != last:
                last, since = accounted, time.monotonic()
            await asyncio.sleep(0.1)
        received = set(reader.numbers) & set(sent)
        bounced = set(bounces) & set(sent)
        lost = len(set(sent) - received - bounced)
        twice = len(received & bounced) + len(bounces) - len(set(bounces))
        reader.stop = True
        for listener in listeners:
            listener.cancel()
        dropped = reader.closed or drops_logged(log) > drops_before
        return len(sent), len(received), len(bounced), lost, twice, dropped
    finally:
        stop_simulator(sim)


async def main():
    bin_folder = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    rates = [int(r) for r in sys.argv[3].split(",")] if len(sys.argv) > 3 else [100_000]
    with open("build/dropped_reader_bench.log", "wb") as log:
        print("%6s %5s %8s %7s %5s %5s %7s" % ("MB/s", "sent", "received", "bounced", "lost",
                                               "twice", "dropped"), flush=True)
        for rate in rates:
            sent, received, bounced, lost, twice, dropped = \
                await run(bin_folder, log, seconds, rate)
            print("%6.2f %5d %8d %7d %5d %5d %7s" % (rate / 1e6, sent, received, bounced, lost,
                                                     twice, "yes" if dropped else "no"),
                  flush=True)


if __name__ == "__main__":
    asyncio.run(main())
