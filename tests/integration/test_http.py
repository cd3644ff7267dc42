"""The JSON API over HTTP: reply format, methods, metrics and the routes that need no media."""

import json
import re
import threading
import unittest

from harness import Server

ROUTES = ["/api/addIceCandidate", "/api/call", "/api/createOffer", "/api/getAudioDeviceList",
          "/api/getAudioPlayoutList", "/api/getIceCandidate", "/api/getIceServers",
          "/api/getMediaList", "/api/getPeerConnectionList", "/api/getStreamList",
          "/api/getVideoDeviceList", "/api/hangup", "/api/help", "/api/log", "/api/setAnswer",
          "/api/version", "/api/whep"]


def metrics(server):
    """The metrics text as {name or name{labels}: value}."""
    response, body = server.request("/metrics")
    assert response.status == 200, response.status
    values = {}
    for line in body.decode().splitlines():
        if line and not line.startswith("#"):
            key, value = line.rsplit(" ", 1)
            values[key] = float(value)
    return values, body.decode()


def counter(values, route):
    return values['http_requests{uri="%s"}' % route]


class ReplyFormatTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server("-vv")
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_string_answer_is_bare_text(self):
        response, body = self.server.request("/api/version")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.reason, "OK")
        self.assertEqual(response.getheader("Content-Type"), "text/plain")
        self.assertEqual(response.getheader("Access-Control-Allow-Origin"), "*")
        self.assertEqual(int(response.getheader("Content-Length")), len(body))
        version = self.server.stdout.lines()[0][len("Version:"):]
        self.assertEqual(body.decode(), version)

    def test_object_answer_is_tab_indented_json(self):
        response, body = self.server.request("/api/help")
        self.assertEqual(response.status, 200)
        self.assertEqual(int(response.getheader("Content-Length")), len(body))
        self.assertTrue(body.startswith(b'[\n\t"/api/addIceCandidate",\n'), body)
        self.assertEqual(json.loads(body), ROUTES)

    def test_null_answer_is_internal_server_error(self):
        response, body = self.server.request("/api/hangup?peerid=nobody")
        self.assertEqual(response.status, 500)
        self.assertEqual(response.reason, "Internal Server Error")
        self.assertEqual(response.getheader("Content-Length"), "21")
        self.assertEqual(body, b"Internal Server Error")

    def test_routes_answer_get_post_delete_patch_alike(self):
        for method in ("GET", "POST", "DELETE", "PATCH"):
            with self.subTest(method=method):
                response, body = self.server.request("/api/help", method=method)
                self.assertEqual(response.status, 200)
                self.assertEqual(json.loads(body), ROUTES)

    def test_head_put_options_are_not_handled_by_routes(self):
        for method in ("HEAD", "PUT", "OPTIONS"):
            with self.subTest(method=method):
                response, body = self.server.request("/api/help", method=method)
                self.assertNotEqual(response.status, 200)
                self.assertNotIn(b"/api/addIceCandidate", body)

    def test_unknown_api_path_is_not_found(self):
        self.assertEqual(self.server.request("/api/nothing")[0].status, 404)

    def test_body_that_is_not_json_is_logged_and_answered(self):
        response, _ = self.server.request("/api/call?peerid=x", method="POST",
                                          body=b"v=0\r\nnot json")
        self.assertEqual(response.status, 500)
        self.assertIsNotNone(self.server.stderr.wait_for(
            lambda l: "Received unknown message:v=0" in l, 5), self.server.stderr.text())
        # "/api/setAnswer" answers its failures with an error object.
        response, body = self.server.request("/api/setAnswer?peerid=x", method="POST",
                                             body=b"v=0\r\nnot json")
        self.assertEqual(response.status, 200)
        self.assertEqual(json.loads(body), {"error": "Can't parse received message."})

    def test_request_bodies_cannot_forge_log_lines(self):
        # Line breaks and control characters of a body reach the log escaped, inside its line.
        forged = "(forged.cpp:1): forged line"
        body = ("not json\r\n" + forged + "\x1b[1A").encode()
        for path in ("/api/call?peerid=forge", "/api/whep?url=nothing"):
            with self.subTest(path=path):
                self.server.request(path, method="POST", body=body)
        for logged in ("Received unknown message:not json\\r\\n" + forged + "\\x1b[1A",
                       "offer:not json\\r\\n" + forged + "\\x1b[1A"):
            with self.subTest(logged=logged):
                self.assertIsNotNone(self.server.stderr.wait_for(lambda l: logged in l, 5),
                                     self.server.stderr.text())
        escaped = "not json\\r\\n" + forged
        self.assertEqual([l for l in self.server.stderr.lines() if forged in l and escaped not in l],
                         [])

    def test_malformed_query_is_answered(self):
        for query in ("peerid=%zz", "peerid=%", "=&&=", "peerid", "peerid=a&peerid=b",
                      "peerid=" + "x" * 4000):
            with self.subTest(query=query[:20]):
                response, body = self.server.request("/api/hangup?" + query)
                self.assertEqual(response.status, 500)
                self.assertEqual(body, b"Internal Server Error")
        self.assertTrue(self.server.alive())


class LogRouteTest(unittest.TestCase):
    def test_reads_and_sets_threshold(self):
        with Server() as server:
            # A text that is not a whole number from 0 to 4 changes nothing.
            steps = [("/api/log", b"4"), ("/api/log?level=2", b"2"), ("/api/log", b"2"),
                     ("/api/log?level=x", b"2"), ("/api/log?level=%2B3", b"3"),
                     ("/api/log?level=", b"3"), ("/api/log?level=1&level=2", b"1"),
                     ("/api/log?LEVEL=2", b"2"), ("/api/log?level=+1x", b"2"),
                     ("/api/log?level=-5", b"2"), ("/api/log?level=5", b"2"),
                     ("/api/log?level=0", b"0")]
            for path, expected in steps:
                with self.subTest(path=path):
                    response, body = server.request(path)
                    self.assertEqual(response.status, 200)
                    self.assertEqual(body, expected)


class MetricsTest(unittest.TestCase):
    def test_counts_requests_per_route(self):
        with Server() as server:
            values, text = metrics(server)
            self.assertNotIn("# HELP", text)
            self.assertIn("# TYPE http_requests counter", text)
            for route in ROUTES:
                self.assertEqual(counter(values, route), 0, route)

            server.request("/api/version")
            server.request("/api/version", method="POST")
            server.request("/api/hangup?peerid=x")
            server.request("/api/version", method="HEAD")
            server.request("/ws")
            values, _ = metrics(server)
            self.assertEqual(counter(values, "/api/version"), 2)
            self.assertEqual(counter(values, "/api/hangup"), 1)
            self.assertEqual(counter(values, "/api/help"), 0)
            self.assertEqual(sum(v for k, v in values.items() if k.startswith("http_requests")),
                             3)

    def test_concurrent_requests(self):
        with Server("-N", "8") as server:
            errors = []

            def worker():
                for _ in range(25):
                    response, body = server.request("/api/help")
                    if response.status != 200 or json.loads(body) != ROUTES:
                        errors.append(response.status)

            threads = [threading.Thread(target=worker) for _ in range(8)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(30)
            self.assertEqual(errors, [])
            values, _ = metrics(server)
            self.assertEqual(counter(values, "/api/help"), 200)

    def test_process_gauges_carry_values(self):
        with Server() as server:
            values, text = metrics(server)
            for name in ("process_open_fds", "process_threads_total",
                         "process_virtual_memory_bytes", "process_resident_memory_bytes",
                         "process_cpu_seconds_total"):
                self.assertIn("# TYPE %s gauge" % name, text)
                self.assertIn(name, values)
            self.assertGreater(values["process_open_fds"], 2)
            self.assertGreater(values["process_threads_total"], 1)
            self.assertGreater(values["process_resident_memory_bytes"], 0)
            self.assertEqual(server.request("/metrics", method="POST")[0].status != 200, True)
            self.assertRegex(text, re.compile(r"^process_open_fds \d+", re.M))


if __name__ == "__main__":
    unittest.main()
