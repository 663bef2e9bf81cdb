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
a server's own tick. Prints one JSON line: the save-to-event and
save-to-new-page times in ms, and the fetches that got the old page.
"""
import base64
import http.client
import json
import os
import random
import socket
import sys
import time

HELLO = json.dumps({"command": "hello", "protocols": ["http://livereload.com/protocols/official-7"]})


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

    def next_block(self):
        while b"\n\n" not in self.buf:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        block, self.buf = self.buf.split(b"\n\n", 1)
        return block.decode()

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

    def read(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def message(self):
        while True:
            b0, b1 = self.read(2)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(self.read(2), "big")
            elif n == 127:
                n = int.from_bytes(self.read(8), "big")
            payload = self.read(n)
            if b0 & 0x0F == 1:
                return payload.decode()

    def wait_reload(self, page):
        while True:
            msg = json.loads(self.message())
            if msg.get("command") == "reload":
                return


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
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    kind, port, source, page, mode, edits = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
    original = open(source).read()
    stream = EventStream(port, page) if kind == "velmo" else LiveReloadSocket(port)
    conn = http.client.HTTPConnection("127.0.0.1", port)
    rng = random.Random(16)
    to_event, to_page, stale = [], [], 0
    for i in range(edits):
        time.sleep(rng.uniform(0.04, 0.16))
        marker = "livemark%06d" % rng.randrange(10**6)
        text = original.replace("\n\n", "\n\n%s\n\n" % marker, 1) if "\n\n" in original else original + "\n" + marker
        t0 = time.perf_counter()
        save(source, text, mode)
        stream.wait_reload(page)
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
    }))


if __name__ == "__main__":
    main()
