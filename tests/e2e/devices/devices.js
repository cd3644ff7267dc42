// Local devices in headless Chromium through the viewer page: node devices.js BASE_URL SCENARIO
//   camera      the page lists cameras, windows, screens and configured streams; one click plays
//               the camera at its first capability (no options)
//   configured  the same list; one click plays the configured stream "cam" at the size of its
//               options
//   microphone  an audio-only source: the page says it gives no video, and the 440 Hz tone of the
//               recording device arrives (the strongest frequency of an AnalyserNode on the
//               received track; Chromium reports no inbound level without an audio output)
'use strict';
const { launchChromium, makeChecks, report, apiGet } = require('../scenario_lib');

const [base, scenario] = process.argv.slice(2);
const { failures, expect } = makeChecks();

const api = (path) => apiGet(base, path);

function trackPeerConnections() {
  const Native = window.RTCPeerConnection;
  window.testPeers = [];
  window.RTCPeerConnection = function (...args) {
    const pc = new Native(...args);
    window.testPeers.push(pc);
    return pc;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
}

async function openViewer(context) {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.log('page error:', error.message));
  await page.addInitScript(trackPeerConnections);
  await page.goto(`${base}/`);
  await page.waitForSelector('#media-status:not(:has-text("Loading"))', { timeout: 15000 });
  return page;
}

// The size of the picture once frames past the first ones have been shown.
async function pictureSize(page, least) {
  return page.waitForFunction((size) => {
    const video = document.getElementById('video');
    const now = `${video.videoWidth}x${video.videoHeight}`;
    return video.getVideoPlaybackQuality().totalVideoFrames > 10 && now === size && now;
  }, least, { timeout: 20000 }).then((handle) => handle.jsonValue(), () => null);
}

// What the browser received of the video, for failure messages.
async function videoStats(page) {
  return page.evaluate(async () => {
    const pc = window.testPeers[window.testPeers.length - 1];
    let found = {};
    if (pc) {
      (await pc.getStats()).forEach((stat) => {
        if (stat.type === 'inbound-rtp' && stat.kind === 'video') {
          found = { packets: stat.packetsReceived, frames: stat.framesDecoded, keyFrames: stat.keyFramesDecoded,
                    plis: stat.pliCount, state: pc.iceConnectionState };
        }
      });
    }
    return JSON.stringify(found);
  });
}

async function camera() {
  // The window manager may map the clock a moment after the server is up.
  let names = [];
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    names = ((await api('/api/getMediaList')) || []).map((entry) => entry.video);
    if (names.includes('window://clockwin')) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  expect(names[0] === 'videocap://0', 'the camera comes first in the media list');
  expect(names.includes('window://clockwin'), `the clock window is listed (${names})`);
  expect(names.some((name) => /^screen:\/\/\d+$/.test(name)), 'a screen is listed');
  expect(names[names.length - 1] === 'cam', 'the configured stream comes last');

  const context = await browser.newContext();
  const page = await openViewer(context);
  const buttons = await page.$$eval('#media-list button', (items) =>
    items.map((item) => item.dataset.url || item.dataset.audiourl));
  expect(JSON.stringify(buttons) === JSON.stringify(names), `the page lists every entry (${buttons})`);

  // One click; one call per server run (see run.sh).
  const [entry, size] = scenario === 'camera' ? ['videocap://0', '640x480'] : ['cam', '320x240'];
  await page.click(`#media-list button[data-url="${entry}"]`);
  const shown = await pictureSize(page, size);
  expect(shown === size, `${entry} plays at ${size}${shown ? '' : ' ' + await videoStats(page)}`);
  const notice = await page.textContent('#notice');
  expect(notice === '', `no notice while video plays (${notice})`);
  await page.click('#stop');
  await context.close();
}

async function microphone() {
  const devices = await api('/api/getAudioDeviceList');
  expect(JSON.stringify(devices) === '["audiocap://0","audiocap://1"]', `recording devices listed (${JSON.stringify(devices)})`);
  const playout = await api('/api/getAudioPlayoutList');
  expect(Array.isArray(playout) && playout.length === 2, 'playout devices listed');

  const context = await browser.newContext();
  const page = await openViewer(context);
  const offered = await page.$$eval('#audio-devices option', (items) => items.map((item) => item.value));
  expect(offered.includes('audiocap://1'), 'the page offers the recording devices');
  await page.fill('#audiourl', 'audiocap://1');
  await page.click('#start');
  const notice = await page.waitForFunction(() => {
    const text = document.getElementById('notice').textContent;
    return text && text;
  }, null, { timeout: 15000 }).then((handle) => handle.jsonValue(), () => '');
  expect(/gives no video/.test(notice), `the page says the source gives no video (${notice})`);

  // The strongest frequency of the received audio, and the inbound level.
  const measure = () => page.evaluate(async () => {
    const video = document.getElementById('video');
    const track = video.srcObject && video.srcObject.getAudioTracks()[0];
    if (!track) return null;
    if (!window.analyser) {
      const audio = new AudioContext();
      await audio.resume();
      window.analyser = audio.createAnalyser();
      window.analyser.fftSize = 8192;
      audio.createMediaStreamSource(new MediaStream([track])).connect(window.analyser);
      window.audioRate = audio.sampleRate;
    }
    const bins = new Float32Array(window.analyser.frequencyBinCount);
    window.analyser.getFloatFrequencyData(bins);
    let peak = 1;
    for (let i = 1; i < bins.length; ++i) if (bins[i] > bins[peak]) peak = i;
    let packets = 0;
    for (const pc of window.testPeers) {
      (await pc.getStats()).forEach((stat) => {
        if (stat.type === 'inbound-rtp' && stat.kind === 'audio') packets = stat.packetsReceived || 0;
      });
    }
    return { frequency: (peak * window.audioRate) / window.analyser.fftSize, packets, loudness: bins[peak] };
  });
  const toneHeard = (m) => m && m.loudness > -60 && Math.abs(m.frequency - 440) < 20 && m.packets > 50;
  let measured = null;
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    measured = await measure();
    if (toneHeard(measured)) break;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  expect(toneHeard(measured), `the 440 Hz tone arrives (${JSON.stringify(measured)})`);
  await page.click('#stop');
  await context.close();
}

const scenarios = { camera, configured: camera, microphone };
let browser;
(async () => {
  if (!scenarios[scenario]) throw new Error(`unknown scenario ${scenario}`);
  browser = await launchChromium();
  try {
    await scenarios[scenario]();
  } finally {
    await browser.close();
  }
  report(scenario, failures);
})().catch((error) => {
  console.log(error);
  process.exitCode = 1;
});
