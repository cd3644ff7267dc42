// N receive-only viewers of one source of the server, spread over a few Node processes, and the
// server's cost while they watch:
//   node fanout.js --base http://127.0.0.1:8000 --server-pid PID --viewers N
//        [--url screen://] [--options fps=30] [--codec VP8|H264] [--flow call|offer] [--seconds 10]
//        [--warmup 3] [--per-process 25] [--concurrency 4] [--join] [--label TEXT] [--require-all]
// --flow call: each viewer offers to "/api/call"; offer: the server offers ("/api/createOffer")
// and the viewer answers ("/api/setAnswer").
// Prints one JSON line: the server's CPU (share of one core over the window), RSS, threads and
// file descriptors, the viewers' received frame rates and losses over the window, the harness's
// own CPU, the viewers that got no media (with what they saw) and, with --join, the time a viewer
// joining the running stream took to its first key frame. Every wait is bounded. With
// --require-all it exits 1 unless every viewer (and the joining one) received media.
'use strict';
const fs = require('fs');
const path = require('path');
const { fork, execFileSync } = require('child_process');

function parseArgs(argv) {
  const args = {
    base: 'http://127.0.0.1:8000', serverPid: 0, viewers: 1, url: 'screen://', options: 'fps=30', codec: 'VP8',
    flow: 'call', seconds: 10, warmup: 3, perProcess: 25, concurrency: 4, join: false, label: '', requireAll: false,
  };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].replace(/^--/, '').replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    if (!(name in args)) throw new Error(`unknown option ${argv[i]}`);
    if (typeof args[name] === 'boolean') args[name] = true;
    else args[name] = typeof args[name] === 'number' ? Number(argv[++i]) : argv[++i];
  }
  return args;
}

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
const now = () => Number(process.hrtime.bigint() / 1000000n);
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// utime + stime in ms, RSS in MB, threads and descriptors of a process.
function processFigures(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpuMs = (Number(fields[11]) + Number(fields[12])) * 1000 / CLOCK_TICKS;
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) || [])[1] || 0);
  return {
    cpuMs,
    rssMB: field('VmRSS') / 1024,
    threads: field('Threads'),
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    at: now(),
  };
}

class WorkerPool {
  constructor(count) {
    this.workers = [];
    this.pending = new Map();
    this.progress = [];
    for (let i = 0; i < count; i++) {
      const worker = fork(path.join(__dirname, 'viewer_worker.js'), [], { stdio: 'inherit' });
      worker.on('message', (message) => this.onMessage(message));
      this.workers.push(worker);
    }
  }

  onMessage(message) {
    if (message.ev === 'progress') this.progress.push(message);
    else if (message.ev === 'fatal') console.error(`viewer process: ${message.error}`);
    else if (message.ev === 'snapshot') {
      const waiting = this.pending.get(message.tag);
      if (waiting) waiting.push(message);
    }
  }

  start(index, settings, peerids) {
    this.workers[index].send({ cmd: 'start', ...settings, peerids });
  }

  // Every worker's viewers and CPU, at about the same moment (bounded: 20 s).
  async snapshot() {
    const tag = `${now()}-${Math.random()}`;
    const answers = [];
    this.pending.set(tag, answers);
    this.workers.forEach((worker) => worker.send({ cmd: 'snapshot', tag }));
    const deadline = now() + 20000;
    while (answers.length < this.workers.length && now() < deadline) await delay(10);
    this.pending.delete(tag);
    return {
      cpuMs: answers.reduce((sum, a) => sum + a.cpuMs, 0),
      viewers: answers.flatMap((a) => a.viewers),
      at: now(),
    };
  }

  async close() {
    const exits = this.workers.map((worker) => new Promise((resolve) => {
      if (worker.exitCode !== null) return resolve();
      worker.once('exit', resolve);
      const timer = setTimeout(() => { worker.kill('SIGKILL'); resolve(); }, 20000);
      timer.unref();
    }));
    this.workers.forEach((worker) => { if (worker.connected) worker.send({ cmd: 'close' }); });
    await Promise.all(exits);
  }
}

async function waitUntil(condition, timeoutMs, stepMs = 200) {
  const deadline = now() + timeoutMs;
  while (now() < deadline) {
    if (await condition()) return true;
    await delay(stepMs);
  }
  return false;
}

function median(values) {
  if (!values.length) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const round = (value, digits = 2) => (value === null ? null : Number(value.toFixed(digits)));

function summarizeViewers(before, after, seconds) {
  const earlier = new Map(before.viewers.map((v) => [v.peerid, v]));
  const rates = [];
  const kbps = [];
  let lost = 0;
  let received = 0;
  for (const v of after.viewers) {
    const b = earlier.get(v.peerid);
    if (!b || v.error) continue;
    rates.push((v.frames - b.frames) / seconds);
    kbps.push(8 * (v.bytes - b.bytes) / seconds / 1000);
    lost += v.lost - b.lost;
    received += v.packets - b.packets;
  }
  return {
    fpsMin: round(rates.length ? Math.min(...rates) : null, 1),
    fpsMedian: round(median(rates), 1),
    fpsMax: round(rates.length ? Math.max(...rates) : null, 1),
    payloadKbpsMedian: round(median(kbps), 0),
    packetsPerViewerPerSecond: round(received / Math.max(1, rates.length) / seconds, 0),
    lostPackets: lost,
    lossPercent: round(received + lost ? 100 * lost / (received + lost) : 0, 3),
  };
}

// What a viewer without media saw, to tell where it stopped.
function describeSilent(viewer) {
  const { peerid, state, dtls, error, routed, ssrcs, answerSsrcs, payloadTypes, answerSdp } = viewer;
  return { peerid, state, dtls, error, routed, ssrcs, answerSsrcs, payloadTypes, answerSdp };
}

async function measureJoin(pool, settings) {
  pool.start(0, settings, ['fanout-join']);
  const find = async () => (await pool.snapshot()).viewers.find((v) => v.peerid === 'fanout-join');
  let joined = null;
  await waitUntil(async () => {
    joined = await find();
    return joined && (joined.times.firstKeyFrame !== null || joined.error);
  }, 20000, 20);
  if (!joined || joined.times.firstKeyFrame === null) {
    return { error: joined ? joined.error || `no key frame (${joined.state})` : 'not started' };
  }
  const t = joined.times;
  return {
    callToAnswerMs: t.answered - t.started,
    answerToConnectedMs: t.connected === null ? null : t.connected - t.answered,
    callToKeyFrameMs: t.firstKeyFrame - t.started,
    connectedToKeyFrameMs: t.connected === null ? null : t.firstKeyFrame - t.connected,
    connectedToFirstPacketMs: t.connected === null ? null : t.firstPacket - t.connected,
  };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const settings = {
    base: args.base, url: args.url, options: args.options, codec: args.codec, flow: args.flow,
    concurrency: args.concurrency,
  };
  const idle = processFigures(args.serverPid);
  const processes = Math.max(1, Math.ceil(args.viewers / args.perProcess));
  const pool = new WorkerPool(processes);
  const started = now();
  const peerids = Array.from({ length: args.viewers }, (_, i) => `fanout-${i}`);
  // The first viewer opens the source alone, as one would; the others then join in parallel.
  pool.start(0, settings, [peerids[0]]);
  await waitUntil(() => pool.progress.length >= 1, 90000);
  const rest = peerids.slice(1);
  for (let p = 0; p < processes; p++) pool.start(p, settings, rest.filter((_, i) => i % processes === p));

  const setupBound = 60000 + 1000 * args.viewers;
  await waitUntil(() => pool.progress.length >= args.viewers, setupBound);
  const setupMs = now() - started;
  // Media for every viewer that was set up, or give up after a bounded wait.
  await waitUntil(async () => (await pool.snapshot()).viewers.every((v) => v.error || v.packets > 0), 20000, 500);
  await delay(args.warmup * 1000);

  const serverBefore = processFigures(args.serverPid);
  const viewersBefore = await pool.snapshot();
  await delay(args.seconds * 1000);
  const serverAfter = processFigures(args.serverPid);
  const viewersAfter = await pool.snapshot();
  const windowSeconds = (serverAfter.at - serverBefore.at) / 1000;

  const failed = viewersAfter.viewers.filter((v) => v.error);
  const silent = viewersAfter.viewers.filter((v) => !v.error && v.packets === 0);
  const join = args.join ? await measureJoin(pool, settings) : null;
  await pool.close();

  const result = {
    label: args.label,
    viewers: args.viewers,
    url: args.url,
    options: args.options,
    codec: args.codec,
    flow: args.flow,
    seconds: round(windowSeconds, 2),
    loadAverage: fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
    setupSeconds: round(setupMs / 1000, 1),
    serverIdle: { rssMB: round(idle.rssMB, 1), threads: idle.threads, fds: idle.fds },
    serverCpuPercent: round(100 * (serverAfter.cpuMs - serverBefore.cpuMs) / (serverAfter.at - serverBefore.at), 2),
    serverRssMB: round(serverAfter.rssMB, 1),
    serverThreads: serverAfter.threads,
    serverFds: serverAfter.fds,
    harnessProcesses: processes,
    harnessCpuPercent: round(100 * (viewersAfter.cpuMs - viewersBefore.cpuMs) / (viewersAfter.at - viewersBefore.at), 1),
    withMedia: viewersAfter.viewers.filter((v) => v.packets > 0 && v.peerid !== 'fanout-join').length,
    failed: failed.map(describeSilent),
    silent: silent.map(describeSilent),
    ...summarizeViewers(viewersBefore, viewersAfter, windowSeconds),
    join,
  };
  if (process.env.FANOUT_DEBUG) result.all = viewersAfter.viewers.map(describeSilent);
  console.log(JSON.stringify(result));
  if (args.requireAll && (failed.length || silent.length || result.withMedia !== args.viewers ||
      (join && join.error))) {
    console.error('not every viewer received media');
    process.exitCode = 1;
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
