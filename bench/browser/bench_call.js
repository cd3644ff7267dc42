// Browser benchmarks of the server (headless Chromium):
//   node bench_call.js BASE_URL latency CALLS   time from posting the offer to /api/call to the
//                                               first decoded frame, per call, and the median
//   node bench_call.js BASE_URL latency-warm CALLS  the same while another viewer keeps the source
//                                               running
//   node bench_call.js BASE_URL viewers N SECONDS PID   N viewers of one screen; prints the
//                                               server's CPU use (% of one core) over SECONDS
// BENCH_URL and BENCH_OPTIONS choose the source (default "screen://" with "fps=30").
'use strict';
const fs = require('fs');
const { launchChromium } = require('../../tests/e2e/scenario_lib');

const URL = process.env.BENCH_URL || 'screen://';
// BENCH_OPTIONS replaces the stream options (an empty text: the source unpaced).
const OPTIONS = process.env.BENCH_OPTIONS ?? 'fps=30';

// One call made by the page's own code, timed from the offer's POST to the first frame.
async function timedCall(page, peerid) {
  return page.evaluate(async ({ peerid, url, options }) => {
    const pc = new RTCPeerConnection();
    window.benchPeers = (window.benchPeers || []).concat(pc);
    pc.addTransceiver('video', { direction: 'recvonly' });
    // One visible video at a time: Chromium pauses muted videos outside the viewport.
    document.querySelectorAll('video').forEach((old) => old.remove());
    const video = document.createElement('video');
    video.muted = true;
    video.style = 'position: fixed; left: 0; top: 0; width: 320px; height: 180px';
    document.body.appendChild(video);
    pc.ontrack = (event) => {
      video.srcObject = new MediaStream([event.track]);
      video.play().catch(() => {});
    };
    // The first decoded frame, as the receiver's statistics count it (polled every 5 ms).
    const firstFrame = (async () => {
      for (;;) {
        const stats = await pc.getStats();
        let decoded = 0;
        stats.forEach((s) => { if (s.type === 'inbound-rtp' && s.kind === 'video') decoded = s.framesDecoded; });
        if (decoded > 0) return performance.now();
        if (pc.connectionState === 'closed') return null;
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    })();
    await pc.setLocalDescription(await pc.createOffer());
    const query = `peerid=${peerid}&url=${encodeURIComponent(url)}&options=${encodeURIComponent(options)}`;
    const started = performance.now();
    const answer = await (await fetch(`/api/call?${query}`, { method: 'POST', body: JSON.stringify(pc.localDescription) })).json();
    await pc.setRemoteDescription(answer);
    pc.onicecandidate = (event) => {
      if (event.candidate) fetch(`/api/addIceCandidate?peerid=${peerid}`, { method: 'POST', body: JSON.stringify(event.candidate) });
    };
    let done = false;
    firstFrame.then(() => { done = true; });
    (async () => {
      const seen = new Set();
      for (let i = 0; i < 100 && !done; i++) {
        for (const candidate of (await (await fetch(`/api/getIceCandidate?peerid=${peerid}`)).json()) || []) {
          if (!seen.has(candidate.candidate)) { seen.add(candidate.candidate); await pc.addIceCandidate(candidate).catch(() => {}); }
        }
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    })();
    const frame = await Promise.race([firstFrame, new Promise((resolve) => setTimeout(() => resolve(null), 10000))]);
    if (frame === null) {
      const stats = await pc.getStats();
      const parts = [pc.connectionState];
      stats.forEach((s) => { if (s.type === 'inbound-rtp') parts.push(`${s.kind} packets ${s.packetsReceived} decoded ${s.framesDecoded} keyframes ${s.keyFramesDecoded} pli ${s.pliCount}`); });
      console.warn(`no frame: ${parts.join(', ')}; video ${video.videoWidth}x${video.videoHeight} paused=${video.paused}`);
      return null;
    }
    return frame - started;
  }, { peerid, url: URL, options: OPTIONS });
}

// CPU seconds of each thread of the process, summed by thread name (digits dropped, so that
// the threads of every viewer fall together).
function threadSeconds(pid) {
  const result = new Map();
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    let stat;
    try { stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8'); } catch { continue; }
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/[0-9]+/g, '#');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const entry = result.get(name) || { seconds: 0, count: 0 };
    entry.seconds += (Number(fields[11]) + Number(fields[12])) / 100;
    entry.count += 1;
    result.set(name, entry);
  }
  return result;
}

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime + stime, in clock ticks
}

const median = (values) => { const s = [...values].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

(async () => {
  const [base, mode, ...args] = process.argv.slice(2);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    page.on('console', (message) => console.log('page:', message.text()));
    await page.goto(`${base}/viewer.css`);
    if (mode === 'latency' || mode === 'latency-warm') {
      if (mode === 'latency-warm' && await timedCall(page, 'bench-hold') === null) {
        throw new Error('the holding viewer got no frame');
      }
      const times = [];
      for (let i = 0; i < Number(args[0]); i++) {
        const ms = await timedCall(page, `bench-${i}`);
        times.push(ms === null ? Infinity : ms);
        await page.evaluate(() => window.benchPeers.pop().close());
        await fetch(`${base}/api/hangup?peerid=bench-${i}`);
      }
      console.log(`offer to first frame (ms): ${times.map((t) => t.toFixed(0)).join(' ')}`);
      console.log(`median: ${median(times).toFixed(0)} ms`);
    } else if (mode === 'viewers') {
      const [count, seconds, pid] = args.map(Number);
      for (let i = 0; i < count; i++) {
        if (await timedCall(page, `viewer-${i}`) === null) throw new Error(`viewer ${i} got no frame`);
      }
      await new Promise((resolve) => setTimeout(resolve, 2000));  // settle
      const before = cpuSeconds(pid);
      const threadsBefore = threadSeconds(pid);
      const t0 = Date.now();
      await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
      const used = cpuSeconds(pid) - before;
      const window = (Date.now() - t0) / 1000;
      const threadsAfter = threadSeconds(pid);
      const busiest = [...threadsAfter].map(([name, entry]) => {
        const earlier = threadsBefore.get(name);
        return [name, entry.count, 100 * (entry.seconds - (earlier ? earlier.seconds : 0)) / window];
      }).sort((a, b) => b[2] - a[2]);
      const fds = fs.readdirSync(`/proc/${pid}/fd`).length;
      console.log(`  threads ${[...threadsAfter.values()].reduce((n, e) => n + e.count, 0)}, fds ${fds}`);
      console.log(`  by thread name (count, % of one core): ${busiest.slice(0, Number(process.env.BENCH_THREAD_NAMES || 12)).map(([n, c, p]) => `${n} x${c} ${p.toFixed(1)}`).join('; ')}`);
      const fps = await page.evaluate(async () => {
        const stats = await window.benchPeers[0].getStats();
        let value = 0;
        stats.forEach((s) => { if (s.type === 'inbound-rtp' && s.kind === 'video') value = s.framesPerSecond; });
        return value;
      });
      console.log(`${count} viewer(s): server CPU ${(100 * used / ((Date.now() - t0) / 1000)).toFixed(0)}% of one core, first viewer ${fps} fps`);
    }
  } finally {
    await browser.close();
  }
})().catch((error) => { console.log(error); process.exitCode = 1; });
