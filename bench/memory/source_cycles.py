"""Memory, threads and descriptors over repeated calls: one viewer calls a screen source, the
connection comes up, both ends hang up and the source closes; again and again. Prints the
process figures every 10 cycles and once the process has settled at the end.

Run through run.sh (a private network namespace, a virtual screen of its own, the server built
in build/). The connection is taken as up once both peer connections say "connected".
"""

import argparse
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "integration"))
from test_stress import StressBase, wait_until  # noqa: E402

CYCLES = 200


class SourceCycles(StressBase):
    def connect(self, offerer, answerer, timeout):
        self.connect_pair(offerer, answerer, timeout=0)
        client = self.client

        def both_connected():
            peers = client.peers()
            return all(peers.get(p, {}).get("pc_state") == "connected"
                       for p in (offerer, answerer))
        return bool(wait_until(both_connected, timeout, step=0.05))

    def test_cycles(self):
        client = self.client
        threads, fds, rss = self.warm_up()
        print("start: threads=%d fds=%d rss_mb=%.1f" % (threads, fds, rss / 2**20), flush=True)
        failed = 0
        peak = rss
        started = time.monotonic()
        for cycle in range(1, CYCLES + 1):
            pair = ("viewer-%d" % cycle, "source-%d" % cycle)
            if not self.connect(*pair, timeout=30):
                failed += 1
            for peer in pair:
                client.api("/api/hangup?peerid=" + peer)
            self.assertTrue(wait_until(lambda: not client.peers() and client.streams() == [],
                                       30, step=0.05), "cycle %d left peers or streams" % cycle)
            threads, fds, rss = self.figures()
            peak = max(peak, rss)
            if cycle % 10 == 0:
                print("cycle %d: threads=%d fds=%d rss_mb=%.1f" % (
                    cycle, threads, fds, rss / 2**20), flush=True)
        threads, fds, rss = self.steady_figures(30)
        print("end: threads=%d fds=%d rss_mb=%.1f peak_rss_mb=%.1f cycles=%d not_connected=%d "
              "seconds=%.0f" % (threads, fds, rss / 2**20, peak / 2**20, CYCLES, failed,
                                time.monotonic() - started), flush=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cycles", type=int, default=CYCLES)
    args = parser.parse_args()
    CYCLES = args.cycles
    unittest.main(argv=[sys.argv[0]])
