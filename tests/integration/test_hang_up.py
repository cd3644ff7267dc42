"""A hang-up frees everything of its call, on the real server: each flow ("/api/call",
"/api/whep", "/api/createOffer" then "/api/setAnswer"), offers with and without rtcp-mux and
bundle, with candidates by address or by name (as browsers hide theirs behind mDNS names), in
the offer or trickled, each direction, hung up while ICE is new, checking or connected; with the
shared transport allowed and with a pipeline per viewer. The server's threads and descriptors
come back after rounds of every kind of call.

HANG_UP_ROUNDS sets the rounds counted (default 3).
"""

import os
import re
import socket
import unittest

from test_stress import SCREEN, StressBase, wait_until

ROUNDS = int(os.environ.get("HANG_UP_ROUNDS", "3"))
# GLib's thread pools end idle threads a while after the load; a few may stay. A thread kept
# by any one kind of call shows above this after the rounds.
THREAD_SLACK = 2
NAME = "4f0c6b1a-58d3-4c4e-9d2e-3b7a1c9e0f21.local"
FINGERPRINT = ":".join(["AB"] * 32)


class SilentSocket:
    """A UDP socket that never answers: checks sent to it keep ICE in "checking"."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def candidate(self, component, by_name=False):
        return "candidate:1 %d udp 2122260223 %s %d typ host generation 0" % (
            component, NAME if by_name else "127.0.0.1", self.port)

    def close(self):
        self.sock.close()


# (rtcp-mux, bundle, candidates: None / "offer" / "trickled", by name, the viewer's direction)
OFFERS = [
    (True, True, None, False, "recvonly"),
    (False, True, None, False, "recvonly"),
    (True, False, None, False, "recvonly"),
    (True, True, "offer", False, "recvonly"),
    (False, False, "offer", False, "recvonly"),
    (True, True, "trickled", False, "recvonly"),
    (True, True, "offer", True, "recvonly"),
    (False, True, "offer", True, "recvonly"),
    (True, False, "trickled", True, "recvonly"),
    (True, True, "offer", False, "sendrecv"),
    (False, True, "trickled", True, "sendrecv"),
    (True, True, None, False, "sendonly"),
    (True, True, "offer", True, "sendonly"),
]


def offer_text(shape, silent):
    """A browser's offer of a video section and a data channel, shaped as `shape` says."""
    rtcp_mux, bundle, candidates, by_name, direction = shape
    lines = ["v=0", "o=- 4611731400430051336 2 IN IP4 127.0.0.1", "s=-", "t=0 0"]
    if bundle:
        lines.append("a=group:BUNDLE 0 1")
    lines.append("a=msid-semantic: WMS")

    def transport(mid):
        section = ["c=IN IP4 0.0.0.0", "a=ice-ufrag:someufrag" + mid,
                   "a=ice-pwd:someicepasswordthatislongenough", "a=ice-options:trickle",
                   "a=fingerprint:sha-256 " + FINGERPRINT, "a=setup:actpass", "a=mid:" + mid]
        if candidates == "offer":
            section.append("a=" + silent.candidate(1, by_name))
            if not rtcp_mux:
                section.append("a=" + silent.candidate(2, by_name))
        return section

    lines += ["m=video 9 UDP/TLS/RTP/SAVPF 96"] + transport("0")
    lines += ["a=rtcp:9 IN IP4 0.0.0.0", "a=" + direction]
    if direction != "recvonly":
        lines += ["a=msid:viewer camera", "a=ssrc:1234 cname:viewer"]
    if rtcp_mux:
        lines.append("a=rtcp-mux")
    lines += ["a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack", "a=rtcp-fb:96 nack pli"]
    lines += ["m=application 9 UDP/DTLS/SCTP webrtc-datachannel"] + transport("1")
    lines += ["a=sctp-port:5000", ""]
    return "\r\n".join(lines)


class HangUpTest(StressBase):
    """Receive-only viewers on the shared transport, the others on pipelines of their own."""

    pipeline_only = False

    def setUp(self):
        super().setUp()
        self.silent = SilentSocket()
        self.addCleanup(self.silent.close)
        self.serial = 0

    def peer_id(self, kind):
        self.serial += 1
        return "%s-%d" % (kind, self.serial)

    def trickle(self, peer, shape):
        rtcp_mux, _, candidates, by_name, _ = shape
        if candidates != "trickled":
            return
        for index in (0, 1):
            for component in (1,) if rtcp_mux or index == 1 else (1, 2):
                status, _ = self.client.api("/api/addIceCandidate?peerid=" + peer, {
                    "sdpMid": "", "sdpMLineIndex": index,
                    "candidate": self.silent.candidate(component, by_name)})
                self.assertEqual(status, 200)

    def await_checking(self, peer, shape):
        """On a pipeline, ICE checks the candidates given by address."""
        _, _, candidates, by_name, _ = shape
        if self.pipeline_only and candidates and not by_name:
            self.assertTrue(wait_until(
                lambda: self.client.peers().get(peer, {}).get("ice_state") == "checking", 10),
                "%s: %s" % (peer, shape))

    def hang_up(self, *peers):
        for peer in peers:
            status, _ = self.client.api("/api/hangup?peerid=" + peer)
            self.assertEqual(status, 200, peer)

    def call(self, shape):
        peer = self.peer_id("call")
        status, _ = self.client.api("/api/call?peerid=%s&%s" % (peer, SCREEN),
                                    {"type": "offer", "sdp": offer_text(shape, self.silent)})
        self.assertEqual(status, 200, shape)
        self.trickle(peer, shape)
        self.await_checking(peer, shape)
        self.hang_up(peer)

    def whep(self, shape):
        peer = self.peer_id("whep")
        response, _ = self.client.request("/api/whep?peerid=%s&%s" % (peer, SCREEN), "POST",
                                          offer_text(shape, self.silent),
                                          {"Content-Type": "application/sdp"})
        self.assertEqual(response.status, 201, shape)
        self.trickle(peer, shape)
        self.await_checking(peer, shape)
        response, _ = self.client.request(response.getheader("Location"), "DELETE")
        self.assertEqual(response.status, 200)

    def offer_and_answer(self, rtcp_mux, candidates, by_name):
        """The server's offer, answered by the server itself under another peer id (a valid
        answer), the answer edited on its way; the offering peer gets no candidate of the
        answering one."""
        offerer, answerer = self.peer_id("offer"), self.peer_id("answer")
        status, offer = self.client.api("/api/createOffer?peerid=%s&%s" % (offerer, SCREEN))
        self.assertEqual(status, 200)
        status, answer = self.client.api("/api/call?peerid=" + answerer, offer)
        self.assertEqual(status, 200)
        sdp = answer["sdp"]
        if not rtcp_mux:
            sdp = sdp.replace("a=rtcp-mux\r\n", "")
        if candidates == "offer":
            sdp = re.sub(r"(a=mid:[^\r]*\r\n)", r"\1a=%s\r\n" % self.silent.candidate(
                1, by_name), sdp, count=1)
        status, _ = self.client.api("/api/setAnswer?peerid=" + offerer,
                                    {"type": "answer", "sdp": sdp})
        self.assertEqual(status, 200)
        shape = (rtcp_mux, True, candidates, by_name, "recvonly")
        self.trickle(offerer, shape)
        self.await_checking(offerer, shape)
        self.hang_up(offerer)
        # The answering end may have connected: it then hears the goodbye and the server may
        # hang it up first.
        status, _ = self.client.api("/api/hangup?peerid=" + answerer)
        self.assertIn(status, (200, 500))
        self.assertNotIn(answerer, self.client.peers())

    def every_call(self):
        for shape in OFFERS:
            self.call(shape)
        for shape in OFFERS[:3] + OFFERS[6:8]:
            self.whep(shape)
        for rtcp_mux, candidates, by_name in ((True, None, False), (False, "offer", False),
                                              (True, "trickled", True), (False, "offer", True)):
            self.offer_and_answer(rtcp_mux, candidates, by_name)
        for use_whep in (False, True):
            offerer, answerer = self.peer_id("pair"), self.peer_id("pair")
            connected, location = self.connect_pair(offerer, answerer, use_whep=use_whep,
                                                    timeout=30)
            self.assertTrue(connected, self.client.peers())
            # Either end may go first: the other sees the goodbye and hangs up by itself.
            if location:
                self.client.request(location, "DELETE")
            for peer in (offerer, answerer):
                self.client.api("/api/hangup?peerid=" + peer)

    def test_every_call_gives_back_its_threads_and_descriptors(self):
        client = self.client
        self.warm_up()
        self.every_call()
        self.assertTrue(wait_until(lambda: not client.peers() and client.streams() == [], 30))
        baseline = self.steady_figures(30)
        for _ in range(ROUNDS):
            self.every_call()
        self.assertTrue(wait_until(lambda: not client.peers() and client.streams() == [], 30),
                        client.peers())

        def back():
            threads, fds, _ = self.figures()
            return threads <= baseline[0] + THREAD_SLACK and fds <= baseline[1]
        wait_until(back, 60, step=0.5)
        threads, fds, _ = self.figures()
        print("\nthreads %d->%d, fds %d->%d" % (baseline[0], threads, baseline[1], fds))
        self.assertLessEqual(threads, baseline[0] + THREAD_SLACK, "threads")
        self.assertLessEqual(fds, baseline[1], "descriptors")
        self.assert_clean_exit()


class PipelinePerViewerHangUpTest(HangUpTest):
    """Every viewer on a pipeline of its own."""

    server_args = ("-W", "WebRTC-Engine-SharedTransport/Disabled/")
    pipeline_only = True


if __name__ == "__main__":
    unittest.main()
