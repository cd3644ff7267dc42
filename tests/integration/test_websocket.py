"""The JSON API over WebSocket on "/ws"."""

import json
import unittest

import websocket

from harness import Server
from test_http import ROUTES


class WebsocketTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server("-vv")
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connect(self, path="/ws"):
        ws = websocket.create_connection(self.server.ws_url(path), timeout=5)
        self.addCleanup(ws.close)
        return ws

    def ask(self, ws, text):
        ws.send(text)
        opcode, data = ws.recv_data()
        self.assertEqual(opcode, websocket.ABNF.OPCODE_TEXT)
        return data.decode()

    def test_help_answer_and_echo_on_stdout(self):
        ws = self.connect()
        message = '{"request":"/api/help"}'
        answer = self.ask(ws, message)
        self.assertEqual(json.loads(answer), ROUTES)
        self.assertTrue(answer.startswith('[\n\t"/api/addIceCandidate"'))
        out = self.server.stdout
        self.assertIsNotNone(out.wait_for(lambda l: l == "WS got %d bytes" % len(message), 5))
        self.assertIsNotNone(out.wait_for(lambda l: l == '\t"request" : "/api/help"', 5))

    def test_string_answer_is_quoted_json(self):
        answer = self.ask(self.connect(), '{"request":"/api/version","body":null}')
        version = self.server.stdout.lines()[0][len("Version:"):]
        self.assertEqual(answer, '"%s"' % version)

    def test_null_answer_is_null(self):
        self.assertEqual(self.ask(self.connect(), '{"request":"/api/hangup"}'), "null")

    def test_query_of_the_websocket_url_reaches_routes(self):
        ws = self.connect("/ws?level=2")
        self.assertEqual(self.ask(ws, '{"request":"/api/log"}'), "2")

    def test_unusable_messages_answer_internal_server_error(self):
        ws = self.connect()
        for message in ('{"request":"/api/nothing"}', "[1,2]", '"/api/help"', "{}",
                        '{"request":{"a":1}}', '{"request":17}', '{"request":true}', "not json",
                        "", '{"request":"/api/help"', "\u00e9\u0000\uffff",
                        "not json\n(forged.cpp:1): forged line"):
            with self.subTest(message=message):
                self.assertEqual(self.ask(ws, message), "Internal Server Error")
        self.assertIsNotNone(self.server.stderr.wait_for(
            lambda l: "Received unknown message:not json" in l, 5))
        # A message's line breaks reach the log escaped, inside its line.
        self.assertIsNotNone(self.server.stderr.wait_for(
            lambda l: "Received unknown message:not json\\n(forged.cpp:1)" in l, 5))
        self.assertFalse([l for l in self.server.stderr.lines() if l.startswith("(forged.cpp:1)")])

    def test_binary_frame_gets_no_answer(self):
        ws = self.connect()
        ws.send_binary(b'{"request":"/api/help"}\x00\x01\x02')
        self.assertIsNotNone(self.server.stdout.wait_for(lambda l: l == "WS got 26 bytes", 5))
        # The next answer on the connection belongs to the next text message.
        self.assertEqual(self.ask(ws, '{"request":"/api/log"}'), "2")

    def test_many_messages_on_one_connection(self):
        ws = self.connect()
        for _ in range(50):
            self.assertEqual(self.ask(ws, '{"request":"/api/log"}'), "2")

    def test_ping_is_answered(self):
        ws = self.connect()
        ws.ping(b"hi")
        opcode, data = ws.recv_data(control_frame=True)
        self.assertEqual((opcode, data), (websocket.ABNF.OPCODE_PONG, b"hi"))


if __name__ == "__main__":
    unittest.main()
