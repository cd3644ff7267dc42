"""Viewers that abuse their data channels, against the whole server on the shared transport:
one opens and closes 20,000 channels in a loop, one sends 100 MB as fast as SCTP lets it. The viewer
is the engine's scripted hostile peer (HOSTILE_SCTP_PEER), in a process of its own."""

import os
import re
import subprocess
import unittest

from harness import Server
from test_whep import OFFER

HOSTILE_SCTP_PEER = os.environ.get("HOSTILE_SCTP_PEER")
# The scripted peer's ICE credentials.
PEER_UFRAG = "peer"
PEER_PWD = "peer-password-24-chars!!"
MiB = 1024 * 1024


def attribute(sdp, name):
    match = re.search(r"a=%s:([^\r\n]*)" % name, sdp)
    return match.group(1) if match else None


def resident_bytes(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


class HostileViewerTest(unittest.TestCase):
    def setUp(self):
        if not HOSTILE_SCTP_PEER:
            raise unittest.SkipTest("HOSTILE_SCTP_PEER is not set")
        self.server = None
        self.peer = None

    def start_server(self, *args):
        self.server = Server(*args)
        self.server.start()

    def tearDown(self):
        if self.peer and self.peer.poll() is None:
            self.peer.kill()
            self.peer.wait()
        if self.server:
            self.server.stop()

    def call(self, peerid, offer):
        response, body = self.server.request("/api/whep?peerid=%s&url=window://none" % peerid,
                                             "POST", offer, {"Content-Type": "application/sdp"})
        self.assertEqual(response.status, 201, body)
        answer = body.decode()
        self.assertIn("a=ice-lite", answer)  # the shared transport answered
        return answer

    def start_peer(self, mode, count):
        """Connects the hostile peer; returns the server's pid."""
        # The shared transport's address and certificate, from a first call.
        first = self.call("probe", OFFER)
        self.server.request("/api/whep?peerid=probe", "DELETE")
        candidate = re.search(r"a=candidate:\S+ 1 udp \d+ (\S+) (\d+) typ host", first)
        self.assertIsNotNone(candidate, first)
        fingerprint = attribute(first, "fingerprint").split(" ")[1]
        self.peer = subprocess.Popen(
            [HOSTILE_SCTP_PEER, candidate.group(1), candidate.group(2), fingerprint, mode,
             str(count)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.peer.stdout.readline()
        self.assertTrue(line.startswith("fingerprint "), line)
        offer = re.sub(r"a=ice-ufrag:[^\r]*", "a=ice-ufrag:" + PEER_UFRAG, OFFER)
        offer = re.sub(r"a=ice-pwd:[^\r]*", "a=ice-pwd:" + PEER_PWD, offer)
        offer = re.sub(r"a=fingerprint:[^\r]*", "a=fingerprint:sha-256 " + line.split()[1], offer)
        answer = self.call("hostile", offer)
        self.peer.stdin.write("%s %s\n" % (attribute(answer, "ice-ufrag"),
                                           attribute(answer, "ice-pwd")))
        self.peer.stdin.flush()
        return self.server.proc.pid

    def run_peer(self, pid):
        """Reads the peer's progress to its end; returns the most resident memory seen."""
        most = resident_bytes(pid)
        for line in self.peer.stdout:
            most = max(most, resident_bytes(pid))
            if line.strip() == "done":
                break
        else:
            self.fail("the hostile peer stopped: %s" % self.peer.wait())
        return most

    def end_peer(self):
        self.peer.stdin.write("bye\n")
        self.peer.stdin.flush()
        self.assertEqual(self.peer.wait(timeout=30), 0)

    def test_channels_opened_and_closed_in_a_loop_leave_memory_flat(self):
        self.start_server()
        pid = self.start_peer("cycles", 20000)
        line = self.peer.stdout.readline()  # after the first 500 cycles
        self.assertTrue(line.startswith("progress"), line)
        start = resident_bytes(pid)
        most = self.run_peer(pid)
        self.end_peer()
        self.assertLess(most - start, 2 * MiB)

    def test_a_flood_of_large_messages_leaves_memory_within_bounds(self):
        # Errors logged, as a server that is watched runs.
        self.start_server("-v")
        pid = self.start_peer("flood", 100 * MiB)
        start = resident_bytes(pid)
        most = self.run_peer(pid)
        self.end_peer()
        self.assertLess(most - start, 10 * MiB)
        # Logged at verbose level only: nothing of the messages in the log.
        logged = sum(len(line) for line in self.server.stderr.lines() if "OnMessage" in line)
        self.assertEqual(logged, 0, "bytes of messages in the log")


if __name__ == "__main__":
    unittest.main()
