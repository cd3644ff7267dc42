"""Bounded random input: malformed bodies, queries and WebSocket messages never bring the server
down or leave it hanging. Each run is short (a few seconds) and repeatable from its seed."""

import os
import random
import socket
import time
import unittest

import websocket

from harness import Server
from test_http import ROUTES

SEED = int(os.environ.get("RANDOM_INPUT_SEED", "20261213"))
DURATION = float(os.environ.get("RANDOM_INPUT_SECONDS", "2.5"))
MAX_ROUNDS = 3000
# Rounds run however long they take, so that a loaded machine still tries a fair sample.
MIN_ROUNDS = 25

SEEDS = [
    b'{"type":"offer","sdp":"v=0\\r\\no=- 1 1 IN IP4 127.0.0.1\\r\\ns=-\\r\\nt=0 0\\r\\n"}',
    b'{"sdpMid":"0","sdpMLineIndex":0,"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host"}',
    b'{"request":"/api/call","body":{"type":"offer","sdp":"v=0"}}',
    b'{"request":"/api/log"}',
    b'[1, 2.5e308, -0, "\\u00e9\\ud800", true, null, {"a": {"b": []}}]',
    b"v=0\r\na=candidate:1 1 UDP 2 127.0.0.1 5000 typ host\r\n",
]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        choice = rng.randrange(7)
        pos = rng.randint(0, len(data))
        if choice == 0 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif choice == 1:
            data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif choice == 2:
            del data[pos:pos + rng.randint(1, 16)]
        elif choice == 3:
            data = data[:pos]
        elif choice == 4:
            depth = rng.choice((10, 999, 1001, 5000))
            data[pos:pos] = b"[" * depth + b"]" * rng.choice((0, depth))
        elif choice == 5:
            data[pos:pos] = rng.choice((b'"', b"\\", b"\\u", b"\x00", b"\xff\xfe", b"1e99999",
                                        b"-9223372036854775809", b'{"":', b"}}}}", b"\r\n"))
        else:
            data[pos:pos] = rng.choice(SEEDS)
    return bytes(data)


def random_input(rng):
    if rng.random() < 0.1:
        return bytes(rng.randrange(256) for _ in range(rng.randint(0, 64)))
    return mutate(rng, rng.choice(SEEDS))


class RandomInputTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.server.start()
        self.addCleanup(self.server.stop)
        self.rng = random.Random(SEED)

    def assert_still_serving(self):
        self.assertTrue(self.server.alive(), self.server.stderr.text()[-2000:])
        response, body = self.server.request("/api/log")
        self.assertEqual((response.status, body), (200, b"4"))

    def test_http_bodies_and_queries(self):
        deadline = time.monotonic() + DURATION
        rounds = 0
        while rounds < MIN_ROUNDS or (time.monotonic() < deadline and rounds < MAX_ROUNDS):
            rounds += 1
            route = self.rng.choice(ROUTES)
            if route == "/api/log":
                continue  # would change the log threshold checked below
            query = random_input(self.rng).decode("latin-1")
            query = "".join(c if 33 <= ord(c) < 127 and c not in "#" else "%%%02X" % ord(c)
                            for c in query)[:2000]  # request heads are limited to 16 KiB
            method = self.rng.choice(("POST", "PATCH", "GET", "DELETE"))
            body = random_input(self.rng)
            try:
                response, _ = self.server.request("%s?%s" % (route, query), method=method,
                                                  body=body)
            except Exception as e:
                raise AssertionError(repr((route, method, query, body))) from e
            # "/api/whep" chooses its own status: 201 for an offer it answers, 501 otherwise.
            allowed = (200, 400, 404, 413, 500) + ((201, 501) if route == "/api/whep" else ())
            self.assertIn(response.status, allowed, (route, query, body))
        self.assertGreater(rounds, 20)
        self.assert_still_serving()

    def test_truncated_and_oversized_bodies(self):
        # A Content-Length larger than what is sent, then the connection closes.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as sock:
            sock.sendall(b"POST /api/call HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{")
        # A body above the limit is refused before it is read.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as sock:
            sock.sendall(b"POST /api/call HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n")
            reply = sock.recv(4096)
            self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply)
        # Garbage instead of a request line.
        for garbage in (b"\x00\xff\r\n\r\n", b"GET\r\n\r\n", b"GET /api/log HTTP/9.9\r\n\r\n",
                        b"POST /api/call HTTP/1.1\r\nContent-Length: -5\r\n\r\n"):
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as sock:
                sock.sendall(garbage)
                sock.shutdown(socket.SHUT_WR)
                sock.recv(4096)
        self.assert_still_serving()

    def test_websocket_messages(self):
        ws = websocket.create_connection(self.server.ws_url(), timeout=5)
        self.addCleanup(ws.close)
        deadline = time.monotonic() + DURATION
        rounds = 0
        while rounds < MIN_ROUNDS or (time.monotonic() < deadline and rounds < MAX_ROUNDS):
            rounds += 1
            data = random_input(self.rng)
            if b"/api/log" in data:
                continue  # a message may carry no query, but keep the threshold untouched
            if self.rng.random() < 0.2:
                ws.send_binary(data)
                continue
            # Text frames carry UTF-8; the server must cope with what is not.
            ws.send(data, opcode=websocket.ABNF.OPCODE_TEXT)
            opcode, _ = ws.recv_data()
            self.assertEqual(opcode, websocket.ABNF.OPCODE_TEXT)
        self.assertGreater(rounds, 20)
        ws.send('{"request":"/api/log"}')
        self.assertEqual(ws.recv(), "4")
        self.assert_still_serving()


if __name__ == "__main__":
    unittest.main()
