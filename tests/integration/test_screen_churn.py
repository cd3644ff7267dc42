"""Screen sources opened and closed at once, on the real server. Each "/api/createOffer" on a
screen opens a connection to the X display and sets it up on an HTTP thread, while the hang-up of
another call closes that call's connection on the server's task thread (a hang-up answers before
its call is closed). Two clients, each on a screen source of its own, do this in a loop, making
no connection at all; the server must stay up and end cleanly.

SCREEN_CHURN_ROUNDS sets the rounds of each client (default 300).
"""

import os
import threading
import time
import unittest
import urllib.parse

from test_stress import StressBase, wait_until

ROUNDS = int(os.environ.get("SCREEN_CHURN_ROUNDS", "300"))
CLIENTS = 2
# The rounds end earlier on a machine too slow to finish them in this time.
BOUND_S = 60.0
# How long the server may take to end once interrupted: the sanitizer builds' leak check takes
# several seconds at the end of such a run on a busy machine.
EXIT_WAIT_S = 60.0


class ScreenChurnTest(StressBase):

    def churn(self, index, deadline):
        # Options of its own give each client a source of its own.
        source = "url=screen://&options=" + urllib.parse.quote("fps=%d" % (5 + index))
        for round_index in range(ROUNDS):
            if time.monotonic() > deadline or not self.server.alive():
                return
            peer = "churn-%d-%d" % (index, round_index)
            try:
                status, _ = self.client.api("/api/createOffer?peerid=%s&%s" % (peer, source))
                if status != 200:
                    self.fail_later("%s: offer answered %s" % (peer, status))
                status, _ = self.client.api("/api/hangup?peerid=" + peer)
                if status != 200:
                    self.fail_later("%s: hang-up answered %s" % (peer, status))
            except OSError as error:
                self.fail_later("%s: %s" % (peer, error))
                return

    def test_screen_sources_opened_and_closed_at_once_leave_the_server_up(self):
        deadline = time.monotonic() + BOUND_S
        clients = [threading.Thread(target=self.churn, args=(index, deadline))
                   for index in range(CLIENTS)]
        for client in clients:
            client.start()
        for client in clients:
            client.join()
        self.assertTrue(self.server.alive(), "\n".join(self.server.stderr.lines()[-30:]))
        self.assertEqual(self.failures, [])
        self.assertTrue(wait_until(lambda: not self.client.peers(), 30), self.client.peers())
        self.server.interrupt()
        self.server.wait_exit(EXIT_WAIT_S)
        self.assert_clean_exit()


if __name__ == "__main__":
    unittest.main()
