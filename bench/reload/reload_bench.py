#!/usr/bin/env python3
"""Save-to-reload figures of a live preview server, measured as a writer
feels them: from the moment a source is saved to (a) the reload message
reaching the browser and (b) the page fetched right after it holding the
new text.

usage: reload_bench.py velmo|hugo PORT SOURCE PAGE_URL MODE EDITS
  velmo: the server's event stream /_internal/events?path=PAGE_URL
  hugo:  hugo server's live-reload websocket /livereload
  MODE: rename (a temporary file renamed over the source, as editors save)
        or inplace (the source rewritten where it is)

Edits come at random gaps (40-160 ms), so that no fixed period locks onto
a server's own tick. Just before each save, the messages already waiting
on the stream (late ones of the previous edit) are read and counted, so
that none of them is taken for the reload of the save that follows.
Prints one JSON line: the save-to-event and save-to-new-page times in ms,
the fetches that got the old page, the leftover messages drained and the
saves never announced (within 10 s).
"""
import base64
import http.client
import json
import os
import random
import select
import socket
import sys
import time

# Written without spaces: hugo server answers only a hello that holds
# `"command":"hello"` as those very bytes.
HELLO = json.dumps({"command": "hello", "protocols": ["http://livereload.com/protocols/official-7"]},
                   separators=(",", ":"))


class EventStream:
    """velmo's server-sent events: yields (event, data)."""

    def __init__(self, port, page):
        self.s = socket.create_connection(("127.0.0.1", port))
        self.s.sendall(("GET /_internal/events?path=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n"
                        % page).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.s.recv(65536)
        self.buf = self.buf.split(b"\r\n\r\n", 1)[1]
        self.next_block()  # the retry line: the server listens from now on

    def take_block(self):
        """A whole event block from the buffer, or None."""
        if b"\n\n" not in self.buf:
            return None
        block, self.buf = self.buf.split(b"\n\n", 1)
        return block.decode()

    def next_block(self):
        while True:
            block = self.take_block()
            if block is not None:
                return block
            self.buf += receive(self.s)

    def drain(self):
        """Reads what has arrived without waiting; the events among it."""
        self.buf += available(self.s)
        n = 0
        while (block := self.take_block()) is not None:
            n += any(line.startswith("event:") for line in block.split("\n"))
        return n

    def wait_reload(self, page):
        while True:
            fields = dict(line.split(":", 1) for line in self.next_block().split("\n") if ":" in line)
            if fields.get("event") == "reload" and fields.get("data") == page:
                return


class LiveReloadSocket:
    """hugo server's live-reload websocket: a minimal client (text frames)."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall(("GET /livereload HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                        % (port, key)).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.s.recv(65536)
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no websocket: %r" % head[:80])
        self.send(HELLO)
        self.message()  # the server's hello

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        n = len(data)
        head += bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big")
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def take_frame(self):
        """A whole frame from the buffer, (opcode, payload), or None."""
        if len(self.buf) < 2:
            return None
        b0, b1 = self.buf[0], self.buf[1]
        n, at = b1 & 0x7F, 2
        if n in (126, 127):
            width = 2 if n == 126 else 8
            if len(self.buf) < 2 + width:
                return None
            n, at = int.from_bytes(self.buf[2:2 + width], "big"), 2 + width
        if len(self.buf) < at + n:
            return None
        payload, self.buf = self.buf[at:at + n], self.buf[at + n:]
        return b0 & 0x0F, payload

    def message(self):
        while True:
            frame = self.take_frame()
            if frame is None:
                self.buf += receive(self.s)
            elif frame[0] == 1:
                return frame[1].decode()

    def drain(self):
        """Reads what has arrived without waiting; the text messages among it."""
        self.buf += available(self.s)
        n = 0
        while (frame := self.take_frame()) is not None:
            n += frame[0] == 1
        return n

    def wait_reload(self, page):
        while True:
            msg = json.loads(self.message())
            if msg.get("command") == "reload":
                return


def receive(s):
    chunk = s.recv(65536)
    if not chunk:
        raise EOFError
    return chunk


def available(s):
    """The bytes that have arrived on s, without waiting for more."""
    out = b""
    while select.select([s], [], [], 0)[0]:
        out += receive(s)
    return out


def save(path, text, mode):
    if mode == "rename":
        tmp = path + ".tmp~"
        with open(tmp, "w") as f:
            f.write(text)
        os.rename(tmp, path)
    else:
        with open(path, "w") as f:
            f.write(text)


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    kind, port, source, page, mode, edits = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
    original = open(source).read()
    stream = EventStream(port, page) if kind == "velmo" else LiveReloadSocket(port)
    stream.s.settimeout(10)  # a save never announced counts as missed
    conn = http.client.HTTPConnection("127.0.0.1", port)
    rng = random.Random(16)
    to_event, to_page, stale, leftover, missed = [], [], 0, 0, 0
    for i in range(edits):
        time.sleep(rng.uniform(0.04, 0.16))
        leftover += stream.drain()
        marker = "livemark%06d" % rng.randrange(10**6)
        text = original.replace("\n\n", "\n\n%s\n\n" % marker, 1) if "\n\n" in original else original + "\n" + marker
        t0 = time.perf_counter()
        save(source, text, mode)
        try:
            stream.wait_reload(page)
        except TimeoutError:
            missed += 1
            continue
        t1 = time.perf_counter()
        conn.request("GET", page)
        body = conn.getresponse().read().decode(errors="replace")
        t2 = time.perf_counter()
        if marker not in body:
            stale += 1
        to_event.append((t1 - t0) * 1000)
        to_page.append((t2 - t0) * 1000)
    save(source, original, "inplace")
    print(json.dumps({
        "event_p50": percentile(to_event, 50), "event_p99": percentile(to_event, 99),
        "page_p50": percentile(to_page, 50), "page_p99": percentile(to_page, 99), "stale": stale, "edits": edits,
        "leftover": leftover, "missed": missed,
    }))


if __name__ == "__main__":
    main()
