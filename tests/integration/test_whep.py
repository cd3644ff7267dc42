"""The WHEP endpoint "/api/whep" over plain HTTP: offers, trickle fragments and hang-up."""

import json
import re
import socket
import unittest

from harness import CANDIDATE, OFFER, Server


class WhepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def whep(self, method, query="", body=None, content_type="application/sdp"):
        path = "/api/whep" + ("?" + query if query else "")
        headers = {"Content-Type": content_type} if body is not None else {}
        return self.server.request(path, method=method, body=body, headers=headers)

    def peers(self):
        _, body = self.server.request("/api/getPeerConnectionList")
        return [next(iter(entry)) for entry in json.loads(body)]

    def test_offer_without_peer_id_gets_a_generated_one_and_delete_ends_it(self):
        response, body = self.whep("POST", "url=window://none", OFFER)
        self.assertEqual(response.status, 201)
        self.assertTrue(body.decode().startswith("v=0"))
        location = response.getheader("Location")
        match = re.fullmatch(r"/api/whep\?url=window://none&peerid=([0-9A-Za-z]{32})", location)
        self.assertIsNotNone(match, location)
        self.assertEqual(response.getheader("Access-Control-Expose-Headers"), "Location")
        self.assertEqual(response.headers.get_all("Content-Type"), ["application/sdp"])
        peerid = match.group(1)
        self.assertIn(peerid, self.peers())

        trickle = "a=mid:0\r\n%s\r\na=end-of-candidates\r\n" % CANDIDATE
        response, _ = self.whep("PATCH", "peerid=" + peerid, trickle, "application/trickle-ice-sdpfrag")
        self.assertEqual(response.status, 200)

        self.assertEqual(self.whep("DELETE", "peerid=" + peerid)[0].status, 200)
        self.assertNotIn(peerid, self.peers())
        self.assertEqual(self.whep("DELETE", "peerid=" + peerid)[0].status, 501)

    def test_offer_with_peer_id_keeps_the_location_and_empty_query_still_gets_an_id(self):
        response, _ = self.whep("POST", "peerid=mine&url=window://none", OFFER)
        self.assertEqual(response.status, 201)
        self.assertEqual(response.getheader("Location"), "/api/whep?peerid=mine&url=window://none")
        self.whep("DELETE", "peerid=mine")

        response, _ = self.whep("POST", "", OFFER)
        self.assertEqual(response.status, 201)
        location = response.getheader("Location")
        self.assertRegex(location, r"^/api/whep\?&peerid=[0-9A-Za-z]{32}$")
        self.whep("DELETE", location.split("peerid=")[1])

    def test_fragments_for_unknown_peers_and_unusable_bodies(self):
        cases = [
            ("PATCH", "peerid=nobody", "a=end-of-candidates\r\n", 200),
            ("PATCH", "peerid=nobody", "a=mid:0\r\n%s\r\n" % CANDIDATE, 501),
            ("PATCH", "peerid=nobody", "a=mid:0\r%s\ra=end-of-candidates\r" % CANDIDATE, 501),
            ("PATCH", "peerid=nobody", "garbage\r\nmore garbage", 501),
            ("DELETE", "peerid=nobody", None, 501),
            ("POST", "url=window://none", "not sdp at all", 501),
            ("POST", "url=window://none", '{"type": "offer"}', 501),
            ("POST", "url=window://none", "[1, 2]", 501),
            ("GET", "url=window://none", None, 501),
        ]
        for method, query, body, status in cases:
            with self.subTest(method=method, body=body):
                response, data = self.whep(method, query, body)
                self.assertEqual(response.status, status)
                self.assertEqual(data, b"")
        self.assertTrue(self.server.alive())

    def test_listings_follow_a_server_offer_until_hang_up(self):
        response, body = self.server.request("/api/createOffer?peerid=lister&url=window://none")
        self.assertEqual(response.status, 200)
        self.assertEqual(json.loads(body)["type"], "offer")
        _, body = self.server.request("/api/getPeerConnectionList")
        entry = [e["lister"] for e in json.loads(body) if "lister" in e][0]
        self.assertEqual(entry["signaling_state"], "have-local-offer")
        self.assertTrue(entry["sdp"].startswith("v=0"))
        self.assertIsNone(entry["streams"])
        self.assertIn(entry["ice_state"], ("new", "checking"))
        first = self.server.request("/api/getIceCandidate?peerid=lister")
        second = self.server.request("/api/getIceCandidate?peerid=lister")
        self.assertEqual(first[0].status, 200)
        self.assertEqual(json.loads(first[1]), json.loads(second[1]))
        self.assertEqual(self.server.request("/api/hangup?peerid=lister")[1], b"true")
        self.assertNotIn("lister", self.peers())
        self.assertEqual(self.server.request("/api/hangup?peerid=lister")[0].status, 500)
        self.assertEqual(self.server.request("/api/getIceCandidate?peerid=lister")[0].status, 500)

    def test_huge_bodies_are_refused_and_the_server_goes_on(self):
        # Refused on its announced length alone; the server closes without reading it.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as sock:
            sock.sendall(b"POST /api/whep?url=window://none HTTP/1.1\r\nHost: x\r\n"
                         b"Content-Type: application/sdp\r\nContent-Length: 2400005\r\n\r\nv=0\r\n")
            self.assertTrue(sock.recv(4096).startswith(b"HTTP/1.1 413 "))
        self.assertTrue(self.server.alive())


if __name__ == "__main__":
    unittest.main()
