"""Starts the real server program for a test and always ends it again.

The program is named by the STREAMER_BIN environment variable. Tests run inside a private network
namespace (tests/netns/run-in-netns.sh), so every address used here is 127.0.0.1.
"""

import hashlib
import http.client
import os
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

STREAMER_BIN = os.environ.get("STREAMER_BIN", "")
START_TIMEOUT = 10.0
STOP_TIMEOUT = 10.0

# The ICE and DTLS lines of every media section of the browser-like offer below.
OFFER_TRANSPORT = [
    "a=ice-ufrag:someufrag",
    "a=ice-pwd:someicepasswordthatislongenough",
    "a=ice-options:trickle",
    "a=fingerprint:sha-256 " + ":".join(["AB"] * 32),
    "a=setup:actpass",
]

# A browser-like offer: one video section to receive and a data channel; a candidate line for it.
OFFER = "\r\n".join([
    "v=0",
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE 0 1",
    "a=msid-semantic: WMS",
    "m=video 9 UDP/TLS/RTP/SAVPF 96",
    "c=IN IP4 0.0.0.0",
    "a=rtcp:9 IN IP4 0.0.0.0",
] + OFFER_TRANSPORT + [
    "a=mid:0",
    "a=recvonly",
    "a=rtcp-mux",
    "a=rtpmap:96 VP8/90000",
    "a=rtcp-fb:96 nack",
    "a=rtcp-fb:96 nack pli",
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
    "c=IN IP4 0.0.0.0",
] + OFFER_TRANSPORT + [
    "a=mid:1",
    "a=sctp-port:5000",
    "",
])

CANDIDATE = "a=candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class _LineCollector:
    """Reads a pipe on a thread of its own and keeps its lines, so the child never blocks."""

    def __init__(self, pipe):
        self._lines = []
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        for raw in iter(pipe.readline, b""):
            with self._cond:
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        pipe.close()

    def lines(self):
        with self._cond:
            return list(self._lines)

    def text(self):
        return "\n".join(self.lines())

    def wait_for(self, predicate, timeout):
        """Waits until a line satisfies predicate; returns that line or None."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self._lines:
                    if predicate(line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._cond.wait(remaining)

    def join(self, timeout):
        self._thread.join(timeout)


def run_program(args, timeout=STOP_TIMEOUT, env=None):
    """Runs the program to its end (help, version, bad options) and returns the completed process."""
    return subprocess.run([STREAMER_BIN] + list(args), capture_output=True, timeout=timeout,
                          env=env, text=True, errors="replace")


class Server:
    """One server process on 127.0.0.1 and a free port, with "-s-" so that no STUN server is named.

    Use as a context manager or call stop(); the process is always ended, by SIGINT first and
    SIGKILL if it does not exit in time.
    """

    def __init__(self, *args, tls=False, address=None, wait=True, env=None, open_files=None):
        self.port = free_port()
        self.tls = tls
        self.address = address or "127.0.0.1:%d%s" % (self.port, "s" if tls else "")
        self.args = ["-s-", "-H", self.address] + list(args)
        self.wait = wait
        self.env = env
        self.open_files = open_files  # soft and hard limit of open files for the server
        self.proc = None
        self.returncode = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        if not STREAMER_BIN:
            raise unittest.SkipTest("STREAMER_BIN is not set")
        self.proc = subprocess.Popen([STREAMER_BIN] + self.args, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.env, preexec_fn=self._apply_limits)
        self.stdout = _LineCollector(self.proc.stdout)
        self.stderr = _LineCollector(self.proc.stderr)
        if not self.wait:
            return
        if self.stdout.wait_for(lambda l: l.startswith("HTTP Listen at "), START_TIMEOUT) is None:
            self.stop()
            raise AssertionError("server did not start:\n" + self.stdout.text() + "\n" +
                                 self.stderr.text())
        # The line comes before the server binds and registers its routes; the interrupt
        # handler is installed once all of that is done, so wait for the handler.
        deadline = time.monotonic() + START_TIMEOUT
        while not self.handles_interrupt():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError("server did not get ready:\n" + self.stdout.text() +
                                     "\n" + self.stderr.text())
            time.sleep(0.01)

    def _apply_limits(self):
        if self.open_files is not None:
            import resource
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.open_files, self.open_files))

    def handles_interrupt(self):
        """True once the process catches SIGINT (its mask of caught signals in /proc)."""
        try:
            with open("/proc/%d/status" % self.proc.pid) as f:
                for line in f:
                    if line.startswith("SigCgt:"):
                        return int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)) != 0
        except OSError:
            pass
        return False

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def wait_exit(self, timeout=STOP_TIMEOUT):
        self.returncode = self.proc.wait(timeout)
        self.stdout.join(timeout)
        self.stderr.join(timeout)
        return self.returncode

    def stop(self):
        if self.proc is None:
            return self.returncode
        if self.proc.poll() is None:
            self.interrupt()
            try:
                self.proc.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        return self.wait_exit()

    def alive(self):
        return self.proc.poll() is None

    # HTTP client side.

    # Above the server's own 5 s waits for descriptions, so that a slow answer is not taken for
    # a lost one on a loaded machine.
    def connection(self, timeout=30):
        if self.tls:
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout,
                                               context=context)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, path, method="GET", body=None, headers=None):
        """Sends one request on a new connection; returns (response, body bytes)."""
        conn = self.connection()
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            data = response.read()
            return response, data
        finally:
            conn.close()

    def ws_url(self, path="/ws"):
        return "%s://127.0.0.1:%d%s" % ("wss" if self.tls else "ws", self.port, path)


def make_self_signed_pem(directory):
    """A PEM file with a fresh key and a self-signed certificate for localhost."""
    pem = os.path.join(directory, "keycert.pem")
    key = os.path.join(directory, "key.pem")
    cert = os.path.join(directory, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=localhost"],
                   check=True, capture_output=True, timeout=30)
    with open(pem, "w") as out:
        for part in (key, cert):
            with open(part) as f:
                out.write(f.read())
    return pem


def write_passwd(path, user, domain, password):
    """One line of a digest password file: user:domain:md5(user:domain:password)."""
    digest = hashlib.md5(("%s:%s:%s" % (user, domain, password)).encode()).hexdigest()
    with open(path, "w") as f:
        f.write("%s:%s:%s\n" % (user, domain, digest))


def make_webroot():
    """A temporary web root with one page; the caller removes it (TemporaryDirectory)."""
    root = tempfile.TemporaryDirectory()
    with open(os.path.join(root.name, "index.html"), "w") as f:
        f.write("<html>static page</html>\n")
    return root
