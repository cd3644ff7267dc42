"""Many clients at once against the real server: it must stay up, keep answering and give back
what it took.

The server shows a virtual screen (Xvfb). Connected viewers need no browser: the server's own
offer ("/api/createOffer") is answered by the server itself under a second peer id ("/api/call"
or "/api/whep"), the candidates are exchanged through the API and the two connections meet over
the namespace's addresses.

STRESS_SECONDS sets how long the load lasts (default 20). STRESS_RSS_GROWTH_MB bounds the growth
of the resident memory over the run (default 150; 0 skips the check, as sanitizer builds do).
STRESS_ROUTE_BOUND_S bounds the answer time of the routes that do not negotiate (default 1),
STRESS_EXIT_BOUND_S the time from an interrupt under load to the end of the process (default 5).
"""

import json
import os
import random
import subprocess
import threading
import time
import unittest
import urllib.parse

import harness
from harness import OFFER, Server

DURATION = float(os.environ.get("STRESS_SECONDS", "20"))
# Sanitizer builds start slowly when several run at once.
harness.START_TIMEOUT = 60
RSS_GROWTH_MB = float(os.environ.get("STRESS_RSS_GROWTH_MB", "150"))
SCREEN = "url=screen://&options=" + urllib.parse.quote("fps=5&width=320&height=240")
# A browser's offer: its host candidate hidden behind an mDNS name that the server cannot resolve.
# Without it every offer here carried no candidate, or candidates by address, and a pipeline that
# kept the ICE agent of each such call went unseen.
BROWSER_OFFER = OFFER.replace("a=mid:0\r\n", "a=mid:0\r\na=candidate:1 1 udp 2122260223 "
                              "4f0c6b1a-58d3-4c4e-9d2e-3b7a1c9e0f21.local 50000 typ host\r\n")
# The same without rtcp-mux: the shared transport leaves it to a pipeline.
PIPELINE_OFFER = BROWSER_OFFER.replace("a=rtcp-mux\r\n", "")
# An offer that parses but that no connection accepts (no ICE credentials).
REFUSED_OFFER = "\r\n".join(line for line in OFFER.split("\r\n")
                            if not line.startswith(("a=ice-ufrag", "a=ice-pwd")))
# Routes that never negotiate must answer within this, whatever the load (sanitizer builds run
# several times slower and are given more).
ROUTE_BOUND_S = float(os.environ.get("STRESS_ROUTE_BOUND_S", "1"))
# An interrupt under load ends the process within this (every open peer is closed first).
EXIT_BOUND_S = float(os.environ.get("STRESS_EXIT_BOUND_S", "5"))
# How long a peer that never connects may stay (the server's bound is 30 s).
NEVER_CONNECTED_BOUND_S = 30.0
# GLib's thread pools grow with demand and shrink after a while: one connection's worth of
# threads may stay; descriptors must all come back.
THREAD_SLACK = 8


def start_xvfb():
    """An Xvfb on a display number of its own choosing; (process, display) or None."""
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "640x480x24", "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError:
        os.close(read_end)
        os.close(write_end)
        return None
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = pipe.readline().strip()
    if not display:
        proc.kill()
        proc.wait()
        return None
    return proc, ":" + display


def thread_names(pid):
    """How many threads of each name a process has."""
    names = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as comm:
                name = comm.read().strip()
        except OSError:
            continue
        names[name] = names.get(name, 0) + 1
    return names


def process_figures(pid):
    """(threads, open descriptors, resident bytes) of a process."""
    threads = rss = 0
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1]) * 1024
    return threads, len(os.listdir("/proc/%d/fd" % pid)), rss


class Client:
    """Requests to the server with generous time-outs (negotiations wait up to 11 s)."""

    def __init__(self, server):
        self.server = server
        self.slowest = {}
        self.lock = threading.Lock()

    def request(self, path, method="GET", body=None, headers=None, timeout=60):
        conn = self.server.connection(timeout=timeout)
        start = time.monotonic()
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            data = response.read()
        finally:
            conn.close()
        route = path.split("?")[0]
        with self.lock:
            self.slowest[route] = max(self.slowest.get(route, 0), time.monotonic() - start)
        return response, data

    def api(self, path, body=None):
        """(status, decoded JSON or None)."""
        response, data = self.request(path, "POST" if body is not None else "GET",
                                      json.dumps(body) if body is not None else None)
        try:
            return response.status, json.loads(data) if data else None
        except ValueError:
            return response.status, None

    def peers(self):
        status, answer = self.api("/api/getPeerConnectionList")
        return {} if status != 200 else {k: v for entry in answer for k, v in entry.items()}

    def streams(self):
        status, answer = self.api("/api/getStreamList")
        return answer if status == 200 else None


def wait_until(predicate, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class StressBase(unittest.TestCase):
    server_args = ()
    open_files = None

    def setUp(self):
        xvfb = start_xvfb()
        if xvfb is None:
            self.skipTest("Xvfb is needed")
        self.xvfb, display = xvfb
        self.addCleanup(self.stop_xvfb)
        self.server = Server(*self.server_args, env=dict(os.environ, DISPLAY=display),
                             open_files=self.open_files)
        self.server.start()
        self.addCleanup(self.report_unclean_end)
        self.addCleanup(self.server.stop)
        self.client = Client(self.server)
        self.failures = []
        self.failures_lock = threading.Lock()

    def report_unclean_end(self):
        """A server that crashed or ended with an error leaves the end of its log in the output."""
        if self.server.returncode not in (0, None):
            print("\nserver ended with %s; the end of its log:\n%s" % (
                self.server.returncode, "\n".join(self.server.stderr.lines()[-40:])))

    def stop_xvfb(self):
        self.xvfb.kill()
        self.xvfb.wait()

    def fail_later(self, text):
        with self.failures_lock:
            self.failures.append(text)

    def figures(self):
        return process_figures(self.server.proc.pid)

    def settled_figures(self, baseline, timeout):
        """Waits until threads and descriptors are back near the baseline; returns the last."""
        def back():
            threads, fds, _ = self.figures()
            return threads <= baseline[0] + THREAD_SLACK and fds <= baseline[1]
        wait_until(back, timeout, step=0.5)
        return self.figures()

    def warm_up(self):
        """One connection made and ended, so that lazily started threads count in the baseline;
        returns the figures after it. The first negotiations of a process may outlast the
        server's 5 s bound under sanitizers on a busy machine: a few tries are allowed."""
        client = self.client
        for attempt in range(5):
            connected, _ = self.connect_pair("warm-a", "warm-b", timeout=60)
            if connected:
                break
            for peer in ("warm-a", "warm-b"):
                client.api("/api/hangup?peerid=" + peer)
        self.assertTrue(connected, "a first pair connects: %s" % client.peers())
        # A browser's offer too: the path that answers it may make process-wide resources of
        # its own on first use (the shared transport's socket loop), which count in the baseline.
        status, _ = client.api("/api/call?peerid=warm-c&%s" % SCREEN,
                               {"type": "offer", "sdp": OFFER})
        self.assertEqual(status, 200)
        for peer in ("warm-a", "warm-b", "warm-c"):
            client.api("/api/hangup?peerid=" + peer)
        self.assertTrue(wait_until(lambda: not client.peers() and client.streams() == [], 30))
        return self.steady_figures(30)

    def steady_figures(self, timeout):
        """The figures once the thread count has not changed for two seconds (pipelines of
        closed connections end their threads after the close)."""
        deadline = time.monotonic() + timeout
        last = self.figures()
        steady_since = time.monotonic()
        while time.monotonic() < deadline and time.monotonic() - steady_since < 2:
            time.sleep(0.25)
            now = self.figures()
            if now[:2] != last[:2]:
                last, steady_since = now, time.monotonic()
        return last

    def assert_clean_exit(self):
        self.server.stop()
        self.assert_no_sanitizer_report()
        self.assertEqual(self.server.returncode, 0, "\n".join(self.server.stderr.lines()[-30:]))

    def assert_no_sanitizer_report(self):
        text = self.server.stderr.text()
        for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                       "WARNING: ThreadSanitizer"):
            if marker in text:
                self.fail(text[text.index(marker) - 200:][:6000])

    def connect_pair(self, offerer, answerer, use_whep=False, timeout=10):
        """The server's offer answered by itself; True once both ends are connected. Returns
        also the WHEP location path when WHEP was used."""
        client = self.client
        status, offer = client.api("/api/createOffer?peerid=%s&%s" % (offerer, SCREEN))
        if status != 200 or not offer:
            return False, None
        location = None
        if use_whep:
            response, data = client.request("/api/whep?peerid=%s" % answerer, "POST",
                                            offer["sdp"], {"Content-Type": "application/sdp"})
            if response.status != 201:
                return False, None
            location = response.getheader("Location")
            answer = {"type": "answer", "sdp": data.decode()}
        else:
            status, answer = client.api("/api/call?peerid=%s" % answerer, offer)
            if status != 200 or not answer:
                return False, None
        status, _ = client.api("/api/setAnswer?peerid=%s" % offerer, answer)
        if status != 200:
            return False, location
        for source, target in ((offerer, answerer), (answerer, offerer)):
            status, candidates = client.api("/api/getIceCandidate?peerid=" + source)
            for candidate in candidates or []:
                client.api("/api/addIceCandidate?peerid=" + target, candidate)

        def connected():
            peers = client.peers()
            return all(peers.get(p, {}).get("ice_state") in ("connected", "completed")
                       for p in (offerer, answerer))
        return bool(wait_until(connected, timeout, step=0.2)), location


class LoadTest(StressBase):
    """Parallel calls, hang-ups, WHEP DELETEs, re-offers under one id, evictions with "-m",
    refused offers and peers left unconnected, then an interrupt under load."""

    server_args = ("-m", "10")

    def test_server_survives_load_and_gives_back_what_it_took(self):
        client = self.client
        baseline = self.warm_up()

        counts = {"connected": 0, "calls": 0, "refused": 0, "reoffers": 0}
        counts_lock = threading.Lock()
        stop = threading.Event()

        def count(name):
            with counts_lock:
                counts[name] += 1

        def pairs(worker):
            for n in range(1000000):
                if stop.is_set():
                    return
                a, b = "p%d-%d-a" % (worker, n), "p%d-%d-b" % (worker, n)
                ok, location = self.connect_pair(a, b, use_whep=n % 2 == 1)
                if ok:
                    count("connected")
                # Ended every way a client ends: hang-up, WHEP DELETE, or left to the server
                # (the offerer's end notices that its peer has gone).
                if location:
                    response, _ = client.request(location, "DELETE")
                    if response.status not in (200, 501):  # 501: evicted meanwhile
                        self.fail_later("DELETE answered %d" % response.status)
                else:
                    client.api("/api/hangup?peerid=" + b)
                if n % 3 != 2:
                    client.api("/api/hangup?peerid=" + a)

        def churn(worker):
            for n in range(1000000):
                if stop.is_set():
                    return
                peer = "c%d-%d" % (worker, n)
                status, _ = client.api("/api/call?peerid=%s&%s" % (peer, SCREEN),
                                       {"type": "offer", "sdp": BROWSER_OFFER})
                count("calls")
                if status == 200 and n % 2 == 0:
                    client.api("/api/hangup?peerid=" + peer)
                # Left alone otherwise: evicted by later calls, or hung up unconnected.
                time.sleep(0.2)

        def reoffers(worker):
            for n in range(1000000):
                if stop.is_set():
                    return
                peer = "same-%d" % worker
                threads = [threading.Thread(target=client.api, args=(
                    "/api/call?peerid=%s&%s" % (peer, SCREEN), {"type": "offer", "sdp": OFFER}))
                           for _ in range(3)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                count("reoffers")

        def refused(worker):
            for n in range(1000000):
                if stop.is_set():
                    return
                peer = "r%d-%d" % (worker, n)
                kind = n % 3
                if kind == 0:
                    status, _ = client.api("/api/call?peerid=%s&%s" % (peer, SCREEN),
                                           {"type": "offer", "sdp": REFUSED_OFFER})
                elif kind == 1:
                    response, _ = client.request("/api/whep?peerid=%s&%s" % (peer, SCREEN),
                                                 "POST", REFUSED_OFFER,
                                                 {"Content-Type": "application/sdp"})
                    status = response.status
                else:
                    status, _ = client.api("/api/setAnswer?peerid=nobody-%s" % peer,
                                           {"type": "answer", "sdp": REFUSED_OFFER})
                if status in (200, 201):
                    self.fail_later("a refused offer was answered: " + peer)
                if peer in client.peers():
                    self.fail_later("a refused offer left its peer: " + peer)
                count("refused")
                time.sleep(0.05)

        def monitor():
            while not stop.is_set():
                for path in ("/api/version", "/api/getStreamList",
                             "/api/getIceCandidate?peerid=p0-0-a", "/api/hangup?peerid=nobody"):
                    client.request(path, timeout=30)
                if len(client.peers()) > 10:
                    self.fail_later("more peers than -m allows")
                if not self.server.alive():
                    self.fail_later("the server ended")
                    stop.set()
                time.sleep(0.1)

        def guarded(target, *args):
            def run():
                try:
                    target(*args)
                except Exception as error:  # a refused connection or a time-out
                    self.fail_later("%s: %r" % (target.__name__, error))
                    stop.set()
            return threading.Thread(target=run)

        workers = [guarded(pairs, 0), guarded(pairs, 1), guarded(churn, 0), guarded(churn, 1),
                   guarded(reoffers, 0), guarded(refused, 0), guarded(monitor)]
        for worker in workers:
            worker.start()
        stop.wait(DURATION)
        stop.set()
        for worker in workers:
            worker.join(120)
            self.assertFalse(worker.is_alive(), "a client hangs")
        self.assertEqual(self.failures, [])
        self.assertTrue(self.server.alive())
        self.assertGreater(counts["connected"], 0, counts)
        self.assertGreater(counts["calls"], 0, counts)
        self.assertGreater(counts["refused"], 0, counts)
        self.assertGreater(counts["reoffers"], 0, counts)

        # At most "-m" peers at any time after the load: check and insert are one step.
        self.assertLessEqual(len(client.peers()), 10)
        # Everything goes when hung up; then the figures come back.
        for peer in client.peers():
            client.api("/api/hangup?peerid=" + peer)
        self.assertTrue(wait_until(lambda: not client.peers() and client.streams() == [], 30),
                        client.peers())
        threads, fds, rss = self.settled_figures(baseline, 60)
        self.assertLessEqual(threads, baseline[0] + THREAD_SLACK, "threads %s" % counts)
        self.assertLessEqual(fds, baseline[1], "descriptors")
        if RSS_GROWTH_MB > 0:
            self.assertLess(rss - baseline[2], RSS_GROWTH_MB * 1024 * 1024,
                            "resident memory grew by %d MB" % ((rss - baseline[2]) >> 20))
        slow = {route: round(t, 2) for route, t in client.slowest.items()
                if route not in ("/api/call", "/api/createOffer", "/api/whep", "/api/setAnswer")
                and t > ROUTE_BOUND_S}
        self.assertEqual(slow, {}, "routes slower than %.1f s" % ROUTE_BOUND_S)
        print("\nload: %s, slowest: %s, threads %d->%d, fds %d->%d, rss %d->%d MB" % (
            counts, {r: round(t, 2) for r, t in client.slowest.items()}, baseline[0], threads,
            baseline[1], fds, baseline[2] >> 20, rss >> 20))

        # An interrupt while clients keep coming ends the process within a few seconds.
        stop.clear()
        workers = [guarded(churn, 2), guarded(churn, 3), guarded(pairs, 2), guarded(monitor)]
        for worker in workers:
            worker.start()
        wait_until(lambda: counts["calls"] > 0 and len(client.peers()) > 2, 20)
        self.failures.clear()
        self.server.interrupt()
        start = time.monotonic()
        self.server.wait_exit(EXIT_BOUND_S + 30)
        took = time.monotonic() - start
        stop.set()
        for worker in workers:
            worker.join(120)
        self.assert_no_sanitizer_report()
        self.assertEqual(self.server.returncode, 0)
        self.assertIn("Exit", self.server.stdout.lines())
        self.assertLess(took, EXIT_BOUND_S, "the interrupt took %.1f s" % took)
        print("interrupt under load: %.1f s" % took)


class PipelinePerViewerLoadTest(LoadTest):
    """The same load with a WebRTC pipeline per viewer instead of the shared transport."""

    server_args = LoadTest.server_args + ("-W", "WebRTC-Engine-SharedTransport/Disabled/")


class UnconnectedPeersTest(StressBase):
    """Peers that never connect are hung up by the server itself, with their sources."""

    server_args = ("-vv",)  # warnings: the reason of the hang-up

    def test_peers_that_never_connect_go_with_their_threads_and_descriptors(self):
        client = self.client
        baseline = self.warm_up()
        started = time.monotonic()
        for n in range(8):
            status, _ = client.api("/api/createOffer?peerid=offer-%d&%s" % (n, SCREEN))
            self.assertEqual(status, 200)
            response, _ = client.request("/api/whep?peerid=whep-%d&%s" % (n, SCREEN), "POST",
                                         OFFER, {"Content-Type": "application/sdp"})
            self.assertEqual(response.status, 201)
        for n in range(4):
            status, _ = client.api("/api/call?peerid=pipeline-%d&%s" % (n, SCREEN),
                                   {"type": "offer", "sdp": PIPELINE_OFFER})
            self.assertEqual(status, 200)
        self.assertEqual(len(client.peers()), 20)
        self.assertIsNotNone(client.streams())
        # Gone within the server's bound (counted from each answer), without any request.
        gone = wait_until(lambda: not client.peers() and client.streams() == [],
                          NEVER_CONNECTED_BOUND_S + 30, step=0.5)
        self.assertTrue(gone, client.peers())
        self.assertGreater(time.monotonic() - started, NEVER_CONNECTED_BOUND_S - 5)
        self.assertTrue(any("ICE not connected within 30 s" in line
                            for line in self.server.stderr.lines()))
        threads, fds, _ = self.settled_figures(baseline, 60)
        self.assertLessEqual(threads, baseline[0] + THREAD_SLACK)
        self.assertLessEqual(fds, baseline[1])
        self.assert_clean_exit()


class FewDescriptorsTest(StressBase):
    """A server that runs short of file descriptors refuses new peers and lives on."""

    open_files = 256
    # A webrtcbin per peer, with its sockets: on the shared transport the server's own offers
    # take no descriptor of their own.
    server_args = ("-W", "WebRTC-Engine-SharedTransport/Disabled/")

    def test_new_peers_are_refused_until_some_go(self):
        # Peers without a source: only the connections count here.
        client = self.client
        statuses = []
        for n in range(60):
            status, _ = client.api("/api/createOffer?peerid=fd-%d" % n)
            statuses.append(status)
            # The first offers of a process may outlast the 5 s bound under sanitizers.
            if status != 200 and 200 in statuses:
                break
        self.assertEqual(statuses[-1], 500, "never refused: %s" % statuses)
        self.assertGreater(statuses.count(200), 3)
        response, _ = client.request("/api/whep?peerid=fd-whep", "POST", OFFER,
                                     {"Content-Type": "application/sdp"})
        self.assertEqual(response.status, 501)
        self.assertTrue(self.server.alive())
        for peer in client.peers():
            client.api("/api/hangup?peerid=" + peer)
        self.assertTrue(wait_until(lambda: not client.peers(), 30))
        status, _ = client.api("/api/createOffer?peerid=fd-again")
        self.assertEqual(status, 200)
        self.assert_clean_exit()


if __name__ == "__main__":
    unittest.main()
