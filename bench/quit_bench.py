#!/usr/bin/python3
"""How long "quit" takes with many clients connected, measured on the program that scripts/run
starts, with real clients over loopback.

For each number of connections (a fresh simulator each time) the clients connect, each under
an id of its own, and sit idle; a client "kavelo_main" waits for "ps_close". Then "quit" is
typed and the row says how long the simulator took to exit, whether "ps_close" came, how many
clients were sent a close frame, how many saw only their connection end, how many were still
connected when it exited, and when, after "quit", the last of them saw its end.

Two kinds of idle client:

  answer  reads whatever comes and answers a close frame, as a WebSocket library does;
  silent  reads whatever comes and answers nothing, not even a close frame.

Run it with the wineserver in a private network namespace, as the other benchmarks, with
room for the sockets (each connection takes a descriptor in this script and one in the
wineserver):

  ulimit -n 30000; unshare --net bash -c 'ip link set lo up; source scripts/wine-env.sh;
    wine_prepare && /usr/bin/python3 bench/quit_bench.py [bin-folder] [counts] [kinds]; wine_stop'

bin-folder defaults to build/bin; counts to 0,2000,5000,10000; kinds to answer,silent. The
simulator's output, the plug-in's log, goes to build/quit_bench.log.
"""
import asyncio
import os
import subprocess
import sys
import time

import websockets

from bench_process import quit_and_time

PORT = 6701
URI = "ws://127.0.0.1:%d/?id=" % PORT
CONNECTING_AT_ONCE = 200


class IdleClient(asyncio.Protocol):
    """One idle connection made by hand: its handshake, then nothing but (when it answers)
    the answer to a close frame."""

    def __init__(self, index, answers, opened):
        self.index = index
        self.answers = answers
        self.opened = opened
        self.pending = b""
        self.upgraded = False
        self.close_code = None
        self.ended_at = None
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport
        transport.write(("GET /?id=idle%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                         "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n" % (self.index, PORT)).encode())

    def data_received(self, data):
        self.pending += data
        if not self.upgraded:
            end = self.pending.find(b"\r\n\r\n")
            if end < 0:
                return
            self.upgraded = self.pending.startswith(b"HTTP/1.1 101")
            self.pending = self.pending[end + 4:]
            if not self.opened.done():
                self.opened.set_result(self.upgraded)
        while len(self.pending) >= 2:
            opcode, length = self.pending[0] & 0x0F, self.pending[1] & 0x7F
            header = 2 + (2 if length == 126 else 8 if length == 127 else 0)
            if length >= 126:
                if len(self.pending) < header:
                    return
                length = int.from_bytes(self.pending[2:header], "big")
            if len(self.pending) < header + length:
                return
            payload = self.pending[header:header + length]
            self.pending = self.pending[header + length:]
            if opcode == 0x8 and self.close_code is None:
                self.close_code = int.from_bytes(payload[:2], "big") if length >= 2 else 1005
                if not self.answers:
                    continue
                # The answer echoes the code, masked with a mask of zeros.
                self.transport.write(bytes([0x88, 0x80 | len(payload[:2])]) + b"\0\0\0\0" +
                                     payload[:2])

    def connection_lost(self, exc):
        self.ended_at = time.monotonic()
        if not self.opened.done():
            self.opened.set_result(False)


async def open_idle(loop, count, answers):
    clients = []
    for first in range(0, count, CONNECTING_AT_ONCE):
        batch = []
        for index in range(first, min(count, first + CONNECTING_AT_ONCE)):
            opened = loop.create_future()
            client = IdleClient(index, answers, opened)
            batch.append((client, opened))
            await loop.create_connection(lambda c=client: c, "127.0.0.1", PORT)
        for client, opened in batch:
            if not await asyncio.wait_for(opened, 60):
                raise RuntimeError("connection %d refused" % client.index)
            clients.append(client)
    return clients


async def connect(client_id):
    for _ in range(400):
        try:
            return await websockets.connect(URI + client_id, max_size=None, ping_interval=None)
        except OSError:
            await asyncio.sleep(0.05)
    raise RuntimeError("the simulator does not listen")


async def registered(client, client_id):
    """Waits until the server has registered `client_id`: its own note comes back."""
    text = '{"action_type":"note","from":"%s","to":"%s"}' % (client_id, client_id)
    await client.send(text)
    return await asyncio.wait_for(client.recv(), 60) == text


async def all_registered(log_path, offset, count, most_s=120):
    """Waits until the plug-in's log, from `offset` on, shows every idle client registered."""
    seen, began = 0, time.monotonic()
    with open(log_path, "rb") as log:
        log.seek(offset)
        pending = b""
        while seen < count and time.monotonic() - began < most_s:
            pending += log.read()
            lines = pending.split(b"\n")
            pending = lines.pop()
            seen += sum(1 for line in lines if line.startswith(b"add new connect: idle"))
            if seen < count:
                await asyncio.sleep(0.05)
    if seen < count:
        raise RuntimeError("%d of %d idle clients registered" % (seen, count))


async def one_run(bin_folder, log, count, answers):
    wine = os.environ.get("WINE64", "/usr/lib/wine/wine64")
    log.flush()
    offset = os.lseek(log.fileno(), 0, os.SEEK_END)
    sim = subprocess.Popen([wine, os.path.join(bin_folder, "host_simulator.exe")],
                           stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
    loop = asyncio.get_running_loop()
    clients = []
    try:
        companion = await connect("kavelo_main")
        await registered(companion, "kavelo_main")
        clients = await open_idle(loop, count, answers)
        await all_registered(log.name, offset, count)

        got = []

        async def read_companion():
            try:
                async for message in companion:
                    got.append(message)
            except websockets.ConnectionClosed:
                pass

        reading = asyncio.ensure_future(read_companion())
        typed = time.monotonic()
        quit_s = await quit_and_time(sim)
        await asyncio.sleep(0.2)  # the ends the exit brought reach this loop
        reading.cancel()
        ps_close = any('"ps_close"' in m for m in got)
        closed = sum(1 for c in clients if c.close_code is not None)
        ended = [c for c in clients if c.ended_at is not None]
        only_ended = sum(1 for c in ended if c.close_code is None)
        late = sum(1 for c in ended if c.ended_at > typed + quit_s)
        last_end = max((c.ended_at - typed for c in ended), default=0.0)
        return quit_s, ps_close, closed, only_ended, late, last_end
    finally:
        for client in clients:
            if client.transport is not None:
                client.transport.abort()
        if sim.poll() is None:
            sim.kill()
            sim.wait()


async def main():
    bin_folder = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    counts = ([int(n) for n in sys.argv[2].split(",")] if len(sys.argv) > 2
              else [0, 2000, 5000, 10000])
    kinds = sys.argv[3].split(",") if len(sys.argv) > 3 else ["answer", "silent"]
    print("%-7s %6s %7s %8s %12s %11s %9s %10s" % (
        "clients", "count", "quit s", "ps_close", "close frame", "socket end", "at exit",
        "last end s"), flush=True)
    with open("build/quit_bench.log", "wb") as log:
        for kind in kinds:
            for count in counts:
                quit_s, ps_close, closed, only_ended, late, last_end = await one_run(
                    bin_folder, log, count, kind == "answer")
                print("%-7s %6d %7.2f %8s %12d %11d %9d %10.2f" % (
                    kind, count, quit_s, "yes" if ps_close else "no", closed, only_ended, late,
                    last_end), flush=True)


asyncio.run(main())
