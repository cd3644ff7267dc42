"""The calling routes refused: "/api/call", "/api/createOffer", "/api/setAnswer" and
"/api/addIceCandidate" given what they cannot use. Each case checks the answer, the log lines at
their severities, and which peers are left in "/api/getPeerConnectionList"."""

import json
import unittest

from harness import CANDIDATE, OFFER, Server

WARNING, ERROR = 2, 3  # log thresholds of "/api/log"
SERVER_ERROR = b"Internal Server Error"
# Refusal texts of these routes; a case must log each of them exactly as often as it expects.
REFUSALS = ["Received unknown message:", "Can't parse received message.",
            "Can't parse received message:", "Can't parse received session description message.",
            "Failed to initialize PeerConnection", "Failed to create answer",
            "Failed to create offer", "Cannot create capturer", "Can't add stream",
            "remote_description is NULL", "From peerid:", "OnFailure", "Can't get remote description.",
            "Can't parse received candidate message.", "Failed to apply the received candidate"]

CANDIDATE_LINE = CANDIDATE[len("a="):]
# The offer refused by the connection: its video section has no ICE credentials.
OFFER_WITHOUT_ICE = "".join(line + "\r\n" for line in OFFER.split("\r\n")[:-1]
                            if not line.startswith("a=ice-"))


def fill(text, ids):
    """The text with {peer} and {fixture} replaced by this run's peer ids."""
    for name, value in ids.items():
        text = text.replace("{%s}" % name, value)
    return text


def description(kind):
    """An answer check: a description of that type."""
    return lambda body: json.loads(body)["type"] == kind


# name, peer made first (None, "answered" by "/api/call" or "offering" by "/api/createOffer"),
# path (with {peer}), body, status, answer (bytes, JSON value or check), logs [(text, level)],
# whether the request's own peer stays until hung up.
CASES = [
    ("call: body not JSON", None, "/api/call?peerid={peer}", b"not json", 500, SERVER_ERROR,
     [("Received unknown message:not json", WARNING), ("Can't parse received message.", WARNING)],
     False),
    ("call: JSON that is not an offer", None, "/api/call?peerid={peer}", {"type": "offer"}, 500,
     SERVER_ERROR, [("Can't parse received message.", WARNING)], False),
    ("call: JSON that is not an object", None, "/api/call?peerid={peer}", [OFFER], 500,
     SERVER_ERROR, [("Can't parse received message.", WARNING)], False),
    # Only the presence of "type" matters: the SDP is read as an offer whatever the type says.
    ("call: offer typed as an answer", None, "/api/call?peerid={peer}&url=nosuch",
     {"type": "answer", "sdp": OFFER}, 200, description("answer"),
     [("Cannot create capturer video:nosuch", ERROR), ("Cannot create capturer audio:nosuch", ERROR),
      ("Can't add stream", WARNING)], True),
    ("call: SDP that does not parse", None, "/api/call?peerid={peer}",
     {"type": "offer", "sdp": "v=0 garbage"}, 500, SERVER_ERROR,
     [("Can't parse received session description message.", WARNING),
      ("Failed to create answer - no SDP", ERROR)], False),
    ("call: offer refused by the connection", None, "/api/call?peerid={peer}",
     {"type": "offer", "sdp": OFFER_WITHOUT_ICE}, 500, SERVER_ERROR,
     [("Cannot create capturer video:", ERROR), ("Cannot create capturer audio:", ERROR),
      ("Can't add stream", WARNING), ("OnFailure Failed to set remote offer sdp", ERROR),
      ("OnFailure PeerConnection cannot create an answer", ERROR),
      # Once where the answer is missed, once more by the call.
      ("Failed to create answer - no SDP", ERROR), ("Failed to create answer - no SDP", ERROR)],
     False),
    ("call: unknown stream", None, "/api/call?peerid={peer}&url=nosuch",
     {"type": "offer", "sdp": OFFER}, 200, description("answer"),
     [("Cannot create capturer video:nosuch", ERROR), ("Cannot create capturer audio:nosuch", ERROR),
      ("Can't add stream", WARNING)], True),
    ("createOffer: unknown stream", None, "/api/createOffer?peerid={peer}&url=nosuch", None, 200,
     description("offer"),
     [("Cannot create capturer video:nosuch", ERROR), ("Cannot create capturer audio:nosuch", ERROR),
      ("Can't add stream", WARNING)], True),
    ("setAnswer: body not JSON", None, "/api/setAnswer?peerid={peer}", b"not json", 200,
     {"error": "Can't parse received message."},
     [("Received unknown message:not json", WARNING), ("Can't parse received message.", WARNING)],
     False),
    ("setAnswer: JSON that is not an answer", None, "/api/setAnswer?peerid={peer}",
     {"type": "answer"}, 200, {"error": "Can't parse received message."},
     [("Can't parse received message.", WARNING)], False),
    ("setAnswer: SDP that does not parse", None, "/api/setAnswer?peerid={peer}",
     {"type": "answer", "sdp": "garbage"}, 200,
     {"error": "Can't parse received session description message."},
     [("Can't parse received session description message.", WARNING)], False),
    ("setAnswer: unknown description type", None, "/api/setAnswer?peerid={peer}",
     {"type": "bogus", "sdp": OFFER}, 200,
     {"error": "Can't parse received session description message."},
     [("Can't parse received session description message.", WARNING)], False),
    ("setAnswer: unknown peer id", None, "/api/setAnswer?peerid={peer}",
     {"type": "answer", "sdp": OFFER}, 500, SERVER_ERROR,
     [("From peerid:{peer} received session description :answer", ERROR)], False),
    ("setAnswer: answer refused by the connection", "offering", "/api/setAnswer?peerid={fixture}",
     {"type": "answer", "sdp": OFFER}, 200, {"error": "Can't get remote description."},
     [("From peerid:{fixture} received session description :answer", ERROR),
      ("OnFailure", ERROR)], False),
    ("addIceCandidate: body not JSON", None, "/api/addIceCandidate?peerid={peer}", b"not json",
     500, SERVER_ERROR, [("Received unknown message:not json", WARNING),
                         ('Can\'t parse received message:"not json"', WARNING)], False),
    ("addIceCandidate: no candidate line", None, "/api/addIceCandidate?peerid={peer}",
     {"sdpMid": "0", "sdpMLineIndex": 0}, 500, SERVER_ERROR,
     [("Can't parse received message:{", WARNING)], False),
    ("addIceCandidate: candidate line that does not parse", None,
     "/api/addIceCandidate?peerid={peer}",
     {"sdpMid": "0", "sdpMLineIndex": 0, "candidate": "garbage"}, 500, SERVER_ERROR,
     [("Can't parse received candidate message.", WARNING)], False),
    ("addIceCandidate: unknown peer id", None, "/api/addIceCandidate?peerid={peer}",
     {"sdpMid": "0", "sdpMLineIndex": 0, "candidate": CANDIDATE_LINE}, 500, SERVER_ERROR, [],
     False),
    ("addIceCandidate: unknown mid", "answered", "/api/addIceCandidate?peerid={fixture}",
     {"sdpMid": "9", "sdpMLineIndex": 9, "candidate": CANDIDATE_LINE}, 500, SERVER_ERROR,
     [("Failed to apply the received candidate", WARNING)], False),
    # The contrast to the case above: a known mid, its index given as a numeric text.
    ("addIceCandidate: known mid", "answered", "/api/addIceCandidate?peerid={fixture}",
     {"sdpMid": "0", "sdpMLineIndex": "0", "candidate": CANDIDATE_LINE}, 200, True, [], False),
]


class CallRefusalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.server.start()
        cls.marks = 0

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def post(self, path, body=None):
        if body is not None and not isinstance(body, bytes):
            body = json.dumps(body).encode()
        return self.server.request(path, method="POST", body=body)

    def peers(self):
        _, body = self.server.request("/api/getPeerConnectionList")
        return sorted(next(iter(entry)) for entry in json.loads(body))

    def make_fixture(self, kind, peer):
        if kind == "answered":
            response, _ = self.post("/api/call?peerid=%s&url=nosuch" % peer,
                                    {"type": "offer", "sdp": OFFER})
        else:
            response, _ = self.post("/api/createOffer?peerid=%s&url=nosuch" % peer)
        self.assertEqual(response.status, 200, kind)

    def mark(self):
        """Logs a line at error severity and waits for it: every line before it is read then.
        Returns its index among the lines."""
        CallRefusalTest.marks += 1
        mark = "From peerid:mark%d received" % self.marks
        self.post("/api/setAnswer?peerid=mark%d" % self.marks, {"type": "answer", "sdp": OFFER})
        self.assertIsNotNone(self.server.stderr.wait_for(lambda l: mark in l, 10))
        return next(i for i, l in enumerate(self.server.stderr.lines()) if mark in l)

    def logged_by(self, request):
        """The result of request() and the log lines written while it ran."""
        start = self.mark() + 1
        result = request()
        end = self.mark()
        return result, self.server.stderr.lines()[start:end]

    def check_answer(self, expected, body):
        if callable(expected):
            self.assertTrue(expected(body), body)
        elif isinstance(expected, bytes):
            self.assertEqual(body, expected)
        else:
            self.assertEqual(json.loads(body), expected)

    def check_logs(self, lines, expected, level):
        text = "\n".join(lines)
        shown = [log for log, severity in expected if severity >= level]
        for log in shown:
            self.assertIn(log, text)
        for refusal in REFUSALS:
            self.assertEqual(sum(line.count(refusal) for line in lines),
                             sum(log.count(refusal) for log in shown), (refusal, text))

    def run_case(self, case, ids, level):
        _, fixture_kind, path, body, status, answer, logs, stays = case
        self.assertEqual(self.server.request("/api/log?level=%d" % level)[1], str(level).encode())
        if fixture_kind:
            self.make_fixture(fixture_kind, ids["fixture"])
        (response, data), lines = self.logged_by(lambda: self.post(fill(path, ids), body))
        self.assertEqual(response.status, status, data)
        self.check_answer(answer, data)
        self.check_logs(lines, [(fill(log, ids), severity) for log, severity in logs], level)
        left = ([ids["fixture"]] if fixture_kind else []) + ([ids["peer"]] if stays else [])
        self.assertEqual(self.peers(), sorted(left))
        for peer in left:
            self.assertEqual(self.server.request("/api/hangup?peerid=" + peer)[1], b"true")
        self.assertEqual(self.peers(), [])

    def test_each_refusal_is_answered_logged_and_leaves_no_peer(self):
        # Each case twice: at the error threshold its warnings must not show.
        for index, case in enumerate(CASES):
            for level in (ERROR, WARNING):
                with self.subTest(case[0], level=level):
                    try:
                        self.run_case(case, {"peer": "p%d-%d" % (index, level),
                                             "fixture": "f%d-%d" % (index, level)}, level)
                    finally:  # a failed case leaves no peer to the next one
                        for peer in self.peers():
                            self.server.request("/api/hangup?peerid=" + peer)
        self.assertTrue(self.server.alive())


if __name__ == "__main__":
    unittest.main()
