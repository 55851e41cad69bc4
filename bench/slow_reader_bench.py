#!/usr/bin/python3
"""Whether clients that read are kept, measured on the program that scripts/run starts, with
real clients over loopback. Two scenarios, each on a fresh simulator:

  steady   a reader that takes a fixed number of bytes a second (4 and 8 MB/s) is sent
           eight notes of 31 MB, 2 s apart, by one sender. Each note should reach the reader
           or come back to the sender as -999; the row says how many did each, how many
           did neither (lost without a word), and whether the reader was dropped.
  replies  a client floods small messages (200,000) to a client that never reads, whose
           queue is full, and reads every -999 reply it gets: as fast as it can (a
           websockets client), and at 1 MB/s (a plain socket read at that pace). The row says how many replies
           (and MB) it got and whether it was dropped.

  pings    three clients send pings without pause and read their pongs at about 52 KB/s
           (128 KiB every 2.5 s: never 3 s without a byte), connecting again whenever they
           are dropped; meanwhile, for 60 s, a sender sends 1 KB notes (50 a second) to a
           reader that reads as fast as it can, and "get_ps_version" requests (10 a second),
           and a client "kavelo_main" waits for "ps_close" at quit. The row says how many
           notes were delivered, bounced and lost without a word, the share delivered of
           those sent after the first 20 s, the requests answered, how often the ping
           readers were dropped, whether the reader or the sender was closed, and whether
           "ps_close" came.
  unfinished 10, 40 and 120 connections each send all but the last byte of a
           31,999,000-byte frame, while a probe client sends "get_ps_version" requests
           (10 a second). The row says what the holders got through, how much the
           simulator process grew (resident memory: at the end, and at its peak), how
           many holders were dropped, the probe's answers and longest round trip, and how
           long "quit" then takes.

Run it with the wineserver in a private network namespace, as the other benchmarks:

  unshare --net bash -c 'ip link set lo up; source scripts/wine-env.sh; wine_prepare;
    /usr/bin/python3 bench/slow_reader_bench.py [bin-folder] [scenarios] [holders]; wine_stop'

bin-folder defaults to build/bin; scenarios to all four (a comma-separated list picks
some); holders, the numbers of connections of the unfinished scenario, to 10,40,120. The simulator's output, the plug-in's log, goes to build/slow_reader_bench.log.
"""
import asyncio
import os
import select
import socket
import subprocess
import sys
import threading
import time

import websockets

from bench_process import proc_status, quit_and_time, simulator_pid

PORT = 6701
URI = "ws://127.0.0.1:%d/?id=" % PORT
NOTE_BYTES = 31_000_000
NOTES = 8
NOTE_GAP_S = 2.0
FLOOD = 200_000
PINGS_S = 60
HELD_FRAME = 31_999_000
SCENARIOS = ("steady", "replies", "pings", "unfinished")


def note(n, size):
    head = '{"action_type":"note","data":"'
    tail = '","from":"sender","n":%d,"to":"reader"}' % n
    return head + "a" * (size - len(head) - len(tail)) + tail


def number_of(text):
    at = text.rfind('"n":')
    end = text.find(",", at)
    return int(text[at + 4:end]) if at >= 0 and end > at else -1


def raw_connect(client_id, receive_window):
    """A WebSocket connection made by hand on a plain socket; the handshake is read whole."""
    sock = socket.create_connection(("127.0.0.1", PORT))
    if receive_window:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_window)
    sock.sendall(("GET /?id=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n" % (client_id, PORT)).encode())
    response = b""
    while b"\r\n\r\n" not in response:
        byte = sock.recv(1)
        if not byte:
            raise RuntimeError("no handshake")
        response += byte
    if not response.startswith(b"HTTP/1.1 101"):
        raise RuntimeError("refused")
    return sock


def next_frame(pending):
    """The opcode and payload of the whole frame at the front of `pending` (a server's frames
    are not masked), taken off it; None while that frame is not whole."""
    if len(pending) < 2:
        return None
    length, header = pending[1] & 0x7F, 2
    if length == 126:
        length, header = int.from_bytes(pending[2:4], "big"), 4
    elif length == 127:
        length, header = int.from_bytes(pending[2:10], "big"), 10
    if len(pending) < header + length:
        return None
    frame = pending[0] & 0x0F, bytes(pending[header:header + length])
    del pending[:header + length]
    return frame


class PacedReader(threading.Thread):
    """Reads at most `rate` bytes a second and collects the text frames' note numbers."""

    def __init__(self, rate, client_id="reader"):
        super().__init__(daemon=True)
        self.rate = rate
        self.sock = raw_connect(client_id, 64 * 1024)
        self.numbers = []
        self.bytes = 0
        self.closed = False
        self.stop = False

    def send(self, text):
        """One masked text frame (mask of zeros), from the calling thread."""
        data = text.encode()
        length = len(data)
        header = bytes([0x81, 0x80 | length]) if length < 126 else \
            bytes([0x81, 0x80 | 126]) + length.to_bytes(2, "big")
        self.sock.sendall(header + b"\0\0\0\0" + data)

    def run(self):
        pending = bytearray()
        start = time.monotonic()
        taken = 0
        while not self.stop:
            allowance = (time.monotonic() - start) * self.rate - taken
            if allowance < 1:
                time.sleep(0.005)
                continue
            # (A timeout on the socket itself would cut short the sends of the other thread.)
            if not select.select([self.sock], [], [], 0.05)[0]:
                # Nothing waiting: a reader at its pace does not save up for later.
                taken = max(taken, (time.monotonic() - start) * self.rate - 65536)
                continue
            try:
                data = self.sock.recv(int(min(allowance, 65536)))
            except OSError:
                data = b""
            if not data:
                self.closed = True
                return
            taken += len(data)
            pending += data
            while (frame := next_frame(pending)) is not None:
                opcode, payload = frame
                if opcode == 8:
                    self.closed = True
                    return
                if opcode == 1:
                    self.bytes += len(payload)
                    self.numbers.append(number_of(payload[-64:].decode()))


def masked_frame(opcode, payload, length=None):
    """A client's frame header (mask of zeros) and `payload`; `length` announces another
    payload length than the payload's own."""
    length = len(payload) if length is None else length
    if length < 126:
        header = bytes([0x80 | opcode, 0x80 | length])
    elif length < 65536:
        header = bytes([0x80 | opcode, 0x80 | 126]) + length.to_bytes(2, "big")
    else:
        header = bytes([0x80 | opcode, 0x80 | 127]) + length.to_bytes(8, "big")
    return header + b"\0\0\0\0" + payload


class PingReader(threading.Thread):
    """Sends pings (125 bytes each) without pause and reads 128 KiB every 2.5 s, so never
    3 s without a byte read; connects again whenever the server ends its connection."""

    def __init__(self, client_id):
        super().__init__(daemon=True)
        self.client_id = client_id
        self.drops = 0
        self.stop = False

    def pinging(self, sock, ended):
        pings = masked_frame(0x9, b"p" * 125) * 100
        try:
            while not self.stop and not ended.is_set():
                sock.sendall(pings)
        except OSError:
            pass
        ended.set()

    def run(self):
        while not self.stop:
            try:
                sock = raw_connect(self.client_id, 64 * 1024)
            except (OSError, RuntimeError):
                time.sleep(0.1)
                continue
            ended = threading.Event()
            threading.Thread(target=self.pinging, args=(sock, ended), daemon=True).start()
            while not self.stop and not ended.is_set():
                deadline, taken = time.monotonic() + 2.5, 0
                while taken < 128 * 1024 and not ended.is_set():
                    if not select.select([sock], [], [], 0.2)[0]:
                        break
                    try:
                        data = sock.recv(128 * 1024 - taken)
                    except OSError:
                        data = b""
                    if not data:
                        ended.set()
                    taken += len(data)
                while not self.stop and not ended.is_set() and time.monotonic() < deadline:
                    time.sleep(0.05)
            if not self.stop:
                self.drops += 1
            ended.set()
            try:
                sock.close()
            except OSError:
                pass


async def pings(bin_folder, log):
    sim = start_simulator(bin_folder, log)
    readers = []
    try:
        reader = await connect("reader", ping_interval=20)  # retries until it listens
        sender = await connect("sender", ping_interval=20)
        companion = await connect("kavelo_main", ping_interval=20)
        await sender.send('{"action_type":"note","from":"sender","to":"reader"}')
        await reader.recv()
        readers = [PingReader("pinger%d" % i) for i in range(3)]
        for ping_reader in readers:
            ping_reader.start()
        delivered, bounced, answered, closed = set(), set(), set(), []
        sent_at = {}

        async def read_notes():
            try:
                async for text in reader:
                    delivered.add(number_of(text))
            except websockets.ConnectionClosed:
                closed.append("reader")

        async def read_replies():
            try:
                async for text in sender:
                    if '"code":-999' in text:
                        bounced.add(number_of(text))
                    elif '"q":' in text:
                        answered.add(text)
            except websockets.ConnectionClosed:
                if "sender" not in closed:
                    closed.append("sender")

        tasks = [asyncio.create_task(read_notes()), asyncio.create_task(read_replies())]
        pad = "a" * 950
        started = time.monotonic()
        n = requests = 0
        while time.monotonic() - started < PINGS_S and not closed:
            n += 1
            sent_at[n] = time.monotonic() - started
            try:
                await sender.send('{"action_type":"note","data":"%s","from":"sender","n":%d,'
                                  '"to":"reader"}' % (pad, n))
            except websockets.ConnectionClosed:
                del sent_at[n]  # the note did not go out
                n -= 1
            try:
                if n % 5 == 0:
                    await sender.send('{"action_type":"get_ps_version","from":"sender",'
                                      '"q":%d,"to":"ps_native"}' % (requests + 1))
                    requests += 1
            except websockets.ConnectionClosed:
                pass
            if sender.closed and "sender" not in closed:
                closed.append("sender")
            await asyncio.sleep(max(0.0, started + n * 0.02 - time.monotonic()))
        # Until every note is accounted for, or nothing more comes for 5 s.
        last, since = -1, time.monotonic()
        while time.monotonic() - since < 5 and len(delivered | bounced) < n and not closed:
            if len(delivered | bounced) != last:
                last, since = len(delivered | bounced), time.monotonic()
            await asyncio.sleep(0.1)
        late = [k for k in sent_at if sent_at[k] >= 20]
        late_share = 100.0 * len([k for k in late if k in delivered]) / max(1, len(late))
        lost = n - len((delivered | bounced) & set(sent_at))
        # "quit" while the ping readers still hold what they hold.
        ps_close = asyncio.create_task(companion.recv())
        sim.stdin.write(b"quit\n")
        sim.stdin.flush()
        try:
            came = '"ps_close"' in await asyncio.wait_for(ps_close, 10)
        except (asyncio.TimeoutError, websockets.ConnectionClosed):
            came = False
        for task in tasks:
            task.cancel()
        drops = sum(ping_reader.drops for ping_reader in readers)
        return (n, len(delivered & set(sent_at)), len(bounced & set(sent_at)), lost, late_share,
                len(answered), requests, drops, ",".join(closed) or "none", came)
    finally:
        for ping_reader in readers:
            ping_reader.stop = True
        stop_simulator(sim)


def hold_unfinished(index, payload, progress, stop):
    """Sends all but the last byte of a frame of HELD_FRAME bytes, then holds it."""
    try:
        sock = raw_connect("holder%d" % index, 0)
        sock.sendall(masked_frame(0x1, b"", HELD_FRAME))
        view = memoryview(payload)
        sock.settimeout(0.5)
        while len(view) and not stop.is_set():
            try:
                sent = sock.send(view[:1 << 20])
            except socket.timeout:
                continue
            view = view[sent:]
            progress[index] += sent
        while not stop.is_set():
            # Ended by the server: a read gives the end of the stream at once.
            if select.select([sock], [], [], 0.5)[0] and not sock.recv(65536):
                progress[index] = -1 - progress[index]
                return
    except OSError:
        progress[index] = -1 - progress[index]


async def unfinished(bin_folder, log, count):
    sim = start_simulator(bin_folder, log)
    stop = threading.Event()
    try:
        probe = await connect("probe")
        pid = simulator_pid(sim.pid)
        await probe.send('{"action_type":"get_ps_version","from":"probe","to":"ps_native"}')
        await probe.recv()
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")  # resets the peak to what is resident now
        before = proc_status(pid, "VmRSS")
        payload = b"a" * (HELD_FRAME - 1)
        progress = [0] * count
        holders = [threading.Thread(target=hold_unfinished, args=(i, payload, progress, stop),
                                    daemon=True) for i in range(count)]
        for holder in holders:
            holder.start()
        trips, asked = [], 0
        last, since = -1, time.monotonic()
        # Until what the holders get through stands still for 5 s (at most 180 s).
        started = time.monotonic()
        while time.monotonic() - since < 5 and time.monotonic() - started < 180:
            asked += 1
            began = time.monotonic()
            await probe.send('{"action_type":"get_ps_version","from":"probe","to":"ps_native"}')
            try:
                await asyncio.wait_for(probe.recv(), 10)
                trips.append(time.monotonic() - began)
            except asyncio.TimeoutError:
                pass
            total = sum(p if p >= 0 else -1 - p for p in progress)
            if total != last:
                last, since = total, time.monotonic()
            await asyncio.sleep(max(0.0, 0.1 - (time.monotonic() - began)))
        grown = (proc_status(pid, "VmRSS") - before) / 1000.0
        peak = (proc_status(pid, "VmHWM") - before) / 1000.0
        dropped = len([p for p in progress if p < 0])
        # "quit" while the holders still hold what they hold.
        quit_s = await quit_and_time(sim)
        stop.set()
        return (last / 1e6, grown, peak, dropped, len(trips), asked, max(trips or [0]) * 1000,
                quit_s)
    finally:
        stop.set()
        stop_simulator(sim)


async def connect(client_id, ping_interval=None):
    for _ in range(200):
        try:
            return await websockets.connect(URI + client_id, max_size=None,
                                            ping_interval=ping_interval)
        except OSError:
            await asyncio.sleep(0.05)
    raise RuntimeError("the simulator does not listen")


def start_simulator(bin_folder, log):
    wine = os.environ.get("WINE64", "/usr/lib/wine/wine64")
    return subprocess.Popen([wine, os.path.join(bin_folder, "host_simulator.exe")],
                            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)


def stop_simulator(sim):
    try:
        sim.stdin.write(b"quit\n")
        sim.stdin.flush()
        sim.wait(timeout=20)
    except Exception:
        pass
    if sim.poll() is None:
        sim.kill()
        sim.wait()


async def until_registered(sender, reader):
    """Sends small notes (numbered -1) from "sender" to "reader" until one reaches the reader
    (whose `numbers` collects what it reads): it is registered then."""
    while not reader.numbers:
        await sender.send('{"action_type":"note","from":"sender","n":-1,"to":"reader"}')
        await asyncio.sleep(0.1)


async def collect_bounces(sender, bounced):
    """Adds to the set `bounced` the number of each note that comes back to `sender` as -999,
    until its connection ends."""
    try:
        async for reply in sender:
            if '"code":-999' in reply and number_of(reply) >= 0:
                bounced.add(number_of(reply))
    except websockets.ConnectionClosed:
        pass


async def steady(bin_folder, log, rate):
    sim = start_simulator(bin_folder, log)
    try:
        sender = await connect("sender")  # retries until the simulator listens
        reader = PacedReader(rate)
        reader.start()
        await until_registered(sender, reader)
        reader.numbers.clear()
        bounced = set()
        listener = asyncio.create_task(collect_bounces(sender, bounced))
        for n in range(NOTES):
            await sender.send(note(n, NOTE_BYTES))
            await asyncio.sleep(NOTE_GAP_S)
        # Until every note is accounted for, the reader is dropped, or it has had time
        # to read all that may be queued for it.
        deadline = time.monotonic() + 130e6 / rate + 10
        while time.monotonic() < deadline and not reader.closed:
            if len((set(reader.numbers) - {-1}) | bounced) == NOTES:
                break
            await asyncio.sleep(0.1)
        arrived = set(reader.numbers) - {-1}
        delivered = len(arrived)
        lost = NOTES - len(arrived | bounced)
        reader.stop = True
        listener.cancel()
        await sender.close()
        return delivered, len(bounced), lost, reader.closed
    finally:
        stop_simulator(sim)


async def fill_sink():
    """A client that never reads, its queue full (four notes of 31 MB pass its 100 MB), so
    that each message of a flood to it bounces."""
    sink = raw_connect("sink", 4096)
    filler = await connect("filler")
    for _ in range(4):
        await filler.send('{"action_type":"note","data":"%s","from":"filler","to":"sink"}'
                          % ("a" * NOTE_BYTES))
    await asyncio.wait_for(filler.recv(), 60)  # the fourth one's -999
    return sink, filler


async def paced_replies_reader(bin_folder, log, rate):
    sim = start_simulator(bin_folder, log)
    try:
        await (await connect("probe")).close()  # retries until the simulator listens
        flooder = PacedReader(rate, "flooder")
        flooder.start()
        sink, filler = await fill_sink()
        started = time.monotonic()
        try:
            for n in range(FLOOD):
                flooder.send('{"action_type":"note","from":"flooder","n":%d,"to":"sink"}' % n)
        except OSError:
            pass
        flood_s = time.monotonic() - started
        # One to itself comes after every reply queued before it (unless its queue is full
        # then): until it comes, the flooder is dropped, or nothing comes for 10 s.
        try:
            flooder.send('{"action_type":"note","from":"flooder","n":-7,"to":"flooder"}')
        except OSError:
            pass
        last, since = -1, time.monotonic()
        while not flooder.closed and -7 not in flooder.numbers and time.monotonic() - since < 10:
            if len(flooder.numbers) != last:
                last, since = len(flooder.numbers), time.monotonic()
            await asyncio.sleep(0.1)
        flooder.stop = True
        sink.close()
        await filler.close()
        replies = len(flooder.numbers) - (-7 in flooder.numbers)
        return replies, flooder.bytes / 1e6, flood_s, flooder.closed
    finally:
        stop_simulator(sim)


async def replies_reader(bin_folder, log):
    sim = start_simulator(bin_folder, log)
    try:
        flooder = await connect("flooder")
        sink, filler = await fill_sink()
        got = [0, 0, False]  # replies, bytes, its note to itself come
        dropped = False

        async def read_all():
            nonlocal dropped
            try:
                async for reply in flooder:
                    if reply.startswith('{"action_type":"note"'):
                        got[2] = True
                        continue
                    got[0] += 1
                    got[1] += len(reply)
            except websockets.ConnectionClosed:
                dropped = True

        listener = asyncio.create_task(read_all())
        started = time.monotonic()
        try:
            for n in range(FLOOD):
                await flooder.send('{"action_type":"note","from":"flooder","n":%d,"to":"sink"}' % n)
        except websockets.ConnectionClosed:
            dropped = True
        flood_s = time.monotonic() - started
        # One to itself comes after every reply queued before it.
        if not dropped:
            try:
                await flooder.send('{"action_type":"note","from":"flooder","to":"flooder"}')
            except websockets.ConnectionClosed:
                dropped = True
        last, since = -1, time.monotonic()
        while not dropped and not got[2] and time.monotonic() - since < 10:
            if got[0] != last:
                last, since = got[0], time.monotonic()
            await asyncio.sleep(0.1)
        listener.cancel()
        sink.close()
        await filler.close()
        return got[0], got[1] / 1e6, flood_s, dropped
    finally:
        stop_simulator(sim)


async def main():
    bin_folder = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    scenarios = sys.argv[2].split(",") if len(sys.argv) > 2 else SCENARIOS
    holders = [int(n) for n in sys.argv[3].split(",")] if len(sys.argv) > 3 else (10, 40, 120)
    with open("build/slow_reader_bench.log", "wb") as log:
        if "steady" in scenarios:
            print("%-8s %6s %9s %7s %5s %7s" % ("steady", "MB/s", "delivered", "bounced",
                                                "lost", "dropped"), flush=True)
            for rate in (4_000_000, 8_000_000):
                delivered, bounced, lost, dropped = await steady(bin_folder, log, rate)
                print("%-8s %6.0f %9d %7d %5d %7s" % ("", rate / 1e6, delivered, bounced, lost,
                                                      "yes" if dropped else "no"), flush=True)
        if "replies" in scenarios:
            print("%-8s %6s %8s %10s %8s %7s" % ("replies", "MB/s", "replies", "reply MB",
                                                 "flood s", "dropped"), flush=True)
            for rate in (None, 1_000_000):
                if rate is None:
                    result = await replies_reader(bin_folder, log)
                else:
                    result = await paced_replies_reader(bin_folder, log, rate)
                count, megabytes, flood_s, dropped = result
                print("%-8s %6s %8d %10.1f %8.1f %7s" % (
                    "", "any" if rate is None else "%.0f" % (rate / 1e6), count, megabytes,
                    flood_s, "yes" if dropped else "no"), flush=True)
        if "pings" in scenarios:
            print("%-8s %6s %9s %7s %5s %8s %9s %6s %7s %8s" % (
                "pings", "notes", "delivered", "bounced", "lost", "after20%", "answered",
                "drops", "closed", "ps_close"), flush=True)
            (sent, delivered, bounced, lost, late_share, answered, requests, drops, closed,
             came) = await pings(bin_folder, log)
            print("%-8s %6d %9d %7d %5d %8.1f %9s %6d %7s %8s" % (
                "", sent, delivered, bounced, lost, late_share,
                "%d/%d" % (answered, requests), drops, closed, "yes" if came else "no"),
                flush=True)
        if "unfinished" in scenarios:
            print("%-10s %7s %10s %9s %8s %8s %9s %7s %7s" % (
                "unfinished", "holders", "through MB", "grown MB", "peak MB", "dropped",
                "answered", "max ms", "quit s"), flush=True)
            for count in holders:
                through, grown, peak, dropped, answered, asked, longest, quit_s = \
                    await unfinished(bin_folder, log, count)
                print("%-10s %7d %10.0f %9.0f %8.0f %8d %9s %7.0f %7.2f" % (
                    "", count, through, grown, peak, dropped, "%d/%d" % (answered, asked),
                    longest, quit_s), flush=True)


if __name__ == "__main__":
    asyncio.run(main())
