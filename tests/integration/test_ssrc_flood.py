"""A hostile viewer that reports under a new sender SSRC in every RTCP packet (30,000 of them,
authenticated): the server keeps none of them beyond a handful, on the shared transport and on
the per-viewer pipeline. The viewer is engine/tests/transport/ssrc_flood_peer.cc."""

import os
import select
import subprocess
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


class SsrcFloodTest(unittest.TestCase):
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

    def test_a_flood_of_new_ssrcs_leaves_the_server_as_it_was(self):
        peer = Peer()
        self.addCleanup(peer.close)
        self.connect(peer)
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


if __name__ == "__main__":
    unittest.main()
