"""Offers and answers the media engine cannot take never end the server: browser descriptions
with sections moved or retyped, bundle groups, mids, directions, rtcp-mux, SSRCs, payload types
and candidates rewritten, posted to "/api/call" and "/api/setAnswer" of a server with the shared
transport and of one with a pipeline per viewer. A table of known shapes checks the refusal of
each (answered as the route answers a failure, with a reason in the log) and the calls that must
still work; a seeded run of random mutations checks that the process lives on and that GLib
reports no critical.

SDP_MUTATION_CASES sets the mutated descriptions per path (default 150); SDP_MUTATION_SEED the
seed.
"""

import os
import random
import time
import unittest
import urllib.parse

from harness import Server
from sdp_shapes import DIRECTIONS, Description, browser_answer, chromium_offer
from test_stress import Client, start_xvfb, wait_until

CASES = int(os.environ.get("SDP_MUTATION_CASES", "150"))
SEED = int(os.environ.get("SDP_MUTATION_SEED", "20261214"))
SCREEN = "url=screen://&options=" + urllib.parse.quote("fps=5&width=320&height=240")
PIPELINE = ("-W", "WebRTC-Engine-SharedTransport/Disabled/")
CRITICAL = "-CRITICAL **"
REFUSED_LOG = "Failed to set remote "

CANDIDATES = [
    "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host",
    "candidate:1 2 udp 2122260223 127.0.0.1 50001 typ host",
    "candidate:1 0 udp 2122260223 127.0.0.1 50000 typ host",
    "candidate:1 256 udp 2122260223 127.0.0.1 50000 typ host",
    "candidate:1 1 udp 4294967296 127.0.0.1 50000 typ host",
    "candidate:1 1 udp 2122260223 127.0.0.1 65536 typ host",
    "candidate:1 1 udp 2122260223 127.0.0.1 0 typ host",
    "candidate:1 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active",
    "candidate:1 1 udp 2122260223 4f0c6b1a-58d3-4c4e-9d2e-3b7a1c9e0f21.local 50000 typ host",
    "candidate:2 1 udp 1686052607 198.18.0.9 50000 typ srflx raddr 0.0.0.0 rport 0",
    "candidate:3 1 udp 41885439 198.18.0.9 3478 typ relay raddr 198.18.0.1 rport 50000",
    "candidate:1 1 udp 2122260223 ::1 50000 typ host",
    "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host generation 0 ufrag other",
]
NUMBERS = ["0", "1", "127", "128", "255", "-1", "4294967295", "4294967296", "65536",
           "18446744073709551616", "99999999999999999999", "x", ""]


def pick_section(rng, desc, kind=None):
    indices = [i for i, s in enumerate(desc.sections) if kind is None or desc.kind(s) == kind]
    return desc.sections[rng.choice(indices)] if indices else None


def replace_lines(section, prefix, new_lines):
    """Removes the lines starting with prefix; inserts new_lines where the first of them was."""
    at = next((i for i, l in enumerate(section) if l.startswith(prefix)), len(section))
    section[:] = [l for l in section if not l.startswith(prefix)]
    section[at:at] = new_lines


def move_section(rng, desc):
    section = desc.sections.pop(rng.randrange(len(desc.sections)))
    desc.sections.insert(rng.randint(0, len(desc.sections)), section)


def data_section_first(rng, desc):
    index = next((i for i, s in enumerate(desc.sections) if desc.kind(s) == "application"), None)
    if index is not None:
        desc.sections.insert(0, desc.sections.pop(index))


def retype_section(rng, desc):
    section = pick_section(rng, desc)
    fields = section[0][2:].split(" ")
    fields[0] = rng.choice(("video", "audio", "application", "text", "message"))
    if rng.random() < 0.5:
        fields[2:] = rng.choice((["UDP/DTLS/SCTP", "webrtc-datachannel"],
                                 ["UDP/TLS/RTP/SAVPF", "96"], ["RTP/AVP", "0"],
                                 ["DTLS/SCTP", "5000"], ["UDP/TLS/RTP/SAVPF"]))
    section[0] = "m=" + " ".join(fields)


def rewrite_bundle(rng, desc):
    mids = [desc.attribute(s, "mid") or "" for s in desc.sections]
    choice = rng.randrange(8)
    if choice == 0:
        desc.set_bundle(None)
    elif choice == 1:
        desc.set_bundle([rng.choice(mids)])
    elif choice == 2:
        desc.set_bundle(list(reversed(mids)))
    elif choice == 3:
        desc.set_bundle(mids + [rng.choice(("9", "x", mids[0]))])
    elif choice == 4:
        desc.set_bundle([])
    elif choice == 5:
        desc.set_bundle(rng.sample(mids, rng.randint(1, len(mids))))
    elif choice == 6:
        desc.session.append("a=group:BUNDLE " + " ".join(rng.sample(mids, len(mids))))
    else:
        desc.session.append("a=group:LS " + " ".join(mids))


def rewrite_mid(rng, desc):
    section = pick_section(rng, desc)
    others = [desc.attribute(s, "mid") for s in desc.sections if s is not section]
    choice = rng.randrange(4)
    if choice == 0:
        replace_lines(section, "a=mid:", [])
    elif choice == 1:
        replace_lines(section, "a=mid:", ["a=mid:" + rng.choice([o for o in others if o] or ["0"])])
    elif choice == 2:
        replace_lines(section, "a=mid:", ["a=mid:" + rng.choice(("7", "video", "x" * 300, "0 1"))])
    else:
        a, b = rng.sample(range(len(desc.sections)), 2) if len(desc.sections) > 1 else (0, 0)
        mid_a = desc.attribute(desc.sections[a], "mid")
        mid_b = desc.attribute(desc.sections[b], "mid")
        replace_lines(desc.sections[a], "a=mid:", ["a=mid:%s" % mid_b] if mid_b else [])
        replace_lines(desc.sections[b], "a=mid:", ["a=mid:%s" % mid_a] if mid_a else [])


def rewrite_direction(rng, desc):
    section = pick_section(rng, desc)
    for direction in DIRECTIONS:
        if ("a=" + direction) in section:
            section.remove("a=" + direction)
    for _ in range(rng.choice((0, 1, 1, 1, 2))):
        section.append("a=" + rng.choice(DIRECTIONS))
    if rng.random() < 0.3:
        # A track named by a direction that does not send, or none named by one that does.
        section.append("a=msid:stream track")


def drop_rtcp_mux(rng, desc):
    targets = desc.sections if rng.random() < 0.5 else [pick_section(rng, desc)]
    for section in targets:
        replace_lines(section, "a=rtcp-mux", [])


def rewrite_ssrcs(rng, desc):
    section = pick_section(rng, desc, rng.choice(("video", "audio", None)))
    if section is None:
        return
    a, b = rng.choice(NUMBERS), rng.choice(NUMBERS + ["1686395131"])
    lines = ["a=ssrc:%s cname:pBw3Jq6kXH2vDc9R" % a, "a=ssrc:%s msid:s t" % a]
    choice = rng.randrange(4)
    if choice == 1:
        lines.insert(0, "a=ssrc-group:FID %s %s" % (a, b))
    elif choice == 2:
        lines.insert(0, "a=ssrc-group:%s %s" % (rng.choice(("FID", "SIM", "FEC-FR")), a))
    elif choice == 3:
        lines.append("a=ssrc:%s" % b)
    replace_lines(section, "a=ssrc", lines)


def rewrite_payload_types(rng, desc):
    section = pick_section(rng, desc, rng.choice(("video", "audio", None)))
    if section is None:
        return
    fields = section[0].split(" ")
    choice = rng.randrange(7)
    number = rng.choice(NUMBERS)
    if choice == 0 and len(fields) > 3:
        fields[rng.randrange(3, len(fields))] = number
    elif choice == 1 and len(fields) > 3:
        fields.append(fields[3])
    elif choice == 2:
        del fields[3:]
    elif choice == 3:
        section.append("a=rtpmap:%s VP8/90000" % number)
    elif choice == 4:
        section.append("a=fmtp:%s apt=%s" % (rng.choice(fields[3:] or ["96"]), number))
    elif choice == 5:
        replace_lines(section, "a=rtpmap:", [])
    else:
        pt = rng.choice(fields[3:] or ["96"])
        replace_lines(section, "a=rtpmap:%s " % pt,
                      ["a=rtpmap:%s %s" % (pt, rng.choice(("rtx/90000", "VP8/0", "H264/90000/2",
                                                            "opus/48000/9", "red/90000")))])
    section[0] = " ".join(fields)


def add_candidate(rng, desc):
    section = pick_section(rng, desc)
    section.append("a=" + rng.choice(CANDIDATES))
    if rng.random() < 0.3:
        section.append("a=end-of-candidates")


def reject_section(rng, desc):
    section = pick_section(rng, desc)
    fields = section[0].split(" ")
    fields[1] = "0"
    section[0] = " ".join(fields)
    if rng.random() < 0.5:
        section.append("a=bundle-only")


def drop_or_copy_section(rng, desc):
    if rng.random() < 0.5 and len(desc.sections) > 1:
        desc.sections.pop(rng.randrange(len(desc.sections)))
    else:
        copy = list(pick_section(rng, desc))
        if rng.random() < 0.5:
            replace_lines(copy, "a=mid:", ["a=mid:%d" % len(desc.sections)])
        desc.sections.insert(rng.randint(0, len(desc.sections)), copy)


def rewrite_transport(rng, desc):
    section = pick_section(rng, desc)
    choice = rng.randrange(5)
    if choice == 0:
        replace_lines(section, "a=ice-", [])
    elif choice == 1:
        replace_lines(section, "a=setup:",
                      ["a=setup:" + rng.choice(("active", "passive", "holdconn", "x"))])
    elif choice == 2:
        replace_lines(section, "a=fingerprint:", ["a=fingerprint:sha-1 AB:CD"])
    elif choice == 3:
        replace_lines(section, "a=sctp-port:", ["a=sctp-port:" + rng.choice(NUMBERS)])
    else:
        section.append("a=max-message-size:" + rng.choice(NUMBERS))


def rewrite_extmap(rng, desc):
    section = pick_section(rng, desc)
    section.append("a=extmap:%s urn:ietf:params:rtp-hdrext:sdes:mid" %
                   rng.choice(("0", "9", "15", "16", "255", "256", "4096", "x")))


def reorder(*kinds):
    def edit(desc):
        desc.sections = [desc.sections[desc.index_of_kind(kind)] for kind in kinds]
    return edit


def bundle(*mids):
    return lambda desc: desc.set_bundle(list(mids) if mids != (None,) else None)


def both(*edits):
    def edit(desc):
        for one in edits:
            one(desc)
    return edit


def in_section(kind, old, new):
    def edit(desc):
        section = desc.sections[desc.index_of_kind(kind)]
        section[:] = [line.replace(old, new) for line in section]
    return edit


def answer_bundle(first_kind):
    """The answer's BUNDLE group starting with the section of that kind."""
    def edit(desc):
        mids = [desc.attribute(s, "mid") for s in desc.sections]
        first = desc.attribute(desc.sections[desc.index_of_kind(first_kind)], "mid")
        desc.set_bundle([first] + [mid for mid in mids if mid != first])
    return edit


def retype(kind, new_kind):
    def edit(desc):
        section = desc.sections[desc.index_of_kind(kind)]
        section[0] = section[0].replace("m=" + kind, "m=" + new_kind, 1)
    return edit


def swap_mids(desc):
    first, second = desc.sections[0], desc.sections[1]
    mid_a, mid_b = desc.attribute(first, "mid"), desc.attribute(second, "mid")
    replace_lines(first, "a=mid:", ["a=mid:" + mid_b])
    replace_lines(second, "a=mid:", ["a=mid:" + mid_a])


def data_first_without_rtcp_mux(desc):
    """A hand-written offer: the data section (mid 1) first, then video (mid 0) without
    rtcp-mux, which the shared transport declines."""
    reorder("application", "video")(desc)
    replace_lines(desc.sections[0], "a=mid:", ["a=mid:1"])
    replace_lines(desc.sections[1], "a=rtcp-mux", [])
    desc.set_bundle(["0", "1"])


# name, "offer" (a browser's offer to "/api/call") or "answer" (a browser's answer to the
# server's own offer, to "/api/setAnswer"), whether the browser sends video, the edit, and
# the reason logged for the refusal (None: the call goes on).
SHAPES = [
    ("browser offer", "offer", False, None, None),
    ("browser offer sending video", "offer", True, None, None),
    ("without BUNDLE, data first", "offer", False,
     both(reorder("application", "video", "audio"), bundle(None)), None),
    ("data first, tagging the bundle", "offer", False,
     both(reorder("application", "video", "audio"), bundle("2", "0", "1")), None),
    ("data between video and audio", "offer", False,
     reorder("video", "application", "audio"), None),
    ("audio first", "offer", False, reorder("audio", "video", "application"), None),
    ("video without rtcp-mux", "offer", False, in_section("video", "a=rtcp-mux", "a=x"), None),
    ("SSRC 2^32-1", "offer", True, in_section("video", "1686395131", "4294967295"), None),
    ("data first", "offer", False, reorder("application", "video", "audio"),
     "section 0 (application, mid 2) comes before the bundle's first section 1 (video, mid 0)"),
    ("data first, video without rtcp-mux", "offer", False, data_first_without_rtcp_mux,
     "section 0 (application, mid 1) comes before the bundle's first section 1 (video, mid 0)"),
    ("SSRC 2^32", "offer", True, in_section("video", "1686395131", "4294967296"),
     "SSRC 4294967296 in section 0 (video, mid 0)"),
    ("SSRC 0", "offer", True, in_section("video", "1686395131", "0"),
     "SSRC 0 in section 0 (video, mid 0)"),
    ("two directions", "offer", False, in_section("audio", "a=recvonly", "a=recvonly\r\na=inactive"),
     "2 directions in section 1 (audio, mid 1)"),
    ("browser answer", "answer", False, None, None),
    ("answer bundling the data section first", "answer", False, answer_bundle("application"),
     "the answer's bundle starts with mid"),
    ("answer with the data section as video", "answer", False, retype("application", "video"),
     "answers a section of kind application"),
    ("answer with the mids swapped", "answer", False, swap_mids, "answers the offer's mid"),
    ("answer sending to a sending offer", "answer", False,
     in_section("video", "a=recvonly", "a=sendonly"), "is sendonly to an offer of sendonly"),
    ("answer with SSRC 2^32", "answer", False,
     in_section("video", "a=recvonly", "a=recvonly\r\na=ssrc:4294967296 cname:x"),
     "SSRC 4294967296 in section 0"),
]


MUTATIONS = [move_section, data_section_first, retype_section, rewrite_bundle, rewrite_mid,
             rewrite_direction, drop_rtcp_mux, rewrite_ssrcs, rewrite_payload_types,
             add_candidate, reject_section, drop_or_copy_section, rewrite_transport,
             rewrite_extmap]


def mutate(rng, desc):
    """1 to 3 mutations; returns their names."""
    names = []
    for _ in range(rng.choice((1, 1, 2, 2, 3))):
        mutation = rng.choice(MUTATIONS)
        mutation(rng, desc)
        names.append(mutation.__name__)
    return names


class ServerWithScreen:
    """A server given a virtual screen to offer, with or without the shared transport."""

    def start_server(self, test, args, env=None):
        xvfb = start_xvfb()
        if xvfb is None:
            test.skipTest("Xvfb is needed")
        proc, display = xvfb
        test.addCleanup(lambda: (proc.kill(), proc.wait()))
        server = Server(*args, env=dict(os.environ, DISPLAY=display, **(env or {})))
        server.start()
        test.addCleanup(server.stop)
        return server, Client(server)


class DescriptionShapesTest(unittest.TestCase, ServerWithScreen):
    """Each shape on a server with the shared transport allowed: the refused ones get the route's
    failure answer and their reason in the log, the others go on; the server lives on."""

    server_args = ("-vv",)

    def test_shapes(self):
        server, client = self.start_server(self, self.server_args)
        for index, (name, kind, sends, edit, reason) in enumerate(SHAPES):
            with self.subTest(name):
                peer = "shape%d" % index
                if kind == "offer":
                    desc = chromium_offer(sends_video=sends)
                    route = "/api/call?peerid=%s&%s" % (peer, SCREEN)
                else:
                    status, offer = client.api("/api/createOffer?peerid=%s&%s" % (peer, SCREEN))
                    self.assertEqual(status, 200)
                    desc = browser_answer(offer["sdp"])
                    route = "/api/setAnswer?peerid=" + peer
                if edit:
                    edit(desc)
                start = len(server.stderr.lines())
                status, answer = client.api(route, {"type": kind, "sdp": desc.text()})
                if kind == "offer":
                    self.assertEqual(status, 200 if reason is None else 500, answer)
                else:
                    self.assertEqual((status, "error" in answer), (200, reason is not None),
                                     answer)
                logged = "Failed to set remote %s sdp: " % kind
                # The refusal is logged before the route answers.
                self.assertTrue(wait_until(lambda: any(
                    logged in line and (reason or "") in line
                    for line in server.stderr.lines()[start:]),
                    10 if reason else 0.5) == (reason is not None),
                    "\n".join(server.stderr.lines()[start:]))
                client.api("/api/hangup?peerid=" + peer)
                self.assertTrue(server.alive(), server.stderr.text()[-3000:])
        self.assertEqual(criticals(server), [])
        self.assertEqual(client.peers(), {})


class PipelinePerViewerShapesTest(DescriptionShapesTest):
    """The same shapes on a server with a pipeline per viewer."""

    server_args = PIPELINE + ("-vv",)


def criticals(server):
    return [line for line in server.stderr.lines() if CRITICAL in line]


class DescriptionMutationTest(unittest.TestCase, ServerWithScreen):
    """Random mutations of browser offers and of browser answers to the server's offers."""

    def run_mutations(self, args):
        # A GLib critical ends the process as an abort does; any not made fatal is counted.
        server, client = self.start_server(self, args, {"G_DEBUG": "fatal-criticals"})
        rng = random.Random(SEED)
        counts = {"offers": 0, "answers": 0, "candidates": 0}
        start = time.monotonic()
        for case in range(CASES):
            peer = "m%d" % case
            self.sent = "case %d" % case
            try:
                self.run_case(rng, client, peer, counts)
            except OSError as e:
                raise AssertionError("%s\n%s" % (self.sent, server.stderr.text()[-3000:])) from e
            self.assertTrue(server.alive(), "%s\n%s" % (self.sent, server.stderr.text()[-3000:]))
            self.assertEqual(criticals(server), [], self.sent)
        refused = sum(REFUSED_LOG in line for line in server.stderr.lines())
        print("\n%d cases (%s) in %.1f s, %d descriptions refused" % (
            CASES, counts, time.monotonic() - start, refused))
        self.assertEqual(client.peers(), {})
        self.assertTrue(server.alive())

    def run_case(self, rng, client, peer, counts):
        """One mutated offer or answer, perhaps a candidate, then the hang-up; self.sent says
        what."""
        if rng.random() < 0.65:
            desc = chromium_offer(sends_video=rng.random() < 0.4)
            names = mutate(rng, desc)
            route = "/api/call?peerid=%s&%s" % (peer, SCREEN if rng.random() < 0.8 else "")
            body = {"type": "offer", "sdp": desc.text()}
            counts["offers"] += 1
        else:
            status, offer = client.api("/api/createOffer?peerid=%s&%s" % (peer, SCREEN))
            self.assertEqual(status, 200)
            desc = browser_answer(offer["sdp"])
            names = mutate(rng, desc)
            route = "/api/setAnswer?peerid=" + peer
            body = {"type": "answer", "sdp": desc.text()}
            counts["answers"] += 1
        self.sent = "%s (%s): %s\n%s" % (peer, ", ".join(names), route, body["sdp"])
        client.api(route, body)
        if rng.random() < 0.3:
            counts["candidates"] += 1
            client.api("/api/addIceCandidate?peerid=" + peer, {
                "sdpMid": rng.choice(("0", "1", "2", "9", "")),
                "sdpMLineIndex": rng.choice((0, 1, 2, 3, 64, -1, 2 ** 31, 2 ** 32)),
                "candidate": rng.choice(CANDIDATES)})
        client.api("/api/hangup?peerid=" + peer)

    def test_shared_transport_server(self):
        self.run_mutations(("-vv",))

    def test_pipeline_per_viewer_server(self):
        self.run_mutations(PIPELINE + ("-vv",))


if __name__ == "__main__":
    unittest.main()
