#!/usr/bin/env node
// Viewers in headless Chromium against bench/engine/engine_bench_server.cc.
//   --viewers N     pages (one peer connection each) in one browser
//   --seconds S     CPU window, taken once every page decodes and a 2 s settle has passed
//   --latency F     also read the capture time back from F decoded frames of the first page
// Prints one JSON line: the server's CPU share of one core over the window, the frames every
// page decoded in it and (with --latency) the latency figures.
// Run it inside a private network namespace (bench/engine/run.sh does).
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const readline = require('readline');

const { chromium } = require(path.join(__dirname, '../../tests/e2e/node_modules/playwright-core'));

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? process.argv[index + 1] : fallback;
}
const serverPath = option('server');
const viewers = Number(option('viewers', '1'));
const seconds = Number(option('seconds', '10'));
const latencyFrames = Number(option('latency', '0'));
// The machine may be busy: generous bounds, each still ends the run.
const deadlineMs = 120000;

const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--autoplay-policy=no-user-gesture-required',
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class Engine {
  constructor(file) {
    // Two malloc arenas, as the server keeps: without that every streaming thread may get an
    // arena of its own and the resident size per viewer says more about glibc than the engine.
    const env = { MALLOC_ARENA_MAX: '2', ...process.env };
    this.child = spawn(file, ['VP8'], { stdio: ['pipe', 'pipe', 'inherit'], env });
    this.listeners = [];
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      let event;
      try { event = JSON.parse(line); } catch (e) { return; }
      if (event.type === 'error') console.error(`engine viewer ${event.id}: ${event.text}`);
      this.listeners.forEach((listener) => listener(event));
    });
  }
  send(command) { this.child.stdin.write(`${JSON.stringify(command)}\n`); }
  next(type, id) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${type} for viewer ${id}`)), 60000);
      this.listeners.push((event) => {
        if (event.id === id && event.type === type) { clearTimeout(timer); resolve(event); }
      });
    });
  }
  // user + system time of the process, in seconds
  cpuSeconds() {
    const stat = fs.readFileSync(`/proc/${this.child.pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime; USER_HZ is 100
  }
  // Threads (with a count per name, digits dropped), open descriptors and resident size.
  figures() {
    const dir = `/proc/${this.child.pid}`;
    const tasks = fs.readdirSync(`${dir}/task`);
    const names = {};
    for (const task of tasks) {
      let name = '?';
      try { name = fs.readFileSync(`${dir}/task/${task}/comm`, 'utf8').trim().replace(/[0-9]+/g, '#'); } catch (e) { /* gone */ }
      names[name] = (names[name] || 0) + 1;
    }
    const rss = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`${dir}/status`, 'utf8'));
    return {
      threads: tasks.length,
      fds: fs.readdirSync(`${dir}/fd`).length,
      rssKb: rss ? Number(rss[1]) : null,
      threadNames: names,
    };
  }
}

function servePage() {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!doctype html><video id="v" autoplay muted playsinline width="640" height="480"></video>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function connect(page, engine, id, url) {
  await page.goto(url);
  engine.listeners.push((event) => {
    if (event.id !== id || event.type !== 'candidate') return;
    page.evaluate((c) => window.answered.then(() => window.pc.addIceCandidate(c)),
      { candidate: event.candidate, sdpMid: event.mid, sdpMLineIndex: event.index }).catch(() => {});
  });
  const offer = await page.evaluate(async () => {
    const pc = new RTCPeerConnection();
    window.pc = pc;
    window.candidates = [];
    pc.onicecandidate = (e) => { if (e.candidate) window.candidates.push(e.candidate.toJSON()); };
    pc.ontrack = (e) => { document.getElementById('v').srcObject = new MediaStream([e.track]); };
    pc.addTransceiver('video', { direction: 'recvonly' });
    let answered;
    window.answered = new Promise((resolve) => { answered = resolve; });
    window.setAnswered = answered;
    const description = await pc.createOffer();
    await pc.setLocalDescription(description);
    return description.sdp;
  });
  const answerPromise = engine.next('answer', id);
  engine.send({ cmd: 'offer', id, sdp: offer });
  const answer = await answerPromise;
  await page.evaluate(async (sdp) => {
    await window.pc.setRemoteDescription({ type: 'answer', sdp });
    window.setAnswered();
  }, answer.sdp);
  page.sentCandidates = 0;
}

async function sendCandidates(page, engine, id) {
  const fresh = await page.evaluate((n) => window.candidates.slice(n), page.sentCandidates);
  fresh.forEach((c) => engine.send({ cmd: 'candidate', id, mid: c.sdpMid, index: c.sdpMLineIndex, candidate: c.candidate }));
  page.sentCandidates += fresh.length;
}

async function decoded(page) {
  return page.evaluate(async () => {
    let frames = 0;
    (await window.pc.getStats()).forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') frames = s.framesDecoded || 0;
    });
    return { frames, width: document.getElementById('v').videoWidth };
  });
}

// Reads the capture time (ms modulo 2^32, 32 blocks across the top rows) out of every frame
// the <video> presents and compares it with the page's wall clock.
async function measureLatency(page, count) {
  return page.evaluate((wanted) => new Promise((resolve) => {
    const video = document.getElementById('v');
    const canvas = document.createElement('canvas');
    canvas.width = 640;
    canvas.height = 32;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    const samples = [];
    let unreadable = 0;
    const onFrame = () => {
      const now = Date.now();
      context.drawImage(video, 0, 0, 640, 32, 0, 0, 640, 32);
      const pixels = context.getImageData(0, 0, 640, 32).data;
      let stamp = 0;
      let clear = true;
      for (let bit = 0; bit < 32; ++bit) {
        const x = bit * 20 + 10;
        const value = pixels[(16 * 640 + x) * 4];
        if (value > 90 && value < 165) clear = false;
        stamp = stamp * 2 + (value >= 128 ? 1 : 0);
      }
      const latency = (now % 4294967296) - stamp;
      const wrapped = latency < -2147483648 ? latency + 4294967296 : latency;
      if (clear && wrapped >= 0 && wrapped < 10000) samples.push(wrapped);
      else unreadable += 1;
      if (samples.length >= wanted || unreadable > wanted) resolve({ samples, unreadable });
      else video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  }), count);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Every page decodes; the first one (the one the latency is read from) shows 640-pixel-wide
// frames. Pages in the background may leave their <video> unsized.
const allDecode = (states) => states.length > 0 && states.every((s) => s.frames > 0) &&
  states[0].width === 640;

async function main() {
  if (!serverPath || !fs.existsSync(serverPath)) throw new Error('--server <path> is needed');
  const engine = new Engine(serverPath);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'engine-bench-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: chromiumArgs,
  });
  context.setDefaultTimeout(deadlineMs);
  const pageServer = await servePage();
  const url = `http://127.0.0.1:${pageServer.address().port}/`;
  let result = null;
  try {
    const pages = [];
    for (let id = 0; id < viewers; ++id) {
      const page = await context.newPage();
      await connect(page, engine, id, url);
      pages.push(page);
    }
    const deadline = Date.now() + deadlineMs;
    let states = [];
    while (Date.now() < deadline) {
      for (let id = 0; id < viewers; ++id) await sendCandidates(pages[id], engine, id);
      states = await Promise.all(pages.map(decoded));
      if (allDecode(states)) break;
      await sleep(200);
    }
    if (!allDecode(states)) {
      throw new Error(`not every viewer decodes: ${JSON.stringify(states)}`);
    }
    await sleep(2000);
    const framesBefore = await Promise.all(pages.map(decoded));
    const cpuBefore = engine.cpuSeconds();
    const timeBefore = process.hrtime.bigint();
    await sleep(seconds * 1000);
    const cpuAfter = engine.cpuSeconds();
    const elapsed = Number(process.hrtime.bigint() - timeBefore) / 1e9;
    const framesAfter = await Promise.all(pages.map(decoded));
    const frames = framesAfter.map((s, i) => s.frames - framesBefore[i].frames);
    result = {
      viewers,
      seconds: Number(elapsed.toFixed(2)),
      cpuPercent: Number((100 * (cpuAfter - cpuBefore) / elapsed).toFixed(2)),
      framesMin: Math.min(...frames),
      framesMax: Math.max(...frames),
      ...engine.figures(),
    };
    if (latencyFrames > 0) {
      const { samples, unreadable } = await measureLatency(pages[0], latencyFrames);
      Object.assign(result, {
        latencyFrames: samples.length,
        unreadable,
        latencyMedianMs: samples.length ? median(samples) : null,
        latencyMinMs: Math.min(...samples),
        latencyMaxMs: Math.max(...samples),
        latencyP90Ms: samples.length ? [...samples].sort((a, b) => a - b)[Math.floor(samples.length * 0.9)] : null,
      });
    }
  } finally {
    const exited = new Promise((resolve) => {
      if (engine.child.exitCode !== null) { resolve(); return; }
      const timer = setTimeout(() => { engine.child.kill('SIGKILL'); resolve(); }, 5000);
      engine.child.on('exit', () => { clearTimeout(timer); resolve(); });
    });
    engine.send({ cmd: 'close' });
    await context.close().catch(() => {});
    await exited;
    pageServer.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(JSON.stringify(result));
}

main().catch((error) => { console.error(error); process.exit(1); });
