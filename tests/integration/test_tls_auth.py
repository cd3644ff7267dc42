"""Static files, HTTPS, WSS and digest authentication."""

import json
import os
import ssl
import tempfile
import unittest
import urllib.error
import urllib.request

import websocket

from harness import Server, make_self_signed_pem, make_webroot, write_passwd


class StaticFilesTest(unittest.TestCase):
    def test_static_file_with_and_without_frame_options(self):
        with make_webroot() as root:
            for args, frame_options in (([], "SAMEORIGIN"), (["-X"], None)):
                with self.subTest(args=args), Server("-w", root, *args) as server:
                    response, body = server.request("/index.html")
                    self.assertEqual(response.status, 200)
                    self.assertEqual(body, b"<html>static page</html>\n")
                    self.assertEqual(response.getheader("X-Frame-Options"), frame_options)
                    self.assertEqual(server.request("/../../etc/passwd")[0].status != 200, True)
                    # No directory listing.
                    os.mkdir(os.path.join(root, "sub%d" % len(args)))
                    self.assertNotEqual(server.request("/sub%d/" % len(args))[0].status, 200)


class TlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.webroot = make_webroot()
        pem = make_self_signed_pem(cls.tmp.name)
        cls.server = Server("-c", pem, "-w", cls.webroot.name, tls=True)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.webroot.cleanup()
        cls.tmp.cleanup()

    def test_static_file_and_api_over_https(self):
        response, body = self.server.request("/index.html")
        self.assertEqual((response.status, body), (200, b"<html>static page</html>\n"))
        response, body = self.server.request("/api/log")
        self.assertEqual((response.status, body), (200, b"4"))

    def test_websocket_over_tls(self):
        ws = websocket.create_connection(self.server.ws_url(), timeout=5,
                                         sslopt={"cert_reqs": ssl.CERT_NONE})
        try:
            ws.send('{"request":"/api/help"}')
            self.assertEqual(len(json.loads(ws.recv())), 17)
        finally:
            ws.close()

    def test_plain_http_on_tls_port_is_refused(self):
        plain = Server()
        plain.port = self.server.port
        with self.assertRaises(Exception):
            response, _ = plain.request("/api/version")
            if response.status != 200:
                raise ConnectionError(response.status)


class DigestAuthTest(unittest.TestCase):
    def run_server(self, *args):
        server = Server(*args)
        server.start()
        self.addCleanup(server.stop)
        return server

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.webroot = make_webroot()
        self.addCleanup(self.webroot.cleanup)

    def fetch(self, server, path, user=None, password=None):
        handlers = []
        if user is not None:
            manager = urllib.request.HTTPPasswordMgrWithDefaultRealm()
            manager.add_password(None, "http://127.0.0.1:%d/" % server.port, user, password)
            handlers.append(urllib.request.HTTPDigestAuthHandler(manager))
        opener = urllib.request.build_opener(*handlers)
        try:
            with opener.open("http://127.0.0.1:%d%s" % (server.port, path), timeout=5) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def test_routes_and_files_need_credentials(self):
        passwd = os.path.join(self.tmp.name, "passwd")
        write_passwd(passwd, "alice", "streams.test", "s3cret")
        server = self.run_server("-A", passwd, "-D", "streams.test", "-w", self.webroot.name)
        for path in ("/api/version", "/index.html", "/metrics"):
            with self.subTest(path=path):
                self.assertEqual(self.fetch(server, path)[0], 401)
                self.assertEqual(self.fetch(server, path, "alice", "wrong")[0], 401)
                self.assertEqual(self.fetch(server, path, "alice", "s3cret")[0], 200)
        response, _ = server.request("/api/version")
        self.assertIn('realm="streams.test"', response.getheader("WWW-Authenticate"))

    def test_default_domain_without_d_option(self):
        passwd = os.path.join(self.tmp.name, "passwd")
        write_passwd(passwd, "bob", "mydomain.com", "pw")
        server = self.run_server("-A", passwd)
        response, _ = server.request("/api/log")
        self.assertEqual(response.status, 401)
        self.assertIn('realm="mydomain.com"', response.getheader("WWW-Authenticate"))
        self.assertEqual(self.fetch(server, "/api/log", "bob", "pw"), (200, b"4"))

    def test_domain_without_password_file_needs_no_credentials(self):
        server = self.run_server("-D", "streams.test")
        self.assertEqual(server.request("/api/log")[0].status, 200)


if __name__ == "__main__":
    unittest.main()
