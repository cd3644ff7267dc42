"""Local devices through the API: the audio device lists over a PulseAudio daemon of the test's
own (and the fake module without one), cameras in memory (the "WebRTC-Engine-FakeVideoDevices"
field trial), the media list with configured streams, the publish filter and the null codec, and
camera URLs that name no device."""

import json
import os
import re
import tempfile
import time
import unittest

from harness import OFFER, OFFER_TRANSPORT, Server
from pulse_daemon import PulseDaemon

# The browser-like offer with an audio section to receive as well.
AUDIO_SECTION = "\r\n".join([
    "m=audio 9 UDP/TLS/RTP/SAVPF 111",
    "c=IN IP4 0.0.0.0",
    "a=rtcp:9 IN IP4 0.0.0.0",
] + OFFER_TRANSPORT + [
    "a=mid:2",
    "a=recvonly",
    "a=rtcp-mux",
    "a=rtpmap:111 opus/48000/2",
    "",
])
OFFER_AV = OFFER.replace("a=group:BUNDLE 0 1", "a=group:BUNDLE 0 1 2") + AUDIO_SECTION

FAKE_CAMERAS = "WebRTC-Engine-FakeVideoDevices/YUYV:640x480@30,NV12:320x240@30/"
NO_PULSE = "unix:/nonexistent/pulse/native"


def env_without_display(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "PULSE_SERVER")}
    env["PULSE_SERVER"] = NO_PULSE
    env.update(extra)
    return env


def get_json(server, path):
    response, body = server.request(path)
    return response.status, json.loads(body) if response.status == 200 else None


def sends(sdp, kind):
    """Whether the answer has a section of that kind that the server sends on."""
    for section in re.split(r"\r?\nm=", sdp)[1:]:
        if section.startswith(kind + " ") and re.search(r"^a=(sendonly|sendrecv)\s*$", section,
                                                        re.M):
            return True
    return False


def call(server, peerid, **query):
    parts = "&".join("%s=%s" % (k, v) for k, v in query.items())
    response, body = server.request("/api/call?peerid=%s&%s" % (peerid, parts), method="POST",
                                    body=json.dumps({"type": "offer", "sdp": OFFER_AV}))
    return response.status, json.loads(body) if response.status == 200 else None


def hang_up(server, peerid):
    server.request("/api/hangup?peerid=" + peerid)


def wait_for_log(server, text, timeout=20):
    return server.stderr.wait_for(lambda line: text in line, timeout) or \
        server.stdout.wait_for(lambda line: text in line, 0.01)


def write_config(directory):
    path = os.path.join(directory, "config.json")
    with open(path, "w") as out:
        json.dump({"urls": {
            "cam": {"video": "videocap://0", "options": "width=320&height=240"},
            "both": {"video": "rtsp://127.0.0.1:1/v", "audio": "rtsp://127.0.0.1:1/a"},
            "mic": {"audio": "audiocap://1"},
        }}, out)
    return path


class AudioDeviceListTest(unittest.TestCase):
    def test_without_daemon_the_fake_module_gives_empty_lists(self):
        with Server("-vv", env=env_without_display()) as server:
            self.assertTrue(wait_for_log(server, "audio init fails -> disable audio capture"))
            for route in ("/api/getAudioDeviceList", "/api/getAudioPlayoutList"):
                self.assertEqual(get_json(server, route), (200, []), route)
            # The fake module names any index but has no device: no audio source.
            status, answer = call(server, "p1", audiourl="audiocap://0")
            self.assertEqual(status, 200)
            self.assertFalse(sends(answer["sdp"], "audio"))
            self.assertTrue(wait_for_log(server, "idx_audioDevice:0/0"))

    def test_with_daemon_lists_default_then_sources_without_monitors(self):
        with PulseDaemon() as pulse, Server("-vvv", env=pulse.env()) as server:
            self.assertEqual(get_json(server, "/api/getAudioDeviceList"),
                             (200, ["audiocap://0", "audiocap://1"]))
            self.assertEqual(get_json(server, "/api/getAudioPlayoutList"),
                             (200, ["audioplay://0", "audioplay://1"]))
            for line in ("audio device name:default: TestTone id:",
                         "audio device name:TestTone id:", "audio device name:TestSink id:"):
                self.assertTrue(wait_for_log(server, line), line)
            # Audio devices are not in the media list.
            self.assertEqual(get_json(server, "/api/getMediaList"), (200, []))

            # The device records for the call; bad indices give no source and the call goes on.
            for url, sent, logged in (("audiocap://1", True, "idx_audioDevice:1/2"),
                                      ("audiocap://x", True, "idx_audioDevice:0/2"),
                                      ("audiocap://7", False, "idx_audioDevice:-1/2"),
                                      ("audiocap://-1", False, "audiourl:audiocap://-1 idx_")):
                with self.subTest(url=url):
                    status, answer = call(server, "a", audiourl=url)
                    self.assertEqual(status, 200)
                    self.assertEqual(sends(answer["sdp"], "audio"), sent)
                    self.assertTrue(wait_for_log(server, logged), logged)
                    hang_up(server, "a")
            self.assertTrue(server.alive())

    def test_daemon_that_goes_away_empties_the_lists(self):
        with PulseDaemon() as pulse, Server("-vvv", env=pulse.env()) as server:
            self.assertEqual(len(get_json(server, "/api/getAudioDeviceList")[1]), 2)
            status, answer = call(server, "a", audiourl="audiocap://1")
            self.assertTrue(sends(answer["sdp"], "audio"))
            pulse.stop()
            deadline = time.monotonic() + 20
            while get_json(server, "/api/getAudioDeviceList")[1] and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(get_json(server, "/api/getAudioDeviceList"), (200, []))
            hang_up(server, "a")
            self.assertTrue(server.alive())


class CameraTest(unittest.TestCase):
    def test_lists_and_media_list_with_configured_streams(self):
        with tempfile.TemporaryDirectory() as tmp:
            config = write_config(tmp)
            with Server("-C", config, "-W", FAKE_CAMERAS, env=env_without_display()) as server:
                self.assertEqual(get_json(server, "/api/getVideoDeviceList"),
                                 (200, ["videocap://0"]))
                self.assertEqual(get_json(server, "/api/getMediaList"), (200, [
                    {"video": "videocap://0"},
                    {"video": "both", "audio": "both"},
                    {"video": "cam", "options": "width=320&height=240"},
                    {"audio": "mic"},
                ]))
            # The null codec hides the devices, not the configured streams.
            with Server("-C", config, "-W", FAKE_CAMERAS, "-o",
                        env=env_without_display()) as server:
                self.assertEqual(get_json(server, "/api/getVideoDeviceList"), (200, []))
                self.assertEqual([e.get("video", e.get("audio"))
                                  for e in get_json(server, "/api/getMediaList")[1]],
                                 ["both", "cam", "mic"])

    def test_publish_filter_hides_and_refuses_devices(self):
        with tempfile.TemporaryDirectory() as tmp:
            config = write_config(tmp)
            with PulseDaemon() as pulse, Server(
                    "-vvv", "-C", config, "-W", FAKE_CAMERAS, "-q", "rtsp://",
                    env=dict(pulse.env(), PULSE_SERVER=pulse.address)) as server:
                for route in ("/api/getVideoDeviceList", "/api/getAudioDeviceList",
                              "/api/getAudioPlayoutList"):
                    self.assertEqual(get_json(server, route), (200, []), route)
                self.assertEqual([e.get("video", e.get("audio"))
                                  for e in get_json(server, "/api/getMediaList")[1]],
                                 ["both", "cam", "mic"])
                status, answer = call(server, "q", url="videocap://0", audiourl="audiocap://1")
                self.assertEqual(status, 200)
                self.assertFalse(sends(answer["sdp"], "video"))
                self.assertFalse(sends(answer["sdp"], "audio"))
                self.assertNotIn("capturing", server.stderr.text())

    def test_capture_at_the_requested_size_released_after_hang_up(self):
        with Server("-vvv", "-W", FAKE_CAMERAS, env=env_without_display()) as server:
            status, answer = call(server, "c", url="videocap://0",
                                  options="width%3D320%26height%3D240")
            self.assertEqual(status, 200)
            self.assertTrue(sends(answer["sdp"], "video"))
            self.assertTrue(wait_for_log(server, "(Fake camera 0) capturing 320x240"))
            hang_up(server, "c")
            self.assertTrue(wait_for_log(server, "/dev/video0 released"))
            # Without options, the first capability.
            status, answer = call(server, "d", url="videocap://0")
            self.assertTrue(wait_for_log(server, "capturing 640x480"))
            hang_up(server, "d")

    def test_urls_and_options_that_name_no_camera(self):
        cases = [
            ("videocap://5", "", "device not found:videocap://5", False),
            ("videocap://99999999999", "", "device not found:videocap://99999999999", False),
            ("nocamera", "", "device not found:nocamera", False),
            ("videocap://abc", "", "capturing 640x480", True),
            ("videocap://0", "width%3Dabc", "Cannot create capturer for videocap://0", False),
            ("videocap://0", "fps%3D99999999999", "Cannot create capturer for videocap://0",
             False),
        ]
        with Server("-vvv", "-W", FAKE_CAMERAS, env=env_without_display()) as server:
            for index, (url, options, logged, sent) in enumerate(cases):
                with self.subTest(url=url, options=options):
                    peer = "bad%d" % index
                    query = {"url": url}
                    if options:
                        query["options"] = options
                    status, answer = call(server, peer, **query)
                    self.assertEqual(status, 200)
                    self.assertEqual(sends(answer["sdp"], "video"), sent)
                    self.assertTrue(wait_for_log(server, logged), logged)
                    hang_up(server, peer)
            self.assertTrue(wait_for_log(server, "Failed to create VcmCapturer(w = 0, h = 0, fps = 0)"))
            self.assertTrue(server.alive())


if __name__ == "__main__":
    unittest.main()
