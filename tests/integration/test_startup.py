"""Start-up, shutdown and exit status of the program."""

import os
import socket
import tempfile
import threading
import time
import unittest

from harness import STREAMER_BIN, Server, free_port, run_program


def env_without_port():
    env = dict(os.environ)
    env.pop("PORT", None)
    return env


class StartupTest(unittest.TestCase):
    def test_output_without_options(self):
        # Only "-s-", so that no outside STUN server is named; the address is the default one.
        server = Server(env=env_without_port())
        server.args = ["-s-"]
        server.port = 8000
        with server:
            lines = server.stdout.lines()
        self.assertRegex(lines[0], r"^Version:\d+\.\d+\.\d+/Linux-\S+ civetweb@v\S+ webrtc@\S+ "
                                   r"brisel@\S+$")
        self.assertEqual(lines[1], "nullLogger level:4")
        self.assertEqual(lines[2], "HTTP Listen at 0.0.0.0:8000")
        self.assertEqual(server.returncode, 0)

    def test_port_from_environment(self):
        env = env_without_port()
        port = free_port()
        env["PORT"] = str(port)
        server = Server(env=env)
        server.args = ["-s-"]
        server.port = port
        with server:
            self.assertEqual(server.request("/api/log")[1], b"4")
        self.assertIn("HTTP Listen at 0.0.0.0:%d" % port, server.stdout.lines())

    def test_configuration_printed_before_logger_level(self):
        with Server("-v", "-n", "cam", "-u", "file.mkv") as server:
            text = server.stdout.text()
        self.assertIn('{\n\t"urls" : \n\t{\n\t\t"cam" : \n\t\t{\n\t\t\t"video" : "file.mkv"\n'
                      '\t\t}\n\t}\n}Logger level:3\n', text)

    def test_port_in_use(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen(1)
            port = busy.getsockname()[1]
            server = Server(address="127.0.0.1:%d" % port, wait=False)
            server.start()
            self.assertEqual(server.wait_exit(), 0)
        lines = server.stdout.lines()
        self.assertIn("HTTP Listen at 127.0.0.1:%d" % port, lines)
        failure = [l for l in lines if l.startswith("Cannot Initialize start HTTP server exception:")]
        self.assertEqual(len(failure), 1, lines)
        self.assertLess(lines.index("HTTP Listen at 127.0.0.1:%d" % port), lines.index(failure[0]))
        self.assertEqual(lines[-1], "Exit")

    def test_unreadable_certificate_is_a_start_failure(self):
        server = Server("-c", "/nonexistent/keycert.pem", tls=True, wait=False)
        server.start()
        self.assertEqual(server.wait_exit(), 0)
        lines = server.stdout.lines()
        self.assertTrue(any(l.startswith("Cannot Initialize start HTTP server exception:")
                            for l in lines), lines)
        self.assertEqual(lines[-1], "Exit")

    def test_interrupt(self):
        with Server() as server:
            self.assertEqual(server.request("/api/version")[0].status, 200)
            server.interrupt()
            self.assertEqual(server.wait_exit(), 0)
        lines = server.stdout.lines()
        self.assertIn("SIGINT", lines)
        self.assertEqual(lines[-1], "Exit")
        self.assertLess(lines.index("SIGINT"), lines.index("Exit"))

    def test_second_interrupt_during_teardown(self):
        with Server() as server:
            server.interrupt()
            self.assertIsNotNone(server.stdout.wait_for(lambda l: l == "SIGINT", 5))
            time.sleep(0.3)  # into the HTTP server's stop, which takes up to two seconds
            server.interrupt()
            self.assertEqual(server.wait_exit(), 0)
        lines = server.stdout.lines()
        self.assertEqual(lines[-1], "Exit")

    def test_interrupt_while_requests_run(self):
        # Routes still running or arriving after the manager is gone must not reach it.
        with Server() as server:
            stop = threading.Event()
            failures = []

            def hammer():
                for _ in range(2000):
                    if stop.is_set():
                        return
                    try:
                        response, _ = server.request("/api/hangup?peerid=x")
                        if response.status != 500:
                            failures.append(response.status)
                    except OSError:
                        return  # the server has gone

            threads = [threading.Thread(target=hammer) for _ in range(6)]
            for thread in threads:
                thread.start()
            time.sleep(0.3)
            server.interrupt()
            self.assertEqual(server.wait_exit(), 0)
            stop.set()
            for thread in threads:
                thread.join(10)
        self.assertEqual(failures, [])
        self.assertEqual(server.stdout.lines()[-1], "Exit")

    def test_bad_http_address_is_a_start_failure(self):
        server = Server(address="127.0.0.1:%d:bad" % free_port(), wait=False)
        server.start()
        self.assertEqual(server.wait_exit(), 0)
        self.assertTrue(any(l.startswith("Cannot Initialize start HTTP server exception:")
                            for l in server.stdout.lines()), server.stdout.lines())


class EndsWithoutServingTest(unittest.TestCase):
    def setUp(self):
        if not STREAMER_BIN:
            self.skipTest("STREAMER_BIN is not set")

    def test_help_version_and_unknown_option_end_with_status_zero(self):
        for args, expected in ((["-h"], "  General options"), (["-Z"], "  General options"),
                               (["-H"], "  General options"), (["-V"], "civetweb@")):
            with self.subTest(args=args):
                result = run_program(args)
                self.assertEqual(result.returncode, 0)
                self.assertIn(expected, result.stdout)
                self.assertNotIn("HTTP Listen at", result.stdout)

    def test_unusable_configuration_ends_with_failure_before_start(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = {"notjson.json": "{", "array.json": "[]", "urls.json": '{"urls": 1}',
                     "entry.json": '{"urls": {"cam": []}}'}
            for name, content in cases.items():
                path = os.path.join(tmp, name)
                with open(path, "w") as f:
                    f.write(content)
                with self.subTest(config=name):
                    result = run_program(["-C", path])
                    self.assertNotEqual(result.returncode, 0)
                    self.assertEqual(result.stdout, "")
                    self.assertNotEqual(result.stderr.strip(), "")
        result = run_program(["-q", "[unclosed"])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("filter", result.stderr)


if __name__ == "__main__":
    unittest.main()
