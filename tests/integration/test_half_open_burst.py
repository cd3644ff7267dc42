"""A burst of calls that never connect, each with a pipeline of its own: the server hangs each up
at its 30 s deadline, however many fall due together, and a connected viewer's hang-up is not
queued behind them.

HALF_OPEN_CALLS sets the size of the burst (default 60; 300 for the full run), made at
HALF_OPEN_RATE calls a second (default 13.6, 300 calls in 22 s). The figures of the run are
printed: peak peers, threads and descriptors, the time to drain after the last deadline and the
latency of the viewer's hang-up.
"""

import os
import threading
import time
import unittest

from test_stress import (EXIT_BOUND_S, PIPELINE_OFFER, SCREEN, StressBase, THREAD_SLACK,
                         wait_until)

CALLS = int(os.environ.get("HALF_OPEN_CALLS", "60"))
RATE = float(os.environ.get("HALF_OPEN_RATE", "13.6"))
CLIENTS = 6
# The server hangs up a peer that has not connected 30 s after its answer; each must be gone
# within this much more, whatever the burst.
DEADLINE_S = 30.0
DEADLINE_MARGIN_S = 10.0
# A viewer whose peer hangs up ends its own call within this, during the burst: measured from
# the other end's hang-up request, so it includes that end's close (its goodbye waits up to
# 0.3 s); 0.5 to 0.8 s seen, more is allowed for a busy machine.
BYE_BOUND_S = float(os.environ.get("HALF_OPEN_BYE_BOUND_S", "2"))


class HalfOpenBurstTest(StressBase):
    # A pipeline per viewer for every call, the viewer pair's too.
    server_args = ("-W", "WebRTC-Engine-SharedTransport/Disabled/")

    def test_half_open_calls_go_at_their_deadline_and_a_viewer_hangs_up_at_once(self):
        client = self.client
        baseline = self.warm_up()
        connected, _ = self.connect_pair("viewer-a", "viewer-b", timeout=30)
        self.assertTrue(connected, client.peers())

        answered = {}  # peer id -> when its answer came
        answered_lock = threading.Lock()
        started = time.monotonic()

        def caller(worker):
            for n in range(worker, CALLS, CLIENTS):
                due = started + n / RATE
                time.sleep(max(0.0, due - time.monotonic()))
                peer = "half-%d" % n
                status, _ = client.api("/api/call?peerid=%s&%s" % (peer, SCREEN),
                                       {"type": "offer", "sdp": PIPELINE_OFFER})
                if status != 200:
                    self.fail_later("%s answered %d" % (peer, status))
                    continue
                with answered_lock:
                    answered[peer] = time.monotonic()

        peak = {"peers": 0, "threads": 0, "fds": 0, "rss": 0}
        gone = {}  # peer id -> when it was first seen gone
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                # Only calls answered before the listing can be missing from it.
                with answered_lock:
                    known = list(answered)
                status, listing = client.api("/api/getPeerConnectionList")
                now = time.monotonic()
                threads, fds, rss = self.figures()
                peak.update(threads=max(peak["threads"], threads),
                            fds=max(peak["fds"], fds), rss=max(peak["rss"], rss))
                if status == 200:
                    peers = {k for entry in listing for k in entry}
                    peak["peers"] = max(peak["peers"], len(peers))
                    for peer in known:
                        if peer not in peers and peer not in gone:
                            gone[peer] = now
                time.sleep(0.25)

        callers = [threading.Thread(target=caller, args=(w,)) for w in range(CLIENTS)]
        watcher = threading.Thread(target=watch)
        for thread in callers + [watcher]:
            thread.start()
        for thread in callers:
            thread.join(300)
        burst_s = time.monotonic() - started
        try:
            self.assertEqual(self.failures, [])
            self.assertEqual(len(answered), CALLS)
            first_deadline = min(answered.values()) + DEADLINE_S
            last_deadline = max(answered.values()) + DEADLINE_S

            # While the burst's hang-ups fall due, the sending end of the pair hangs up: its
            # goodbye (RTCP BYE) reaches the other end, which is hung up at once, as a browser
            # that leaves is. (A receive-only end sends no goodbye of its own.)
            time.sleep(max(0.0, first_deadline + burst_s / 2 - time.monotonic()))
            self.assertIn("viewer-b", client.peers(), "the connected viewer was hung up")
            bye_start = time.monotonic()
            client.api("/api/hangup?peerid=viewer-a")
            self.assertTrue(wait_until(lambda: "viewer-b" not in client.peers(), 30, step=0.05))
            bye_s = time.monotonic() - bye_start

            self.assertTrue(wait_until(lambda: len(gone) == CALLS,
                                       last_deadline + 60 - time.monotonic(), step=0.5),
                            "%d of %d still held" % (CALLS - len(gone), CALLS))
        finally:
            stop.set()
            watcher.join(60)
        late = {peer: round(gone[peer] - answered[peer] - DEADLINE_S, 1) for peer in answered
                if gone[peer] - answered[peer] > DEADLINE_S + DEADLINE_MARGIN_S}
        early = [peer for peer in answered if gone[peer] - answered[peer] < DEADLINE_S - 5]
        drain_s = max(gone.values()) - last_deadline
        threads, fds, _ = self.settled_figures(baseline, 60)
        print("\nhalf-open burst: %d calls in %.1f s; peak %d peers, %d threads, %d descriptors, "
              "%d MB; drained %.1f s after the last deadline; viewer's hang-up %.2f s; "
              "threads %d->%d, descriptors %d->%d" % (
                  CALLS, burst_s, peak["peers"], peak["threads"], peak["fds"],
                  peak["rss"] >> 20, drain_s, bye_s, baseline[0], threads, baseline[1], fds))
        self.assertEqual(early, [], "hung up before their deadline")
        self.assertEqual(late, {}, "seconds past their deadline")
        self.assertLess(bye_s, BYE_BOUND_S, "the viewer's hang-up took %.2f s" % bye_s)
        self.assertLessEqual(threads, baseline[0] + THREAD_SLACK)
        self.assertLessEqual(fds, baseline[1])
        # The sanitizer builds take longer to end after a run this size (their leak check).
        self.server.interrupt()
        started = time.monotonic()
        self.server.wait_exit(EXIT_BOUND_S + 30)
        print("ended %.1f s after the interrupt" % (time.monotonic() - started))
        self.assert_clean_exit()


if __name__ == "__main__":
    unittest.main()
