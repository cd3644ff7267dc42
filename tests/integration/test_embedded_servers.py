"""The embedded STUN ("-S") and TURN ("-T") servers, seen from a client on 127.0.0.1."""

import hashlib
import hmac
import os
import socket
import struct
import unittest

from harness import Server, free_port

MAGIC_COOKIE = 0x2112A442
BINDING_REQUEST = 0x0001
ALLOCATE_REQUEST = 0x0003
ALLOCATE_SUCCESS = 0x0103
ALLOCATE_ERROR = 0x0113
ATTR_USERNAME = 0x0006
ATTR_MESSAGE_INTEGRITY = 0x0008
ATTR_ERROR_CODE = 0x0009
ATTR_REALM = 0x0014
ATTR_NONCE = 0x0015
ATTR_XOR_RELAYED_ADDRESS = 0x0016
ATTR_REQUESTED_TRANSPORT = 0x0019
ATTR_XOR_MAPPED_ADDRESS = 0x0020
ATTR_CHANNEL_NUMBER = 0x000C
ATTR_XOR_PEER_ADDRESS = 0x0012
CREATE_PERMISSION_REQUEST = 0x0008
CHANNEL_BIND_REQUEST = 0x0009


def attribute(kind, value):
    padding = b"\0" * (-len(value) % 4)
    return struct.pack("!HH", kind, len(value)) + value + padding


def message(kind, attributes=b"", key=None):
    tid = os.urandom(12)
    if key is None:
        return struct.pack("!HHI", kind, len(attributes), MAGIC_COOKIE) + tid + attributes
    # The length covers MESSAGE-INTEGRITY, which signs everything before it.
    head = struct.pack("!HHI", kind, len(attributes) + 24, MAGIC_COOKIE) + tid
    mac = hmac.new(key, head + attributes, hashlib.sha1).digest()
    return head + attributes + attribute(ATTR_MESSAGE_INTEGRITY, mac)


def parse(data):
    kind, length, _ = struct.unpack("!HHI", data[:8])
    attributes, offset = {}, 20
    while offset + 4 <= 20 + length:
        akind, alen = struct.unpack("!HH", data[offset:offset + 4])
        attributes[akind] = data[offset + 4:offset + 4 + alen]
        offset += 4 + alen + (-alen % 4)
    return kind, attributes


def xor_address(value):
    port = struct.unpack("!H", value[2:4])[0] ^ (MAGIC_COOKIE >> 16)
    ip = struct.unpack("!I", value[4:8])[0] ^ MAGIC_COOKIE
    return socket.inet_ntoa(struct.pack("!I", ip)), port


def xor_peer(ip, port):
    raw = struct.unpack("!I", socket.inet_aton(ip))[0] ^ MAGIC_COOKIE
    return attribute(ATTR_XOR_PEER_ADDRESS,
                     struct.pack("!BBHI", 0, 1, port ^ (MAGIC_COOKIE >> 16), raw))


def read_frame(sock):
    head = b""
    while len(head) < 20:
        chunk = sock.recv(20 - len(head))
        if not chunk:
            raise ConnectionError("closed")
        head += chunk
    length = struct.unpack("!H", head[2:4])[0]
    body = b""
    while len(body) < length:
        body += sock.recv(length - len(body))
    return head + body


class EmbeddedServersTest(unittest.TestCase):
    def test_stun_and_turn_start_in_order_and_answer(self):
        stun_port, turn_port = free_port(), free_port()
        with Server("-S127.0.0.1:%d" % stun_port,
                    "-Talice:s3cret@127.0.0.1:%d" % turn_port) as server:
            server.stdout.wait_for(lambda l: l.startswith("TURN external addr:"), 5)
            lines = server.stdout.lines()
            self.assertIn("STUN Listening at 127.0.0.1:%d" % stun_port, lines)
            self.assertIn("TURN Listening TCP at 127.0.0.1:%d" % turn_port, lines)
            self.assertIn("TURN external addr:127.0.0.1:%d" % turn_port, lines)
            self.assertLess(lines.index("STUN Listening at 127.0.0.1:%d" % stun_port),
                            lines.index("TURN Listening TCP at 127.0.0.1:%d" % turn_port))

            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                udp.settimeout(5)
                udp.bind(("127.0.0.1", 0))
                udp.sendto(message(BINDING_REQUEST), ("127.0.0.1", stun_port))
                kind, attributes = parse(udp.recvfrom(2048)[0])
                self.assertEqual(kind, 0x0101)
                self.assertEqual(xor_address(attributes[ATTR_XOR_MAPPED_ADDRESS]),
                                 udp.getsockname())

            transport = attribute(ATTR_REQUESTED_TRANSPORT, bytes([17, 0, 0, 0]))
            with socket.create_connection(("127.0.0.1", turn_port), timeout=5) as tcp:
                tcp.sendall(message(ALLOCATE_REQUEST, transport))
                kind, attributes = parse(read_frame(tcp))
                self.assertEqual(kind, ALLOCATE_ERROR)
                self.assertEqual(attributes[ATTR_ERROR_CODE][2:4], bytes([4, 1]))
                realm, nonce = attributes[ATTR_REALM], attributes[ATTR_NONCE]

                def allocate(password):
                    key = hashlib.md5(b"alice:" + realm + b":" + password).digest()
                    body = (attribute(ATTR_USERNAME, b"alice") + attribute(ATTR_REALM, realm) +
                            attribute(ATTR_NONCE, nonce) + transport)
                    tcp.sendall(message(ALLOCATE_REQUEST, body, key))
                    return parse(read_frame(tcp))

                kind, _ = allocate(b"wrong")
                self.assertEqual(kind, ALLOCATE_ERROR)
                kind, attributes = allocate(b"s3cret")
                self.assertEqual(kind, ALLOCATE_SUCCESS)
                self.assertEqual(xor_address(attributes[ATTR_XOR_RELAYED_ADDRESS])[0],
                                 "127.0.0.1")

                # The relay is no way into this host: loopback (its own STUN port among them),
                # link-local, unspecified and multicast peers are forbidden (403).
                key = hashlib.md5(b"alice:" + realm + b":s3cret").digest()
                credentials = (attribute(ATTR_USERNAME, b"alice") + attribute(ATTR_REALM, realm) +
                               attribute(ATTR_NONCE, nonce))
                channel = attribute(ATTR_CHANNEL_NUMBER, struct.pack("!HH", 0x4000, 0))
                for ip in ("127.0.0.1", "169.254.0.1", "0.0.0.0", "224.0.0.1"):
                    for kind, extra in ((CREATE_PERMISSION_REQUEST, b""),
                                        (CHANNEL_BIND_REQUEST, channel)):
                        with self.subTest(ip=ip, request=kind):
                            tcp.sendall(message(kind, credentials + xor_peer(ip, stun_port) +
                                                extra, key))
                            answer, attributes = parse(read_frame(tcp))
                            self.assertEqual(answer, kind | 0x0110)
                            self.assertEqual(attributes[ATTR_ERROR_CODE][2:4], bytes([4, 3]))
                tcp.sendall(message(CREATE_PERMISSION_REQUEST,
                                    credentials + xor_peer("198.18.0.2", 9), key))
                self.assertEqual(parse(read_frame(tcp))[0], CREATE_PERMISSION_REQUEST | 0x0100)

            ice = server.request("/api/getIceServers")[1].decode()
            self.assertIn("turn:127.0.0.1:%d?transport=tcp" % turn_port, ice)

    def test_unusable_stun_address_starts_nothing_and_the_server_goes_on(self):
        with Server("-Snot-an-address") as server:
            self.assertFalse(any(l.startswith("STUN Listening at") for l in server.stdout.lines()))
            self.assertEqual(server.request("/api/version")[0].status, 200)


if __name__ == "__main__":
    unittest.main()
