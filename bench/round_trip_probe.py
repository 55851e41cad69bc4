"""Shared by the Python benchmarks: another client's "get_ps_version" round trips, one after
another, measured on a thread of its own while a benchmark loads the server."""
import statistics
import threading
import time

from slow_reader_bench import next_frame, raw_connect


def text_frame(text):
    """One masked text frame (mask of zeros, so the payload goes as it is)."""
    data = text.encode()
    length = len(data)
    if length < 126:
        header = bytes([0x81, 0x80 | length])
    elif length < 65536:
        header = bytes([0x81, 0x80 | 126]) + length.to_bytes(2, "big")
    else:
        header = bytes([0x81, 0x80 | 127]) + length.to_bytes(8, "big")
    return header + b"\0\0\0\0" + data


class RoundTripProbe(threading.Thread):
    """Sends {"action_type":"get_ps_version",...} and waits for its reply, then again after
    `gap_s`; each round trip is noted with the moment it ended."""

    def __init__(self, client_id="probe", gap_s=0.02, most_s=60):
        super().__init__(daemon=True)
        self.sock = raw_connect(client_id, 0)
        self.sock.settimeout(most_s)
        self.client_id = client_id
        self.gap_s = gap_s
        self.trips = []  # (ended, seconds)
        self.stop = False

    def run(self):
        pending = bytearray()
        n = 0
        while not self.stop:
            n += 1
            tag = b'"q":%d' % n
            began = time.monotonic()
            try:
                self.sock.sendall(text_frame(
                    '{"action_type":"get_ps_version","from":"%s","q":%d,"to":"ps_native"}'
                    % (self.client_id, n)))
                answered = False
                while not answered:
                    data = self.sock.recv(65536)
                    if not data:
                        return
                    pending += data
                    while (frame := next_frame(pending)) is not None:
                        answered = answered or tag in frame[1]
            except OSError:
                return
            ended = time.monotonic()
            self.trips.append((ended, ended - began))
            time.sleep(self.gap_s)

    def finish(self):
        self.stop = True
        self.join(timeout=70)
        self.sock.close()

    def figures(self, since=0.0, until=float("inf")):
        """p50, p99 and longest round trip in ms of those begun from `since` to `until`."""
        trips = sorted(s * 1000 for ended, s in self.trips if since <= ended - s < until)
        if not trips:
            return float("nan"), float("nan"), float("nan")
        p99 = trips[min(len(trips) - 1, int(len(trips) * 0.99))]
        return statistics.median(trips), p99, trips[-1]
