"""The HTTP front end under slow, greedy or hostile clients: idle sockets, huge and chunked
bodies, WebSocket frames out of bounds, replayed Digest credentials."""

import base64
import hashlib
import os
import re
import socket
import struct
import tempfile
import time
import unittest

from harness import OFFER, Server, write_passwd

MIB = 1 << 20


def read_until_closed(sock, timeout):
    """Everything the server sends until it closes; raises socket.timeout if it never does.
    A server closing with input unread resets the connection: that counts as closed too."""
    sock.settimeout(timeout)
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return data
        if not chunk:
            return data
        data += chunk


def closed_by_server(sock):
    """Whether the server has closed the connection, seen without waiting."""
    timeout = sock.gettimeout()
    sock.settimeout(0)
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True
    finally:
        sock.settimeout(timeout)


def read_response(sock):
    """One HTTP response with a Content-Length: (status line, headers text, body)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the response: %r" % data)
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = int(re.search(rb"Content-Length: *(\d+)", head, re.I).group(1))
    while len(body) < length:
        body += sock.recv(65536)
    lines = head.decode().split("\r\n")
    return lines[0], "\n".join(lines[1:]), body


def chunked(body, size=4096):
    parts = [b"%x\r\n%s\r\n" % (len(body[i:i + size]), body[i:i + size])
             for i in range(0, len(body), size)]
    return b"".join(parts) + b"0\r\n\r\n"


class HttpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connect(self, source="127.0.0.1"):
        # Generous: an offer's answer takes long on a loaded machine.
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=30,
                                        source_address=(source, 0))
        self.addCleanup(sock.close)
        return sock

    def test_huge_body_is_refused_and_the_connection_closed(self):
        sock = self.connect()
        sock.sendall(b"POST /api/call?peerid=x HTTP/1.1\r\nHost: x\r\n"
                     b"Content-Length: 2000000000\r\n\r\n")
        # The server answers and closes at once instead of reading 2 GB.
        answer = read_until_closed(sock, 10)
        self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:80])

    def test_chunked_body_reaches_the_route_within_the_bound(self):
        for body, status in ((OFFER.encode(), 201), (b"v=0\r\n" * (MIB // 5 + 1), 413)):
            with self.subTest(size=len(body)):
                sock = self.connect()
                try:
                    sock.sendall(b"POST /api/whep?url=window://none HTTP/1.1\r\nHost: x\r\n"
                                 b"Content-Type: application/sdp\r\n"
                                 b"Transfer-Encoding: chunked\r\n\r\n" + chunked(body))
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the server stopped reading at the bound
                if status == 413:
                    answer = read_until_closed(sock, 10)
                    self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:80])
                    continue
                line, headers, answer = read_response(sock)
                self.assertEqual(line, "HTTP/1.1 201 Created")
                self.assertTrue(answer.startswith(b"v=0"))
                location = re.search(r"Location: (\S+)", headers).group(1)
                self.assertEqual(self.server.request(location, "DELETE")[0].status, 200)

    def test_idle_sockets_neither_block_requests_nor_stay_forever(self):
        # 300 connections that never send anything, from one address...
        idle = []
        try:
            for _ in range(300):
                idle.append(socket.create_connection(("127.0.0.1", self.server.port), timeout=10))
            # ... while a normal request from another client is answered, and that while all of
            # them are still open: it did not wait for a worker that an idle socket held.
            sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=30,
                                            source_address=("127.0.0.2", 0))
            with sock:
                sock.sendall(b"GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(read_response(sock)[0], "HTTP/1.1 200 OK")
            self.assertFalse([s for s in idle if closed_by_server(s)])
            # The server drops idle sockets after a few seconds, not half a minute.
            started = time.monotonic()
            for sock in idle:
                self.assertEqual(read_until_closed(sock, 20), b"")
            self.assertLess(time.monotonic() - started, 20)
        finally:
            for sock in idle:
                sock.close()


def ws_frame(opcode, payload, fin=True, mask=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    size = len(payload)
    flag = 0x80 if mask else 0
    if size < 126:
        head += bytes([flag | size])
    elif size < 65536:
        head += bytes([flag | 126]) + struct.pack("!H", size)
    else:
        head += bytes([flag | 127]) + struct.pack("!Q", size)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class WebsocketBoundsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def open(self):
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
        self.addCleanup(sock.close)
        key = base64.b64encode(os.urandom(16))
        sock.sendall(b"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
        head = b""
        while b"\r\n\r\n" not in head:
            head += sock.recv(1)
        self.assertTrue(head.startswith(b"HTTP/1.1 101"), head)
        return sock

    def read_frame(self, sock):
        def exact(n):
            data = b""
            while len(data) < n:
                chunk = sock.recv(n - len(data))
                if not chunk:
                    raise ConnectionError("closed")
                data += chunk
            return data
        first, second = exact(2)
        size = second & 0x7F
        if size == 126:
            size = struct.unpack("!H", exact(2))[0]
        elif size == 127:
            size = struct.unpack("!Q", exact(8))[0]
        return first & 0x0F, exact(size)

    def assert_closed_with(self, sock, code):
        opcode, payload = self.read_frame(sock)
        self.assertEqual((opcode, struct.unpack("!H", payload[:2])[0]), (8, code))
        self.assertEqual(read_until_closed(sock, 10), b"")

    def test_fragmented_message_is_answered_once_whole(self):
        sock = self.open()
        sock.sendall(ws_frame(1, b'{"request":', fin=False) + ws_frame(9, b"between") +
                     ws_frame(0, b'"/api/log"', fin=False) + ws_frame(0, b"}"))
        self.assertEqual(self.read_frame(sock), (10, b"between"))
        self.assertEqual(self.read_frame(sock), (1, b"4"))

    def test_frame_announcing_more_than_the_bound_is_closed_with_1009_unread(self):
        sock = self.open()
        # Only the header of a 512 MiB frame: the server must not wait for its payload.
        sock.sendall(bytes([0x81, 0x80 | 127]) + struct.pack("!Q", 512 * MIB) + os.urandom(4))
        self.assert_closed_with(sock, 1009)

    def test_fragments_beyond_the_bound_are_closed_with_1009(self):
        sock = self.open()
        part = b" " * (MIB // 2 + 1)
        sock.sendall(ws_frame(1, b"{" + part, fin=False) + ws_frame(0, part, fin=False))
        self.assert_closed_with(sock, 1009)

    def test_unmasked_or_misplaced_frames_are_closed_with_1002(self):
        for frames in (ws_frame(1, b'{"request":"/api/log"}', mask=False),
                       ws_frame(0, b"no message started"),
                       ws_frame(1, b"{", fin=False) + ws_frame(1, b"{")):
            with self.subTest(frames=frames[:8]):
                sock = self.open()
                sock.sendall(frames)
                self.assert_closed_with(sock, 1002)


class DigestTest(unittest.TestCase):
    USER, REALM, PASSWORD = "alice", "streams.test", "s3cret"

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        passwd = os.path.join(cls.tmp.name, "passwd")
        write_passwd(passwd, cls.USER, cls.REALM, cls.PASSWORD)
        cls.server = Server("-A", passwd, "-D", cls.REALM)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def nonce(self):
        response, _ = self.server.request("/api/version")
        self.assertEqual(response.status, 401)
        return re.search(r'nonce="([^"]+)"', response.getheader("WWW-Authenticate")).group(1)

    def authorization(self, nonce, nc, uri, method="GET"):
        def md5(text):
            return hashlib.md5(text.encode()).hexdigest()
        ha1 = md5("%s:%s:%s" % (self.USER, self.REALM, self.PASSWORD))
        ha2 = md5("%s:%s" % (method, uri))
        nc_text, cnonce = "%08x" % nc, "0a4f113b"
        response = md5(":".join([ha1, nonce, nc_text, cnonce, "auth", ha2]))
        return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", qop=auth, nc=%s, '
                'cnonce="%s", response="%s"' % (self.USER, self.REALM, nonce, uri, nc_text,
                                                cnonce, response))

    def status(self, path, authorization):
        return self.server.request(path, headers={"Authorization": authorization})[0].status

    def test_nonce_count_must_grow(self):
        nonce = self.nonce()
        steps = [(5, 200), (5, 401), (1, 401), (6, 200)]
        for nc, expected in steps:
            with self.subTest(nc=nc):
                self.assertEqual(self.status("/api/version",
                                             self.authorization(nonce, nc, "/api/version")),
                                 expected)

    def test_header_made_for_another_uri_is_refused(self):
        nonce = self.nonce()
        header = self.authorization(nonce, 1, "/api/version")
        self.assertEqual(self.status("/api/help", header), 401)
        query = "/api/log?level=4"
        self.assertEqual(self.status(query, self.authorization(nonce, 2, query)), 200)
        self.assertEqual(self.status("/api/log", self.authorization(nonce, 3, query)), 401)


if __name__ == "__main__":
    unittest.main()
