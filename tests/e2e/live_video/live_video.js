// Plays live sources of the real server in headless Chromium and checks what a viewer sees.
// One group per run: node live_video.js BASE_URL GROUP
//   rtsp        RTSP H.264 over UDP, two viewers of one camera, a data time-out that reconnects,
//               the RTSP server restarted
//   file        Matroska H.264, H.265, VP9 and MJPEG, each played at its own rate
//   rtp         an rtp:// session sent by ffmpeg
//   transports  RTSP over TCP, HTTP tunnelling, RTSPS and Digest credentials in the URL
//   codecs      RTSP H.265, VP9 and MJPEG
//   options     width, height, roi_*, rotation and fps change the picture
// Environment: LIVE_VIDEO_WORK (the runner's folder: rtsp.pid, rtsp.log, the .mkv files),
// LIVE_VIDEO_FIXTURE (the RTSP server script).
'use strict';
const fs = require('fs');
const { spawn } = require('child_process');
const { launchChromium, makeChecks, report, apiGet, sleep } = require('../scenario_lib');

const RTSP = 'rtsp://127.0.0.1:8554';
const work = process.env.LIVE_VIDEO_WORK;

const [base, group] = process.argv.slice(2);
const { failures, expect } = makeChecks();

let browser;
let context;

const api = (path) => apiGet(base, path);

async function openViewer(video, options = '') {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.log('page error:', error.message));
  let query = `video=${encodeURIComponent(video)}`;
  if (options) query += `&options=${encodeURIComponent(options)}`;
  await page.goto(`${base}/?${query}`);
  return page;
}

// What the page's video shows: its size and the frames decoded so far.
async function shown(page) {
  return page.evaluate(() => {
    const video = document.getElementById('video');
    return { width: video.videoWidth, height: video.videoHeight,
             frames: video.getVideoPlaybackQuality().totalVideoFrames };
  });
}

// Resolves to "WxH" once more than `frames` frames were decoded, or null after the time-out.
async function playing(page, frames = 10, timeout = 40000) {
  return page.waitForFunction((least) => {
    const video = document.getElementById('video');
    return video.videoWidth > 0 && video.getVideoPlaybackQuality().totalVideoFrames > least &&
      `${video.videoWidth}x${video.videoHeight}`;
  }, frames, { timeout }).then((handle) => handle.jsonValue(), () => null);
}

// Frames per second decoded by the page over `ms`.
async function frameRate(page, ms = 3000) {
  const before = await shown(page);
  const started = Date.now();
  await sleep(ms);
  const after = await shown(page);
  return (after.frames - before.frames) * 1000 / (Date.now() - started);
}

async function plays(url, expectedSize, what, options = '') {
  const page = await openViewer(url, options);
  const size = await playing(page);
  expect(size === expectedSize, `${what} plays (${size}, expected ${expectedSize})`);
  return page;
}

// Waits until frames resume after a stall, up to `timeout`: the count must grow by `more`.
async function resumes(page, more, timeout) {
  const start = (await shown(page)).frames;
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if ((await shown(page)).frames > start + more) return true;
    await sleep(200);
  }
  return false;
}

function countInLog(file, text) {
  return fs.readFileSync(file, 'utf8').split('\n').filter((line) => line.includes(text)).length;
}

async function rtsp() {
  const page = await plays(`${RTSP}/h264`, '160x120', 'RTSP H.264 over UDP');
  await page.close();

  // Two viewers of one camera: one source, one RTSP session.
  const first = await plays(`${RTSP}/vod`, '160x120', 'first viewer of a camera');
  const second = await plays(`${RTSP}/vod`, '160x120', 'second viewer of the same camera');
  const streams = await api('/api/getStreamList');
  expect(streams && streams.length === 1, `one source for two viewers (${JSON.stringify(streams)})`);
  // One RTSP session for the video source and one for the audio source, whatever the viewers.
  const describes = countInLog(`${work}/rtsp.log`, 'DESCRIBE /vod');
  expect(describes === 2, `the camera is read once for video and once for audio (${describes} DESCRIBE)`);
  await first.close();
  await second.close();

  // /short stops sending after about a second: the data time-out reconnects and frames resume.
  const short = await plays(`${RTSP}/short`, '160x120', 'RTSP stream that stops', 'timeout=2');
  const plays1 = countInLog(`${work}/rtsp.log`, 'PLAY /short');
  expect(await resumes(short, 30, 20000), 'frames resume after the data time-out');
  expect(countInLog(`${work}/rtsp.log`, 'PLAY /short') > plays1, 'a new PLAY after the time-out');
  await short.close();

  // The RTSP server goes away and comes back: the same call plays again. A short data time-out,
  // so that the source reconnects before the engine gives up on a viewer that hears nothing.
  const call = await plays(`${RTSP}/h264`, '160x120', 'RTSP H.264 before the server restarts', 'timeout=2');
  const pid = Number(fs.readFileSync(`${work}/rtsp.pid`, 'utf8'));
  process.kill(pid);
  await sleep(1500);  // let the viewer notice nothing arrives (no fixed wait on a result)
  const restarted = spawn('/usr/bin/python3', [process.env.LIVE_VIDEO_FIXTURE, '--unshared', '--address', '127.0.0.1',
    '--port', '8554', '--lifetime', '120'], { stdio: ['ignore', fs.openSync(`${work}/rtsp2.log`, 'a'), 'inherit'] });
  try {
    expect(await resumes(call, 30, 40000), 'the same call plays again after the RTSP server restarted');
    // The audio source of the camera reconnects too: a DESCRIBE of its own after the restart.
    let describes = 0;
    for (const deadline = Date.now() + 30000; Date.now() < deadline && describes < 2; await sleep(200)) {
      describes = countInLog(`${work}/rtsp2.log`, 'DESCRIBE /h264');
    }
    expect(describes >= 2, `video and audio both reconnect after the restart (${describes} DESCRIBE)`);
  } finally {
    restarted.kill();
  }
  await call.close();
}

async function file() {
  for (const codec of ['h264', 'h265', 'vp9', 'mjpeg']) {
    const page = await plays(`file://${work}/${codec}.mkv`, '320x240', `Matroska ${codec}`);
    const rate = await frameRate(page);
    expect(rate > 20 && rate < 40, `Matroska ${codec} plays at its own 30 fps (${rate.toFixed(1)})`);
    await page.close();
  }
}

async function rtp() {
  const page = await plays('rtp://127.0.0.1:5004', '320x240', 'rtp:// H.264 sent by ffmpeg');
  await page.close();
}

async function transports() {
  for (const [url, options, what] of [
    [`${RTSP}/h264`, 'rtptransport=tcp', 'RTSP over TCP'],
    [`${RTSP}/h264`, 'rtptransport=http', 'RTSP tunnelled over HTTP'],
    ['rtsps://127.0.0.1:8555/h264', '', 'RTSPS'],
    [`rtsp://user:secret@127.0.0.1:8554/auth`, '', 'Digest credentials in the URL'],
  ]) {
    const page = await plays(url, '160x120', what, options);
    await page.close();
  }
}

async function codecs() {
  for (const [path, what] of [['/h265', 'RTSP H.265'], ['/vp9', 'RTSP VP9'], ['/mjpeg', 'RTSP MJPEG']]) {
    const page = await plays(`${RTSP}${path}`, '160x120', what);
    await page.close();
  }
}

async function options() {
  for (const [opts, size, what] of [
    ['width=320', '320x240', 'width alone keeps the aspect ratio'],
    ['width=80&height=80', '80x80', 'width and height'],
    ['roi_x=40&roi_y=20&roi_width=80&roi_height=60', '80x60', 'region of interest'],
    ['roi_x=1000', '160x120', 'a region outside the picture is ignored'],
    ['rotation=90', '120x160', 'rotation turns the picture'],
  ]) {
    const page = await plays(`${RTSP}/h264`, size, what, opts);
    await page.close();
  }
  const slow = await plays(`${RTSP}/h264`, '160x120', 'fps=10', 'fps=10');
  const rate = await frameRate(slow);
  expect(rate > 5 && rate < 15, `fps=10 lowers the frame rate of a 25 fps camera (${rate.toFixed(1)})`);
  await slow.close();
  // An option that is not a number makes no source: the call has no video, the server lives.
  const page = await openViewer(`${RTSP}/h264`, 'width=wide');
  expect(await playing(page, 10, 5000) === null, 'width=wide makes no video');
  await page.close();
}

const groups = { rtsp, file, rtp, transports, codecs, options };
(async () => {
  if (!groups[group]) throw new Error(`unknown group ${group}`);
  browser = await launchChromium();
  context = await browser.newContext();
  try {
    await groups[group]();
  } finally {
    await browser.close();
  }
  report(group, failures);
})().catch((error) => {
  console.log(error);
  process.exitCode = 1;
});
