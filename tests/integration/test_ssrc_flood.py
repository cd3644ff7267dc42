"""A hostile viewer that reports under a new sender SSRC in every RTCP packet (30,000 of them,
authenticated): the server keeps none of them beyond a handful, on the shared transport and on
the per-viewer pipeline. And datagrams forged in a viewer's name (raw IPv4 from its address, as
anyone who knows it can send them) on the shared transport: plaintext DTLS alerts while it
connects, SRTCP that fails authentication while it NACKs, and the same after it vanished. The
viewer is engine/tests/transport/ssrc_flood_peer.cc."""

import os
import random
import select
import socket
import struct
import subprocess
import threading
import time
import unittest

from harness import OFFER, Server
from test_stress import Client, process_figures, wait_until

PEER_BIN = os.environ.get("SSRC_FLOOD_PEER")
FLOOD = 30000
GROWTH_BOUND = 5 << 20
# Handled in batches that each wait for the server's answer to a check: well under a minute
# even in a slow build.
FLOOD_TIMEOUT_S = 180


def offer(fingerprint):
    """The browser-like offer with the scripted peer's credentials and certificate."""
    return (OFFER.replace("someufrag", "peer")
            .replace("someicepasswordthatislongenough", "peer-password-24-chars!!")
            .replace(":".join(["AB"] * 32), fingerprint))


class Peer:
    """The scripted viewer, driven line by line."""

    def __init__(self):
        self.proc = subprocess.Popen([PEER_BIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)

    def expect(self, prefix, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else ""
        if not line.startswith(prefix):
            self.proc.kill()
            raise AssertionError("peer said %r instead of %r: %s" %
                                 (line, prefix, self.proc.stderr.read()))
        return line[len(prefix):].strip()

    def write(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# A camera made in memory: the per-viewer pipeline starts DTLS only for a section that carries
# media.
CAMERA = "WebRTC-Engine-FakeVideoDevices/YUYV:320x240@15/"


class ViewerTest(unittest.TestCase):
    """A server with a camera, and a scripted viewer to connect to it."""
    server_args = ("-W", CAMERA)

    def setUp(self):
        if not PEER_BIN:
            self.skipTest("SSRC_FLOOD_PEER is not set")
        self.server = Server(*self.server_args)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.client = Client(self.server)

    def connect(self, peer):
        fingerprint = peer.expect("fingerprint ", 30)
        status, answer = self.client.api("/api/call?peerid=flood&url=videocap://0",
                                         {"type": "offer", "sdp": offer(fingerprint)})
        self.assertEqual(status, 200, answer)
        lines = answer["sdp"].split("\r\n")

        def candidates():
            status, listed = self.client.api("/api/getIceCandidate?peerid=flood")
            return [c["candidate"] for c in listed or []] if status == 200 else []
        # The pipeline trickles its candidates; the shared transport writes them into the answer.
        trickled = wait_until(lambda: any("a=candidate:" in l for l in lines) or candidates(),
                              30)
        if isinstance(trickled, list):
            lines += ["a=" + c for c in trickled]
        for line in lines:
            peer.write(line)
        peer.write(".")
        address = peer.expect("address ", 30)
        ip, port = address.rsplit(":", 1)
        server = next(l for l in lines if " typ host" in l and (" %s " % ip) in l).split()
        return (ip, int(port)), (server[4], int(server[5]))

    def connect_now(self, peer, pause_ms=0):
        peer.write("connect %d" % pause_ms)
        peer.expect("connected", 60)

    @staticmethod
    def steady_rss(pid):
        """Resident bytes once a connection that just started sending settled: two readings half
        a second apart within 256 KB (at most 20 s)."""
        readings = [process_figures(pid)[2]]

        def steady():
            time.sleep(0.5)
            readings.append(process_figures(pid)[2])
            return abs(readings[-1] - readings[-2]) < 256 << 10
        wait_until(steady, 20, step=0)
        return readings[-1]



class SsrcFloodTest(ViewerTest):
    def test_a_flood_of_new_ssrcs_leaves_the_server_as_it_was(self):
        peer = Peer()
        self.addCleanup(peer.close)
        self.connect(peer)
        self.connect_now(peer)
        pid = self.server.proc.pid
        rss_before = self.steady_rss(pid)
        started = time.monotonic()
        peer.write("flood %d" % FLOOD)
        peer.expect("flooded", FLOOD_TIMEOUT_S)
        growth = process_figures(pid)[2] - rss_before
        print("%s: %d new SSRCs in %.1f s, resident memory %+d KB" %
              (type(self).__name__, FLOOD, time.monotonic() - started, growth // 1024))
        self.assertLess(growth, GROWTH_BOUND)
        peer.close()
        self.client.api("/api/hangup?peerid=flood")
        self.assertTrue(self.server.alive())


class SsrcFloodPipelineTest(SsrcFloodTest):
    server_args = ("-W", CAMERA + "WebRTC-Engine-SharedTransport/Disabled/")


def udp_datagram(source, destination, payload):
    """An IPv4 datagram from `source` (ip, port), whatever address the sender has; no UDP
    checksum (0 says none)."""
    ip_header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 0, 0, 0, 64, socket.IPPROTO_UDP, 0,
                            socket.inet_aton(source[0]), socket.inet_aton(destination[0]))
    udp_header = struct.pack("!HHHH", source[1], destination[1], 8 + len(payload), 0)
    return ip_header + udp_header + payload


class Forger:
    """Sends datagrams made by `make()` in the name of `source` at `rate` a second, from a
    thread, until stopped or `limit_s` is over. The kernel fills in the IP checksum, length and
    id of a raw socket's datagrams."""

    def __init__(self, source, destination, make, rate, limit_s=40):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        self.source, self.destination, self.make = source, destination, make
        self.rate, self.limit_s = rate, limit_s
        self.sent = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        start = time.monotonic()
        while not self.stopping.is_set():
            elapsed = time.monotonic() - start
            if elapsed > self.limit_s:
                break
            while self.sent < self.rate * elapsed:
                datagram = udp_datagram(self.source, self.destination, self.make())
                self.sock.sendto(datagram, (self.destination[0], 0))
                self.sent += 1
            self.stopping.wait(0.005)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.sock.close()
        return self.sent


# handshake_failure, as a plaintext (epoch 0) DTLS record: 13 bytes of header, 2 of alert.
PLAINTEXT_ALERT = bytes([21, 254, 253, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 2, 40])
VIEWER_SSRC = 0x00feed01  # the scripted viewer's own reports


def forged_srtcp():
    """A receiver report in the viewer's name, its ciphertext, SRTCP index and tag made up."""
    return (struct.pack("!BBHI", 0x81, 201, 7, VIEWER_SSRC) + os.urandom(24) +
            struct.pack("!I", 0x80000000 | random.getrandbits(31)) + os.urandom(10))


class ForgedDatagramsTest(ViewerTest):
    """Datagrams in a viewer's name spend nothing of its own and end nothing of it."""

    def forge(self, source, destination, make, rate):
        forger = Forger(source, destination, make, rate)
        self.addCleanup(forger.stop)
        return forger

    def test_plaintext_alerts_do_not_end_a_connecting_viewers_handshake(self):
        peer = Peer()
        self.addCleanup(peer.close)
        viewer, server = self.connect(peer)
        forger = self.forge(viewer, server, lambda: PLAINTEXT_ALERT, 300)
        # A pause between the viewer's check and its DTLS lets the alerts in first.
        self.connect_now(peer, pause_ms=300)
        peer.write("media 10")
        peer.expect("media", 30)
        self.assertGreater(forger.stop(), 0)
        self.assertTrue(self.server.alive())

    def test_forged_rtcp_leaves_the_viewers_nacks_answered(self):
        peer = Peer()
        self.addCleanup(peer.close)
        viewer, server = self.connect(peer)
        self.connect_now(peer)
        peer.write("media 10")
        peer.expect("media", 30)
        forger = self.forge(viewer, server, forged_srtcp, 2000)
        peer.write("nacks 5")
        answered, sent = map(int, peer.expect("nacks ", 60).split())
        forged = forger.stop()
        print("%s: %d of %d NACKs answered under %d forged SRTCP packets" %
              (type(self).__name__, answered, sent, forged))
        self.assertGreater(sent, 20)
        # Before the forgeries were kept from the viewer's rate of RTCP, a fifth was answered.
        self.assertGreaterEqual(answered, 0.75 * sent)

    def test_forgeries_do_not_keep_a_vanished_viewer(self):
        peer = Peer()
        self.addCleanup(peer.close)
        viewer, server = self.connect(peer)
        self.connect_now(peer)
        peer.write("media 10")
        peer.expect("media", 30)
        forger = self.forge(viewer, server, forged_srtcp, 500)
        peer.close()
        vanished = time.monotonic()
        # Hung up 10 s after its last authenticated datagram; consent (30 s) ends it otherwise.
        gone = wait_until(lambda: "flood" not in self.client.peers(), 25, step=0.5)
        waited = time.monotonic() - vanished
        forger.stop()
        self.assertTrue(gone, "the vanished viewer was still there after %.0f s" % waited)
        self.assertLess(waited, 20)


if __name__ == "__main__":
    unittest.main()
