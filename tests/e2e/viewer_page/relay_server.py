#!/usr/bin/python3
"""Serves the viewer page with the server's signalling API answered by another browser page.

The answering page (answerer.html) takes the server's part: it long-polls /relay/next for the
viewer's offer, answers it with a canvas stream and a "ServerDataChannel", and exchanges ICE
candidates through /relay/*. The viewer page talks to /api/* exactly as it does to the server:
/api/call, /api/addIceCandidate, /api/getIceCandidate, /api/hangup, and /api/whep (POST, PATCH,
DELETE). Each request to /api/* is printed on standard output for the checks.

Like the server, the relay forgets a peer whose connection the viewer ended (the answering page
reports it through /relay/gone): a hang-up that comes later fails. A hang-up request waits up to
HANG_UP_SECONDS for such a report first, as the server, too, sees a closed connection before a
request sent at the same moment.

Usage: relay_server.py HTML_DIR PORT
"""
import http.server
import json
import os
import sys
import threading
import urllib.parse

HTML_DIR = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
WAIT_SECONDS = 10
HANG_UP_SECONDS = 1

lock = threading.Condition()
offers = []  # offers waiting for the answering page: {peerid, sdp, whep}
peers = {}   # peer id -> {answer, server, viewer, closed}


def peer(peerid):
    return peers.setdefault(peerid, {'answer': None, 'server': [], 'viewer': [], 'closed': False,
                                     'gone': False})


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=HTML_DIR, **kwargs)

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type='application/json', headers=None):
        data = body.encode()
        self.send_response(status)
        self.send_header('Content-Type', content_type)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def relay_offer(self, peerid, sdp, whep):
        with lock:
            peer(peerid)
            offers.append({'peerid': peerid, 'sdp': sdp, 'whep': whep})
            lock.notify_all()
            lock.wait_for(lambda: peers[peerid]['answer'], WAIT_SECONDS)
            return peers[peerid]['answer']

    def add_viewer_candidate(self, peerid, candidate):
        with lock:
            peer(peerid)['viewer'].append(candidate)
            lock.notify_all()

    def close_peer(self, peerid):
        with lock:
            if peerid not in peers:
                return False
            state = peers[peerid]
            lock.wait_for(lambda: state['gone'], HANG_UP_SECONDS)
            if state['gone'] or state['closed']:
                return False
            state['closed'] = True
            lock.notify_all()
            return True

    def handle_request(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length).decode() if length else ''
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path, peerid = url.path, query.get('peerid', '')
        if path.startswith('/api/'):
            print(self.command, self.path, self.headers.get('Content-Type'),
                  json.dumps(body[:60]), flush=True)

        if path == '/api/getMediaList':
            return self.reply(200, json.dumps([{'video': 'canvas'}, {'video': 'second'}]))
        if path == '/api/getIceServers':
            return self.reply(200, json.dumps({'iceServers': []}))
        if path == '/api/call':
            answer = self.relay_offer(peerid, json.loads(body)['sdp'], False)
            if not answer:
                return self.reply(500, 'Internal Server Error', 'text/plain')
            return self.reply(200, json.dumps({'type': 'answer', 'sdp': answer}))
        if path == '/api/getIceCandidate':
            with lock:
                if peerid not in peers:
                    return self.reply(500, 'Internal Server Error', 'text/plain')
                return self.reply(200, json.dumps(peers[peerid]['server']))
        if path == '/api/addIceCandidate':
            self.add_viewer_candidate(peerid, json.loads(body))
            return self.reply(200, 'true')
        if path == '/api/hangup':
            if not self.close_peer(peerid):
                return self.reply(500, 'Internal Server Error', 'text/plain')
            return self.reply(200, 'true')
        if path == '/api/whep':
            return self.whep(peerid, body)
        if path == '/answerer.html':
            with open(os.path.join(HERE, 'answerer.html'), 'rb') as page:
                return self.reply(200, page.read().decode(), 'text/html')
        if path == '/relay/next':
            with lock:
                lock.wait_for(lambda: offers, 5)
                return self.reply(200, json.dumps(offers.pop(0) if offers else None))
        if path == '/relay/answer':
            with lock:
                peer(peerid)['answer'] = json.loads(body)['sdp']
                lock.notify_all()
            return self.reply(200, 'true')
        if path == '/relay/candidate':
            with lock:
                peer(peerid)['server'].append(json.loads(body))
            return self.reply(200, 'true')
        if path == '/relay/gone':
            with lock:
                peer(peerid)['gone'] = True
                lock.notify_all()
            return self.reply(200, 'true')
        if path == '/relay/viewer':
            start = int(query.get('from', '0'))
            with lock:
                state = peer(peerid)
                lock.wait_for(lambda: len(state['viewer']) > start or state['closed'] or
                              state['gone'], 2)
                return self.reply(200, json.dumps({'candidates': state['viewer'][start:],
                                                   'closed': state['closed'] or state['gone']}))
        return self.reply(404, 'Not Found', 'text/plain')

    def whep(self, peerid, body):
        if self.command == 'POST':
            with lock:
                peerid = 'whep%d' % len(peers)
            answer = self.relay_offer(peerid, body, True)
            if not answer:
                return self.reply(501, '', 'text/plain')
            return self.reply(201, answer, 'application/sdp', {
                'Location': self.path + '&peerid=' + peerid,
                'Access-Control-Expose-Headers': 'Location'})
        if self.command == 'PATCH':
            mid, applied = None, False
            for line in body.replace('\r', '').split('\n'):
                if 'a=mid:' in line:
                    mid = line[6:]
                elif 'a=candidate' in line:
                    self.add_viewer_candidate(peerid, {'sdpMid': mid, 'candidate': line[2:]})
                    applied = True
                elif 'a=end-of-candidates' in line:
                    applied = True
            return self.reply(200 if applied else 501, '', 'text/plain')
        if self.command == 'DELETE':
            return self.reply(200 if self.close_peer(peerid) else 501, '', 'text/plain')
        return self.reply(405, '', 'text/plain')

    def do_GET(self):
        if self.path.startswith(('/api/', '/relay/', '/answerer.html')):
            return self.handle_request()
        return super().do_GET()

    do_POST = do_PATCH = do_DELETE = handle_request


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A browser that goes away leaves long polls with nobody to answer.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


Server(('0.0.0.0', int(sys.argv[2])), Handler).serve_forever()
