// Plays already encoded H.264 sources of the server started with "-o" in headless Chromium:
// the picture arrives without being decoded or re-encoded in the server, and a viewer who joins
// a running stream sees a picture at once instead of waiting for the source's next key frame.
//   node pass_through.js BASE_URL SERVER_LOG
// Environment: PASS_THROUGH_WORK (the runner's folder, with long_gop.mkv).
'use strict';
const fs = require('fs');
const { launchChromium, makeChecks, report, sleep } = require('../scenario_lib');

const [base, serverLog] = process.argv.slice(2);
const work = process.env.PASS_THROUGH_WORK;
const { failures, expect } = makeChecks();

// Before the page runs: note (every 5 ms) when its peer connection connects and when the first
// video frame is shown, and keep the connection for the descriptions.
function instrument() {
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      window.testPc = this;
    }
  };
  const poll = setInterval(() => {
    const video = document.getElementById('video');
    if (!window.connectedAt && window.testPc && window.testPc.connectionState === 'connected') {
      window.connectedAt = performance.now();
    }
    if (!window.firstFrameAt && video && video.getVideoPlaybackQuality().totalVideoFrames > 0) {
      window.firstFrameAt = performance.now();
    }
    if (window.connectedAt && window.firstFrameAt) clearInterval(poll);
  }, 5);
}

async function openViewer(context, video) {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.log('page error:', error.message));
  await page.addInitScript(instrument);
  await page.goto(`${base}/?video=${encodeURIComponent(video)}`);
  return page;
}

// "WxH" once more than `frames` frames were decoded, or null after the time-out.
async function playing(page, frames = 10, timeout = 20000) {
  return page.waitForFunction((least) => {
    const video = document.getElementById('video');
    return video.videoWidth > 0 && video.getVideoPlaybackQuality().totalVideoFrames > least &&
      `${video.videoWidth}x${video.videoHeight}`;
  }, frames, { timeout }).then((handle) => handle.jsonValue(), () => null);
}

// The answer's H.264 format line: "a=fmtp:PT ...".
async function answerFormat(page) {
  return page.evaluate(() => {
    const sdp = window.testPc.remoteDescription.sdp;
    const pt = (sdp.match(/^m=video \d+ \S+ (\d+)/m) || [])[1];
    const codec = (sdp.match(new RegExp(`^a=rtpmap:${pt} (\\S+)`, 'm')) || [])[1];
    const fmtp = (sdp.match(new RegExp(`^a=fmtp:${pt} (.*)$`, 'm')) || [])[1] || '';
    return { codec, fmtp };
  });
}

const logLines = (text) => fs.readFileSync(serverLog, 'utf8').split('\n')
  .filter((line) => line.includes(text));

async function camera(context) {
  const page = await openViewer(context, 'rtsp://127.0.0.1:8554/h264');
  const size = await playing(page);
  expect(size === '160x120', `RTSP H.264 camera plays through (${size})`);
  const { codec, fmtp } = await answerFormat(page);
  expect(codec === 'H264/90000' && /packetization-mode=1/.test(fmtp),
    `H.264 answered with packetization-mode 1 (${codec} ${fmtp})`);
  // The first viewer too is answered with the camera's own profile and level.
  const profile = ((logLines('forwards H264')[0] || '').match(/forwards H264 ([0-9a-f]{6})/) || [])[1];
  expect(profile && fmtp.includes(`profile-level-id=${profile}`),
    `the answer carries the camera's profile-level-id ${profile}`);
  await page.close();
}

async function file(context) {
  const url = `file://${work}/long_gop.mkv`;
  const first = await openViewer(context, url);
  const size = await playing(first);
  expect(size === '640x360', `Matroska H.264 plays through (${size})`);
  // Join 5 s into the 10 s group of pictures (the stream started with the first viewer).
  await sleep(5000);
  const second = await openViewer(context, url);
  const secondSize = await playing(second, 10, 20000);
  expect(secondSize === '640x360', `a second viewer of the file plays (${secondSize})`);
  // The first picture may even come before the page hears that DTLS is done.
  const wait = Math.max(0, await second.evaluate(() => window.firstFrameAt - window.connectedAt));
  console.log(`second viewer: first frame ${wait.toFixed(0)} ms after connecting`);
  // Without a cached group it would wait about 5 s for the next key frame.
  expect(wait < 1500, `the second viewer sees a picture at once (${wait.toFixed(0)} ms)`);
  // The stream is known by now: the answer names its own Main profile and level.
  const forwarded = logLines('forwards H264').pop() || '';
  const profile = (forwarded.match(/forwards H264 ([0-9a-f]{6})/) || [])[1];
  const { fmtp } = await answerFormat(second);
  expect(profile && profile.startsWith('4d') && fmtp.includes(`profile-level-id=${profile}`),
    `the answer carries the stream's profile-level-id ${profile} (${fmtp})`);
  await first.close();
  await second.close();
}

(async () => {
  const browser = await launchChromium();
  const context = await browser.newContext();
  try {
    await camera(context);
    await file(context);
  } finally {
    await browser.close();
  }
  // Nothing was decoded or encoded in the server: only the null codec was made.
  expect(logLines('Create Null Decoder format:').length > 0, 'the sources use the null decoder');
  expect(logLines('Create Null Encoder format:').length > 0, 'the peers use the null encoder');
  expect(logLines('openh264 encoder').length === 0 && logLines('FFmpeg').length === 0,
    'no H.264 encoder or decoder ran in the server');
  report('pass-through', failures);
})().catch((error) => {
  console.log(error);
  process.exitCode = 1;
});
