// Calls the real server from headless Chromium and checks what a viewer sees and what the API
// reports. One scenario per run: node server_call.js BASE_URL SCENARIO
//   call     screen and window calls through /api/call, options scale the picture, the server's
//            data channel opens, /api/getPeerConnectionList describes the connected peer
//   offer    a call through /api/createOffer and /api/setAnswer
//   share    two viewers of one screen share one source; hang-ups remove it with the last one
//   evict    (server started with -m 1) a second viewer evicts the first
//   vanish   a page that goes away without hanging up is hung up once its ICE connection fails
'use strict';
const http = require('http');
const { launchChromium, makeChecks, report, waitFor } = require('../scenario_lib');

const [base, scenario] = process.argv.slice(2);
const { failures, expect } = makeChecks();

// One request on a connection of its own: the server closes idle keep-alive connections after a
// short while, and a reused one may be closed under the request.
function api(path) {
  return new Promise((resolve, reject) => {
    http.get(`${base}${path}`, { agent: false }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => {
        if (response.statusCode === 500) resolve(null);  // how a null answer goes out over HTTP
        else resolve(text ? JSON.parse(text) : null);
      });
    }).on('error', reject);
  });
}

// The screen at 30 frames per second (unpaced capture would take a core per source).
const PACED_SCREEN = `video=screen://&options=${encodeURIComponent('fps=30')}`;

// Peer ids the server knows, in list order.
async function peerIds() {
  const list = (await api('/api/getPeerConnectionList')) || [];
  return list.map((entry) => Object.keys(entry)[0]);
}

// Keeps every RTCPeerConnection the page makes reachable from the test.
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

// The page's peer id is the one of its "/api/call" request.
async function openViewer(context, query) {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.log('page error:', error.message));
  page.peerid = new Promise((resolve) => {
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname === '/api/call') resolve(url.searchParams.get('peerid'));
    });
  });
  await page.addInitScript(trackPeerConnections);
  await page.goto(`${base}/?${query}`);
  return page;
}

// What the page's connections received, for the log of a viewer that does not play.
async function receiveStats(page) {
  return page.evaluate(async () => Promise.all((window.testPeers || []).map(async (pc) => {
    const entry = { connection: pc.connectionState };
    (await pc.getStats()).forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') {
        for (const key of ['packetsReceived', 'framesDecoded', 'keyFramesDecoded', 'pliCount', 'nackCount']) {
          entry[key] = s[key];
        }
      }
      if (s.type === 'transport') entry.transportPackets = s.packetsReceived;
    });
    return entry;
  }))).catch((error) => String(error));
}

const decodedFrames = (page) =>
  page.evaluate(() => document.getElementById('video').getVideoPlaybackQuality().totalVideoFrames);

// Resolves to the video size once more than `frames` frames were decoded, or null.
async function playing(page, frames = 10) {
  return page.waitForFunction((least) => {
    const video = document.getElementById('video');
    return video.videoWidth > 0 && video.getVideoPlaybackQuality().totalVideoFrames > least &&
      `${video.videoWidth}x${video.videoHeight}`;
  }, frames, { timeout: 15000 }).then((handle) => handle.jsonValue(), async () => {
    console.log(`not playing, received: ${JSON.stringify(await receiveStats(page))}`);
    return null;
  });
}

async function pageMessages(page) {
  return page.$$eval('#messages li', (items) => items.map((item) => item.textContent));
}

async function call() {
  const context = await browser.newContext();
  const screen = await openViewer(context, 'video=screen://');
  expect(await playing(screen) === '1280x720', 'screen:// plays at the screen size');
  const opened = await waitFor(async () => (await pageMessages(screen)).includes('ServerDataChannel open'), 5000);
  expect(opened, '"ServerDataChannel open" shown');

  const [peer] = await api('/api/getPeerConnectionList');
  const content = Object.values(peer)[0];
  expect(['connected', 'completed'].includes(content.ice_state), `ice_state of a connected peer (${content.ice_state})`);
  expect(content.pc_state === 'connected', `pc_state of a connected peer (${content.pc_state})`);
  expect(content.signaling_state === 'stable', 'signaling_state stable');
  expect(/^v=0/.test(content.sdp) && /a=sendonly/.test(content.sdp), 'local description listed');
  expect(Array.isArray(content.candidateList) && content.candidateList.length > 0, 'server candidates listed');
  expect(content.streams && Object.keys(content.streams).length === 1, 'one stream listed');
  await screen.close();

  const window = await openViewer(context, `video=${encodeURIComponent('window://clockwin')}&options=${encodeURIComponent('width=320&height=240&bitrate=300000')}`);
  expect(await playing(window) === '320x240', 'window://clockwin plays scaled to width and height');
  await window.close();
  await context.close();
}

async function offer() {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${base}/viewer.css`);  // same origin, no call of its own
  const result = await page.evaluate(async () => {
    const peerid = `offer-${Math.random()}`;
    const get = async (path, body) => {
      const response = await fetch(path, body ? { method: 'POST', body: JSON.stringify(body) } : {});
      return response.json();
    };
    const pc = new RTCPeerConnection();
    const video = document.createElement('video');
    video.muted = true;
    document.body.appendChild(video);
    pc.ontrack = (event) => { video.srcObject = event.streams[0] || new MediaStream([event.track]); video.play(); };
    let channel = null;
    pc.ondatachannel = (event) => { channel = event.channel; };
    const channelState = () => (channel ? `${channel.label} ${channel.readyState}` : 'none');
    const offerSdp = await get(`/api/createOffer?peerid=${peerid}&url=${encodeURIComponent('screen://')}`);
    await pc.setRemoteDescription(offerSdp);
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    await get(`/api/setAnswer?peerid=${peerid}`, { type: answer.type, sdp: answer.sdp });
    pc.onicecandidate = (event) => {
      if (event.candidate) get(`/api/addIceCandidate?peerid=${peerid}`, event.candidate.toJSON());
    };
    const deadline = Date.now() + 15000;
    while (Date.now() < deadline) {
      for (const candidate of (await get(`/api/getIceCandidate?peerid=${peerid}`)) || []) {
        await pc.addIceCandidate(candidate).catch(() => {});
      }
      if (video.videoWidth > 0 && video.getVideoPlaybackQuality().totalVideoFrames > 10 &&
          channelState() === 'ServerDataChannel open') {
        break;
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    return { size: `${video.videoWidth}x${video.videoHeight}`, channel: channelState() };
  });
  expect(result.size === '1280x720', `createOffer/setAnswer call plays (${result.size})`);
  expect(result.channel === 'ServerDataChannel open', `the server's data channel opens (${result.channel})`);
  await context.close();
}

async function share() {
  const context = await browser.newContext();
  const first = await openViewer(context, PACED_SCREEN);
  const second = await openViewer(context, PACED_SCREEN);
  expect(await playing(first) && await playing(second), 'both viewers play');
  const streams = await api('/api/getStreamList');
  expect(streams.length === 1, `one source for two viewers (${JSON.stringify(streams)})`);
  // The peer list is ordered by id, not by age: each page's own id says which is which.
  const [a, b] = [await first.peerid, await second.peerid];
  expect((await peerIds()).sort().join() === [a, b].sort().join(), 'both peers listed');
  expect(await api(`/api/hangup?peerid=${encodeURIComponent(a)}`) === true, 'hangup answers true');
  const framesAtHangup = await decodedFrames(second);
  expect(await api(`/api/hangup?peerid=${encodeURIComponent(a)}`) === null, 'hangup again answers null');
  expect((await api('/api/getStreamList')).length === 1, 'the source stays while a viewer is left');
  expect(await playing(second, framesAtHangup + 20), 'the other viewer still plays');
  expect(await api(`/api/hangup?peerid=${encodeURIComponent(b)}`) === true, 'second hangup answers true');
  expect((await api('/api/getStreamList')).length === 0, 'the last hangup removes the source');
  await context.close();
}

async function evict() {
  const context = await browser.newContext();
  const first = await openViewer(context, PACED_SCREEN);
  expect(await playing(first), 'first viewer plays');
  const older = await first.peerid;
  const second = await openViewer(context, PACED_SCREEN);
  expect(await playing(second), 'second viewer plays');
  const left = await peerIds();
  const newer = await second.peerid;
  expect(left.length === 1 && left[0] === newer && newer !== older,
    `the older viewer is evicted (${JSON.stringify(left)})`);
  await context.close();
}

async function vanish() {
  const context = await browser.newContext();
  const page = await openViewer(context, PACED_SCREEN);
  expect(await playing(page), 'viewer plays');
  expect((await peerIds()).length === 1, 'one peer');
  // Leave without a word: no hang-up request goes out, the media just stops.
  await page.evaluate(() => {
    window.fetch = () => new Promise(() => {});
    navigator.sendBeacon = () => true;
  });
  const started = Date.now();
  await context.close();
  // A vanished page stops answering consent checks and sending RTCP: within about a minute.
  const gone = await waitFor(async () => (await peerIds()).length === 0, 80000);
  expect(gone, `the vanished viewer is hung up (${Date.now() - started} ms)`);
}

const scenarios = { call, offer, share, evict, vanish };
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
