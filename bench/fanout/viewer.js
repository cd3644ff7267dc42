// One receive-only WebRTC viewer of the server (werift, no decoding): it calls "/api/call" with
// a video-only offer (flow "call"), or answers the server's own offer of "/api/createOffer" with
// "/api/setAnswer" (flow "offer"), trickles candidates both ways, and counts what arrives: RTP packets that
// reach the peer connection after SRTP (routed to the track or not), packets, bytes, frames
// (distinct RTP timestamps), key frames and sequence-number gaps of the track.
'use strict';
const dgram = require('dgram');
const http = require('http');
const { keyFrameTestFor } = require('./keyframe');

// Socket buffers of 1 MiB: with the default ones a Node process that serves tens of viewers
// drops bursts of key frames before it reads them.
const SOCKET_BUFFER_BYTES = 1 << 20;
const createSocket = dgram.createSocket;
dgram.createSocket = (type, listener) => {
  const options = typeof type === 'string' ? { type } : { ...type };
  options.recvBufferSize = SOCKET_BUFFER_BYTES;
  options.sendBufferSize = SOCKET_BUFFER_BYTES;
  return createSocket(options, listener);
};
// Nothing leaves this machine: a datagram to any address outside loopback and the benchmark's
// private range is refused (the benchmark runs in a private network namespace as well).
const LOCAL_ADDRESS = /^(127\.|198\.1[89]\.)/;
const send = dgram.Socket.prototype.send;
dgram.Socket.prototype.send = function sendLocally(...args) {
  const address = args.find((arg, i) => i > 0 && typeof arg === 'string');
  if (address !== undefined && !LOCAL_ADDRESS.test(address)) {
    throw new Error(`refused to send to ${address}: not a local address`);
  }
  return send.apply(this, args);
};

const { RTCPeerConnection, Connection, useVP8, useH264 } = require('werift');

// werift's ICE falls back to a public STUN server when none is configured; there is none here.
const applyServers = Connection.prototype.applyStunTurnServersFromOptions;
Connection.prototype.applyStunTurnServersFromOptions = function withoutFallback() {
  applyServers.call(this);
  if (!this.options.stunServer) this.stunServer = undefined;
};

const VIDEO_CODECS = { VP8: useVP8, H264: useH264 };

// No STUN or TURN server, ever: candidates are the host's own addresses only. The offer names
// one video codec, so that the run measures the codec it says ("all": werift's own list).
function peerConfig(codec) {
  if (codec === 'all') return { iceServers: [], iceUseIpv6: false };
  if (!VIDEO_CODECS[codec]) throw new Error(`unknown codec ${codec}`);
  return { iceServers: [], iceUseIpv6: false, codecs: { audio: [], video: [VIDEO_CODECS[codec]()] } };
}

const now = () => Number(process.hrtime.bigint() / 1000000n);

// One request on a connection of its own: the server closes idle keep-alive connections after a
// second, and a request sent on one it is closing fails for nothing. Bounded: 60 s.
function request(base, path, method, body) {
  return new Promise((resolve, reject) => {
    const outgoing = http.request(`${base}${path}`, { method, agent: false, timeout: 60000 }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        if (response.statusCode !== 200) reject(new Error(`${path}: HTTP ${response.statusCode} ${text.slice(0, 200)}`));
        else resolve(text ? JSON.parse(text) : null);
      });
      response.on('error', reject);
    });
    outgoing.on('timeout', () => outgoing.destroy(new Error(`${path}: no answer within 60 s`)));
    outgoing.on('error', reject);
    outgoing.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

const postJson = (base, path, body) => request(base, path, 'POST', body);
const getJson = (base, path) => request(base, path, 'GET');

// The payload type -> codec name map of an SDP's first video section.
function videoCodecsOf(sdp) {
  const codecs = {};
  for (const match of sdp.matchAll(/^a=rtpmap:(\d+) ([^/\r\n]+)/gm)) {
    codecs[Number(match[1])] = `video/${match[2]}`;
  }
  return codecs;
}

class SequenceCounter {
  constructor() {
    this.highest = null; // extended sequence number
    this.first = null;
    this.received = 0;
    this.reordered = 0;
  }

  add(sequence) {
    this.received++;
    if (this.highest === null) {
      this.highest = this.first = sequence;
      return;
    }
    const last = this.highest & 0xffff;
    let delta = (sequence - last) & 0xffff;
    if (delta >= 0x8000) delta -= 0x10000;
    if (delta > 0) this.highest += delta;
    else this.reordered++;
  }

  // Packets that never came (duplicates can make it negative; clamped).
  get lost() {
    return this.highest === null ? 0 : Math.max(0, this.highest - this.first + 1 - this.received);
  }
}

class ReceiveOnlyViewer {
  constructor({ base, peerid, url, options, codec, flow }) {
    this.codec = codec || 'VP8';
    this.flow = flow || 'call';
    this.base = base;
    this.peerid = peerid;
    this.url = url;
    this.options = options;
    this.pc = null;
    this.state = 'new';
    this.error = null;
    this.times = { started: null, answered: null, connected: null, firstPacket: null, firstKeyFrame: null };
    this.routed = 0;
    this.packets = 0;
    this.bytes = 0;
    this.frames = 0;
    this.keyFrames = 0;
    this.sequence = new SequenceCounter();
    this.lastTimestamp = null;
    this.ssrcs = new Set();
    this.answerSsrcs = [];
    this.payloadTypes = new Set();
    this.dtlsState = 'new';
    this.closed = false;
  }

  async start() {
    this.times.started = now();
    const pc = new RTCPeerConnection(peerConfig(this.codec));
    this.pc = pc;
    this.countRoutedPackets(pc);
    pc.connectionStateChange.subscribe((state) => {
      this.state = state;
      if (state === 'connected' && this.times.connected === null) this.times.connected = now();
    });
    pc.onTrack.subscribe((track) => track.onReceiveRtp.subscribe((rtp) => this.onRtp(rtp)));
    pc.onIceCandidate.subscribe((candidate) => {
      if (candidate && !this.closed) {
        postJson(this.base, `/api/addIceCandidate?peerid=${this.peerid}`, candidate.toJSON()).catch(() => {});
      }
    });
    const query = `peerid=${this.peerid}&url=${encodeURIComponent(this.url)}` +
      `&options=${encodeURIComponent(this.options)}`;
    const serverSdp = this.flow === 'offer' ? await this.answerServerOffer(pc, query) : await this.call(pc, query);
    this.codecs = videoCodecsOf(serverSdp);
    if (process.env.FANOUT_DEBUG) this.answerSdp = serverSdp;
    this.answerSsrcs = [...new Set([...serverSdp.matchAll(/^a=ssrc:(\d+)/gm)].map((m) => Number(m[1])))];
    this.watchDtls(pc);
    await this.pollServerCandidates();
  }

  // The viewer offers to "/api/call"; the server's answer.
  async call(pc, query) {
    pc.addTransceiver('video', { direction: 'recvonly' });
    await pc.setLocalDescription(await pc.createOffer());
    const answer = await postJson(this.base, `/api/call?${query}`, pc.localDescription);
    if (!answer || !answer.sdp) throw new Error(`/api/call gave no answer: ${JSON.stringify(answer)}`);
    this.times.answered = now();
    await pc.setRemoteDescription(answer);
    return answer.sdp;
  }

  // The server offers; the viewer answers receive-only. The server's offer.
  async answerServerOffer(pc, query) {
    const offer = await getJson(this.base, `/api/createOffer?${query}`);
    if (!offer || !offer.sdp) throw new Error(`/api/createOffer gave no offer: ${JSON.stringify(offer)}`);
    await pc.setRemoteDescription(offer);
    await pc.setLocalDescription(await pc.createAnswer());
    const result = await postJson(this.base, `/api/setAnswer?peerid=${this.peerid}`, pc.localDescription);
    if (result && result.error) throw new Error(`/api/setAnswer: ${result.error}`);
    this.times.answered = now();
    return offer.sdp;
  }

  // Every RTP packet the peer connection decrypted, whether or not it reached a track.
  countRoutedPackets(pc) {
    const route = pc.router.routeRtp;
    pc.router.routeRtp = (packet) => {
      this.routed++;
      this.ssrcs.add(packet.header.ssrc);
      route(packet);
    };
  }

  watchDtls(pc) {
    for (const transceiver of pc.getTransceivers()) {
      const dtls = transceiver.receiver.dtlsTransport;
      if (!dtls) continue;
      this.dtlsState = dtls.state;
      dtls.onStateChange.subscribe((state) => { this.dtlsState = state; });
    }
  }

  // The server's candidates, until the connection is up (bounded: 30 s).
  async pollServerCandidates() {
    const seen = new Set();
    const deadline = now() + 30000;
    while (!this.closed && this.times.connected === null && now() < deadline) {
      const list = await getJson(this.base, `/api/getIceCandidate?peerid=${this.peerid}`).catch(() => []);
      for (const candidate of list || []) {
        if (seen.has(candidate.candidate)) continue;
        seen.add(candidate.candidate);
        await this.pc.addIceCandidate(candidate).catch(() => {});
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  onRtp(rtp) {
    const { header, payload } = rtp;
    const t = now();
    if (this.times.firstPacket === null) this.times.firstPacket = t;
    this.packets++;
    this.bytes += payload.length;
    this.payloadTypes.add(header.payloadType);
    this.sequence.add(header.sequenceNumber);
    if (header.timestamp !== this.lastTimestamp) {
      this.lastTimestamp = header.timestamp;
      this.frames++;
    }
    if (!this.isKeyFrame) this.isKeyFrame = keyFrameTestFor(this.codecs[header.payloadType]);
    if (this.isKeyFrame(payload)) {
      this.keyFrames++;
      if (this.times.firstKeyFrame === null) this.times.firstKeyFrame = t;
    }
  }

  get hasMedia() {
    return this.packets > 0;
  }

  snapshot() {
    return {
      peerid: this.peerid,
      state: this.state,
      dtls: this.dtlsState,
      error: this.error,
      times: this.times,
      routed: this.routed,
      packets: this.packets,
      bytes: this.bytes,
      frames: this.frames,
      keyFrames: this.keyFrames,
      lost: this.sequence.lost,
      reordered: this.sequence.reordered,
      ssrcs: [...this.ssrcs],
      answerSsrcs: this.answerSsrcs,
      payloadTypes: [...this.payloadTypes],
      answerSdp: this.answerSdp,
    };
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    await postJson(this.base, `/api/hangup?peerid=${this.peerid}`).catch(() => {});
    if (this.pc) await this.pc.close().catch(() => {});
  }
}

module.exports = { ReceiveOnlyViewer, SequenceCounter };
