"""Browser descriptions as the calling routes receive them, split into sections so that tests can
reorder, retype and rewrite them, and the answer a browser writes to the server's offer."""

FINGERPRINT = "sha-256 " + ":".join(["5E", "91", "0A", "3C"] * 8)


def _transport(mid, ufrag="Yq3n"):
    return ["c=IN IP4 0.0.0.0", "a=rtcp:9 IN IP4 0.0.0.0", "a=ice-ufrag:" + ufrag,
            "a=ice-pwd:d5K0rjbnXQp6N2Eeq1Yh7t4S", "a=ice-options:trickle",
            "a=fingerprint:" + FINGERPRINT, "a=setup:actpass", "a=mid:" + mid]


def _video(mid, direction, ssrcs=()):
    lines = ["m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 102 103"] + _transport(mid) + [
        "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
        "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid", "a=" + direction]
    if ssrcs:
        lines.append("a=msid:camera-stream camera-track")
    lines += ["a=rtcp-mux", "a=rtcp-rsize",
              "a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 goog-remb", "a=rtcp-fb:96 transport-cc",
              "a=rtcp-fb:96 ccm fir", "a=rtcp-fb:96 nack", "a=rtcp-fb:96 nack pli",
              "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96",
              "a=rtpmap:98 VP9/90000", "a=rtcp-fb:98 nack", "a=rtcp-fb:98 nack pli",
              "a=fmtp:98 profile-id=0", "a=rtpmap:99 rtx/90000", "a=fmtp:99 apt=98",
              "a=rtpmap:102 H264/90000", "a=rtcp-fb:102 nack", "a=rtcp-fb:102 nack pli",
              "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
              "a=rtpmap:103 rtx/90000", "a=fmtp:103 apt=102"]
    if ssrcs:
        lines.append("a=ssrc-group:FID %d %d" % ssrcs)
        for ssrc in ssrcs:
            lines += ["a=ssrc:%d cname:pBw3Jq6kXH2vDc9R" % ssrc,
                      "a=ssrc:%d msid:camera-stream camera-track" % ssrc]
    return lines


def _audio(mid, direction):
    return ["m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 110"] + _transport(mid) + [
        "a=extmap:14 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
        "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid", "a=" + direction, "a=rtcp-mux",
        "a=rtcp-rsize", "a=rtpmap:111 opus/48000/2", "a=rtcp-fb:111 transport-cc",
        "a=fmtp:111 minptime=10;useinbandfec=1", "a=rtpmap:63 red/48000/2", "a=fmtp:63 111/111",
        "a=rtpmap:9 G722/8000", "a=rtpmap:0 PCMU/8000", "a=rtpmap:8 PCMA/8000",
        "a=rtpmap:110 telephone-event/48000"]


def _data(mid):
    lines = ["m=application 9 UDP/DTLS/SCTP webrtc-datachannel"] + _transport(mid)
    lines.remove("a=rtcp:9 IN IP4 0.0.0.0")
    return lines + ["a=sctp-port:5000", "a=max-message-size:262144"]


def chromium_offer(sends_video=False):
    """The viewer page's offer in Chromium: video and audio (recvonly, or a camera sent in the
    video section), then its data channel."""
    video = _video("0", "sendrecv", (1686395131, 3011370364)) if sends_video else \
        _video("0", "recvonly")
    session = ["v=0", "o=- 7425939317236719093 2 IN IP4 127.0.0.1", "s=-", "t=0 0",
               "a=group:BUNDLE 0 1 2", "a=extmap-allow-mixed", "a=msid-semantic: WMS"]
    return Description(session, [video, _audio("1", "recvonly"), _data("2")])


class Description:
    """Session lines and sections (each a list of lines, its m-line first)."""

    def __init__(self, session, sections):
        self.session = list(session)
        self.sections = [list(section) for section in sections]

    @classmethod
    def parse(cls, text):
        session, sections = [], []
        for line in text.replace("\r\n", "\n").split("\n"):
            if not line:
                continue
            if line.startswith("m="):
                sections.append([line])
            elif sections:
                sections[-1].append(line)
            else:
                session.append(line)
        return cls(session, sections)

    def copy(self):
        return Description(self.session, self.sections)

    def text(self):
        lines = self.session + [line for section in self.sections for line in section]
        return "\r\n".join(lines) + "\r\n"

    @staticmethod
    def kind(section):
        return section[0][2:].split(" ")[0]

    @staticmethod
    def attribute(section, name):
        for line in section:
            if line.startswith("a=%s:" % name):
                return line[len(name) + 3:]
        return None

    def index_of_kind(self, kind):
        return next(i for i, s in enumerate(self.sections) if self.kind(s) == kind)

    def set_bundle(self, mids):
        """Replaces the BUNDLE group (None: no group)."""
        self.session = [l for l in self.session if not l.startswith("a=group:BUNDLE")]
        if mids is not None:
            self.session.insert(4, "a=group:BUNDLE " + " ".join(mids))

    def bundle(self):
        for line in self.session:
            if line.startswith("a=group:BUNDLE"):
                return line[len("a=group:BUNDLE"):].split()
        return None


DIRECTIONS = ("sendrecv", "sendonly", "recvonly", "inactive")
ANSWERED = {"sendrecv": "sendrecv", "sendonly": "recvonly", "recvonly": "sendonly",
            "inactive": "inactive"}


def browser_answer(offer_text):
    """What a browser answers to the server's offer: each section kept in place with its mid,
    the first format, the answering direction, its own ICE credentials and an active DTLS role."""
    offer = Description.parse(offer_text)
    sections = []
    for section in offer.sections:
        kind = Description.kind(section)
        fields = section[0].split(" ")
        mid = Description.attribute(section, "mid")
        if fields[1] == "0" and "a=bundle-only" not in section:
            sections.append([section[0], "c=IN IP4 0.0.0.0"] +
                            (["a=mid:" + mid] if mid is not None else []))
            continue
        transport = [l for l in _transport(mid or "", "AnsW") if l != "a=setup:actpass"]
        transport.insert(-1, "a=setup:active")
        if kind == "application":
            sections.append([" ".join(fields[:1] + ["9"] + fields[2:])] + [l for l in transport if not l.startswith("a=rtcp:")] +
                            ["a=sctp-port:5000", "a=max-message-size:262144"])
            continue
        pt = fields[3]
        rtpmap = next((l for l in section if l.startswith("a=rtpmap:%s " % pt)), None)
        direction = next((l[2:] for l in section if l[2:] in DIRECTIONS), "sendrecv")
        lines = [" ".join(fields[:1] + ["9"] + fields[2:3] + [pt])] + transport + ["a=" + ANSWERED[direction],
                                                             "a=rtcp-mux"]
        if rtpmap:
            lines.append(rtpmap)
        lines += [l for l in section if l.startswith("a=fmtp:%s " % pt)]
        sections.append(lines)
    session = ["v=0", "o=- 1840194721530862147 2 IN IP4 127.0.0.1", "s=-", "t=0 0"]
    answer = Description(session, sections)
    if offer.bundle() is not None:
        answer.set_bundle(offer.bundle())
    answer.session.append("a=msid-semantic: WMS")
    return answer
