// A page sends its camera and microphone (Chromium's fake devices) to the server through
// "/api/call" without a source: the server only receives. Checks, from the server's log and API:
// the remote stream is added with one video and one audio track, the sinks sit on the page's own
// track ids, the video sink receives frames of the camera's size and the audio sink 10 ms blocks,
// the peer listing shows a connection that receives video and audio and sends nothing, and a
// hang-up removes the sinks and the peer.
//   node browser_sends.js BASE_URL SERVER_LOG
'use strict';
const fs = require('fs');
const { launchChromium, makeChecks, report, apiGet, waitFor } = require('../scenario_lib');

const [base, logPath] = process.argv.slice(2);
const { failures, expect } = makeChecks();
const PEERID = 'sender';
const FAKE_DEVICES = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];

const serverLog = () => fs.readFileSync(logPath, 'latin1');
const count = (regex) => (serverLog().match(regex) || []).length;
const VIDEO_FRAME = /OnFrame frame:320x240/g;
const AUDIO_BLOCK = /OnDatasize:16 format:(\d+)\/(\d+)\/(\d+)/g;

// Runs in the page: calls the server with the camera and microphone and trickles candidates both
// ways until the connection is up. Returns the page's track ids and its connection state.
async function callWithCameraAndMicrophone(peerid) {
  const post = async (path, body) => {
    const response = await fetch(path, { method: 'POST', body: JSON.stringify(body) });
    return response.ok ? response.json() : null;
  };
  const media = await navigator.mediaDevices.getUserMedia(
    { video: { width: { exact: 320 }, height: { exact: 240 } }, audio: true });
  const [video] = media.getVideoTracks();
  const [audio] = media.getAudioTracks();
  // Keeps the size on a busy machine: frames are dropped instead of scaled down.
  video.contentHint = 'detail';
  const pc = new RTCPeerConnection();
  window.pc = pc;
  media.getTracks().forEach((track) => pc.addTrack(track, media));
  pc.onicecandidate = (event) => {
    if (event.candidate) post(`/api/addIceCandidate?peerid=${peerid}`, event.candidate.toJSON());
  };
  await pc.setLocalDescription(await pc.createOffer());
  const answer = await post(`/api/call?peerid=${peerid}`, pc.localDescription.toJSON());
  if (!answer) return { state: 'no answer' };
  await pc.setRemoteDescription(answer);
  const deadline = Date.now() + 20000;
  while (pc.connectionState !== 'connected' && Date.now() < deadline) {
    const candidates = (await (await fetch(`/api/getIceCandidate?peerid=${peerid}`)).json()) || [];
    for (const candidate of candidates) await pc.addIceCandidate(candidate).catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  return { video: video.id, audio: audio.id, state: pc.connectionState };
}

// The direction of each media section of an SDP text, by kind: {video: 'recvonly', ...}.
function directions(sdp) {
  const result = {};
  for (const section of sdp.split(/\r\nm=/).slice(1)) {
    const direction = /a=(sendrecv|sendonly|recvonly|inactive)/.exec(section);
    result[section.split(' ')[0]] = direction && direction[1];
  }
  return result;
}

async function checkReceiving(tracks) {
  const log = serverLog();
  expect(log.includes('OnAddStream nb video tracks:1') && log.includes('OnAddStream nb audio tracks:1'),
    'the remote stream is added with one video and one audio track');
  expect(log.includes(`VideoSink videotrack:${tracks.video}`), 'a video sink on the page\'s camera track');
  expect(log.includes(`AudioSink audiotrack:${tracks.audio}`), 'an audio sink on the page\'s microphone track');

  const frames = await waitFor(() => count(VIDEO_FRAME) >= 30, 20000);
  expect(frames, `the video sink receives 320x240 frames (${count(VIDEO_FRAME)})`);
  const blocks = await waitFor(() => count(AUDIO_BLOCK) >= 50, 20000);
  const [, rate, channels, samples] = AUDIO_BLOCK.exec(serverLog()) || [];
  AUDIO_BLOCK.lastIndex = 0;
  expect(blocks && Number(samples) * 100 === Number(rate) && Number(channels) >= 1,
    `the audio sink receives 10 ms blocks (${count(AUDIO_BLOCK)}, ${rate} Hz, ${channels} channels)`);

  const list = (await apiGet(base, '/api/getPeerConnectionList')) || [];
  const entry = list.length === 1 ? list[0][PEERID] : null;
  expect(entry && entry.pc_state === 'connected', `the peer is listed, connected (${JSON.stringify(list).slice(0, 200)})`);
  const sections = entry ? directions(entry.sdp) : {};
  expect(sections.video === 'recvonly' && sections.audio === 'recvonly',
    `the listed answer receives video and audio (${JSON.stringify(sections)})`);
  expect(entry && entry.streams === null, 'the listing shows no stream sent by the server');
}

async function checkHangUp(tracks) {
  expect(await apiGet(base, `/api/hangup?peerid=${PEERID}`) === true, 'hangup answers true');
  const ended = await waitFor(() => {
    const log = serverLog();
    return log.includes(`~VideoSink videotrack:${tracks.video}`) &&
      log.includes(`~AudioSink audiotrack:${tracks.audio}`);
  }, 10000);
  expect(ended, 'the hang-up removes both sinks');
  const list = await apiGet(base, '/api/getPeerConnectionList');
  expect(Array.isArray(list) && list.length === 0, 'no peer is left');
}

(async () => {
  const browser = await launchChromium(FAKE_DEVICES);
  try {
    const page = await browser.newPage();
    page.on('pageerror', (error) => console.log('page error:', error.message));
    await page.goto(`${base}/viewer.css`);  // same origin, a secure context for getUserMedia
    const tracks = await page.evaluate(callWithCameraAndMicrophone, PEERID);
    expect(tracks.state === 'connected', `the page's call connects (${tracks.state})`);
    if (tracks.state === 'connected') {
      await checkReceiving(tracks);
      await checkHangUp(tracks);
    }
  } finally {
    await browser.close();
  }
  report('browser_sends', failures);
})().catch((error) => {
  console.log(error);
  process.exitCode = 1;
});
