#!/usr/bin/env node
// Headless Chromium against the engine's test peer (engine/tests/pc/browser_peer_server.cc).
// Checks that the page decodes the engine's video, receives its audio and exchanges
// data-channel text, with the browser offering or the engine offering.
//
// usage: node engine_browser_test.js --server <path> --codec VP8|VP9|H264
//                                    --mode browser-offers|engine-offers|browser-sends
// browser-sends: the page also sends its (fake) camera and microphone, which the engine decodes.
// Run it inside a private network namespace (engine/tests/run_in_netns.sh).
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const readline = require('readline');

const SKIP = 77;
let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  console.log('playwright-core is not installed (npm install in tests/e2e): skipped');
  process.exit(SKIP);
}

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? process.argv[index + 1] : fallback;
}

const serverPath = option('server');
const codec = option('codec', 'VP8');
const mode = option('mode', 'browser-offers');
const deadlineMs = 30000;
// --hold <seconds>: keep the call up that long after the checks and make sure it stays up.
const holdSeconds = Number(option('hold', '0'));
// --answer-delay <seconds> (engine-offers): the browser's answer reaches the engine that much
// later than the browser applied it, as over slow signaling; the browser checks meanwhile.
const answerDelaySeconds = Number(option('answer-delay', '0'));

const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--autoplay-policy=no-user-gesture-required',
  '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
];

// The engine's side: JSON lines over the child's standard input and output.
class EnginePeer {
  constructor(file, codecName) {
    this.child = spawn(file, [codecName], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.events = [];
    this.listeners = [];
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      let event;
      try { event = JSON.parse(line); } catch (e) { return; }
      this.events.push(event);
      this.listeners.forEach((listener) => listener(event));
    });
  }
  send(command) { this.child.stdin.write(`${JSON.stringify(command)}\n`); }
  on(listener) { this.listeners.push(listener); this.events.forEach(listener); }
  next(type) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${type} from the engine`)), 10000);
      const found = this.events.find((e) => e.type === type || e.type === 'error');
      const settle = (event) => {
        clearTimeout(timer);
        if (event.type === 'error') reject(new Error(`engine: ${event.text}`));
        else resolve(event);
      };
      if (found) { settle(found); return; }
      this.listeners.push((event) => {
        if (event.type === type || event.type === 'error') settle(event);
      });
    });
  }
}

// The page comes from 127.0.0.1, a secure context (getUserMedia needs one).
function servePage() {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!doctype html><video id="v" autoplay muted playsinline></video>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function pageSetup(page, browserOffers, url) {
  await page.goto(url);
  await page.evaluate((createChannel) => {
    window.messages = [];
    window.candidates = [];
    const pc = new RTCPeerConnection();
    window.pc = pc;
    pc.onicecandidate = (e) => { if (e.candidate) window.candidates.push(e.candidate.toJSON()); };
    pc.ontrack = (e) => {
      window.tracks = (window.tracks || []).concat([e.track.kind + ':' + e.track.readyState + ':' + e.track.muted]);
      if (e.track.kind === 'video') document.getElementById('v').srcObject = new MediaStream([e.track]);
    };
    const listen = (channel) => {
      channel.onmessage = (m) => window.messages.push(`${channel.label}:${m.data}`);
    };
    pc.ondatachannel = (e) => listen(e.channel);
    if (createChannel) {
      const channel = pc.createDataChannel('browserchannel');
      listen(channel);
      channel.onopen = () => channel.send('hello engine');
    }
  }, browserOffers);
}

async function stats(page) {
  return page.evaluate(async () => {
    const result = { framesDecoded: 0, audioPackets: 0, width: 0, frameWidth: 0 };
    (await window.pc.getStats()).forEach((s) => {
      if (s.type !== 'inbound-rtp') return;
      if (s.kind === 'video') {
        result.framesDecoded = s.framesDecoded || 0;
        result.frameWidth = s.frameWidth || 0;
        result.decoder = s.decoderImplementation;
        result.dropped = s.framesDropped;
        result.rendered = s.framesRendered;
        result.jitter = s.jitterBufferDelay;
        result.keyFrames = s.keyFramesDecoded;
        result.codec = s.codecId;
      }
      if (s.kind === 'audio') result.audioPackets = s.packetsReceived || 0;
    });
    // What the <video> element shows (frames decoded but not shown leave it at 0).
    result.width = document.getElementById('v').videoWidth;
    result.messages = window.messages;
    result.connection = window.pc.connectionState;
    const v = document.getElementById('v');
    if (window.E2E_DEBUG) result.video = { tracks: window.tracks, muted: window.pc.getReceivers().map((r) => r.track.kind + r.track.muted), readyState: v.readyState, paused: v.paused, time: v.currentTime, h: v.videoHeight };
    return result;
  });
}

const started = Date.now();
const mark = (what) => { if (process.env.E2E_DEBUG) console.log(`${Date.now() - started} ms ${what}`); };

async function main() {
  if (!serverPath || !fs.existsSync(serverPath)) throw new Error('--server <path> is needed');
  const engine = new EnginePeer(serverPath, codec);
  // Playwright gives every launch a fresh, temporary profile.
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: chromiumArgs });
  mark('browser up');
  const failures = [];
  let pageServer = null;
  try {
    const page = await browser.newPage();
    const browserSends = mode === 'browser-sends';
    const browserOffers = mode === 'browser-offers' || browserSends;
    pageServer = await servePage();
    await pageSetup(page, browserOffers, `http://127.0.0.1:${pageServer.address().port}/`);
    if (process.env.E2E_DEBUG) await page.evaluate(() => { window.E2E_DEBUG = true; });

    let remoteSet = false;
    const pending = [];
    const addCandidate = (c) => page.evaluate((candidate) => window.pc.addIceCandidate(candidate),
      { candidate: c.candidate, sdpMid: c.mid, sdpMLineIndex: c.index });
    engine.on((event) => {
      if (event.type !== 'candidate') return;
      if (remoteSet) addCandidate(event).catch(() => {});
      else pending.push(event);
    });

    if (browserOffers) {
      const offer = await page.evaluate(async (sends) => {
        if (sends) {
          const media = await navigator.mediaDevices.getUserMedia(
            { video: { width: 320, height: 240 }, audio: true });
          media.getTracks().forEach((track) => window.pc.addTrack(track, media));
        } else {
          window.pc.addTransceiver('video', { direction: 'recvonly' });
          window.pc.addTransceiver('audio', { direction: 'recvonly' });
        }
        const description = await window.pc.createOffer();
        await window.pc.setLocalDescription(description);
        return description.sdp;
      }, browserSends);
      engine.send({ cmd: 'offer', sdp: offer });
      const answer = await engine.next('answer');
      await page.evaluate((sdp) => window.pc.setRemoteDescription({ type: 'answer', sdp }), answer.sdp);
    } else {
      engine.send({ cmd: 'createOffer' });
      const offer = await engine.next('offer');
      const answer = await page.evaluate(async (sdp) => {
        await window.pc.setRemoteDescription({ type: 'offer', sdp });
        const description = await window.pc.createAnswer();
        await window.pc.setLocalDescription(description);
        return description.sdp;
      }, offer.sdp);
      if (answerDelaySeconds > 0) {
        mark('browser answered');
        await new Promise((resolve) => setTimeout(resolve, answerDelaySeconds * 1000));
      }
      engine.send({ cmd: 'answer', sdp: answer });
      await engine.next('answerSet');
    }
    remoteSet = true;
    mark('negotiated');
    for (const c of pending.splice(0)) await addCandidate(c).catch(() => {});

    // Browser candidates go to the engine as they come.
    let sentCandidates = 0;
    const deadline = Date.now() + deadlineMs;
    let first = null;
    let last = null;
    let received = { remoteFrames: 0, remoteAudioBlocks: 0 };
    engine.on((event) => { if (event.type === 'status') received = event; });
    while (Date.now() < deadline) {
      const fresh = await page.evaluate((n) => window.candidates.slice(n), sentCandidates);
      fresh.forEach((c) => engine.send({ cmd: 'candidate', mid: c.sdpMid, index: c.sdpMLineIndex, candidate: c.candidate }));
      sentCandidates += fresh.length;
      last = await stats(page);
      if (!first && last.framesDecoded > 0) first = { ...last, at: Date.now() };
      if (process.env.E2E_DEBUG) console.log(Date.now() % 100000, JSON.stringify(last));
      const channelOk = last.messages.includes('ServerDataChannel:ServerDataChannel open');
      const echoOk = !browserOffers || (last.messages.includes('browserchannel:browserchannel open') &&
        engine.events.some((e) => e.type === 'message' && e.text === 'hello engine'));
      if (browserSends) engine.send({ cmd: 'status' });
      const receivedOk = !browserSends || (received.remoteFrames > 10 && received.remoteAudioBlocks > 0);
      if (receivedOk && first && Date.now() - first.at > 1000 && last.framesDecoded > first.framesDecoded &&
          last.audioPackets > 0 && last.width > 0 && channelOk && echoOk) break;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    if (!last || last.framesDecoded === 0) failures.push('no video frame decoded');
    else if (!first || last.framesDecoded <= first.framesDecoded) failures.push('decoded frames do not increase');
    if (last && last.width !== 640) failures.push(`video width ${last && last.width}, expected 640`);
    if (!last || last.audioPackets === 0) failures.push('no audio packet received');
    if (!last || !last.messages.includes('ServerDataChannel:ServerDataChannel open')) {
      failures.push('no text on the engine\'s data channel');
    }
    if (browserOffers && !engine.events.some((e) => e.type === 'message' && e.text === 'hello engine')) {
      failures.push('the engine did not get the page\'s data-channel text');
    }
    if (process.env.E2E_DEBUG) console.log(JSON.stringify(engine.events, null, 1).slice(0, 6000));
    if (browserSends) {
      if (!engine.events.some((e) => e.type === 'stream')) failures.push('no remote stream announced');
      if (received.remoteFrames <= 10) failures.push(`engine decoded ${received.remoteFrames} frames of the page`);
      if (received.remoteAudioBlocks === 0) failures.push('engine got no audio of the page');
    }
    console.log(`${codec} ${mode}: ${JSON.stringify(last)} engine received ${JSON.stringify(received)}`);
    mark('checked');
    if (holdSeconds > 0) {
      const before = (await stats(page)).framesDecoded;
      await new Promise((resolve) => setTimeout(resolve, holdSeconds * 1000));
      const after = await stats(page);
      if (after.connection !== 'connected') failures.push(`connection ${after.connection} after ${holdSeconds} s`);
      if (after.framesDecoded < before + holdSeconds * 20) failures.push(`only ${after.framesDecoded - before} frames in ${holdSeconds} s`);
      if (engine.events.some((e) => e.type === 'ice' && (e.state === 'failed' || e.state === 'disconnected'))) {
        failures.push('the engine reported the connection failed or disconnected');
      }
      mark('held');
    }
  } finally {
    const exited = new Promise((resolve) => {
      if (engine.child.exitCode !== null) { resolve(); return; }
      const timer = setTimeout(() => { engine.child.kill('SIGKILL'); resolve(); }, 5000);
      engine.child.on('exit', () => { clearTimeout(timer); resolve(); });
    });
    engine.send({ cmd: 'close' });
    await browser.close().catch(() => {});
    await exited;
    if (pageServer) pageServer.close();
    mark('closed');
  }
  if (failures.length) {
    console.error(`FAILED ${codec} ${mode}: ${failures.join('; ')}`);
    process.exit(1);
  }
  console.log(`PASSED ${codec} ${mode}`);
}

main().catch((error) => { console.error(error); process.exit(1); });
