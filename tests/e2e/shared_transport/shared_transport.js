// Plays the server's sources in headless Chromium over the shared transport (one socket and one
// thread in the server for every viewer): the screen encoded to VP8, a Matroska H.264 file
// forwarded as it is ("-o"), the data channels both ways, a second viewer, and hang-ups.
//   node shared_transport.js SCREEN_URL SCREEN_LOG FORWARD_URL FORWARD_LOG
// Environment: SHARED_TRANSPORT_WORK (the runner's folder, with h264.mkv).
'use strict';
const fs = require('fs');
const { launchChromium, makeChecks, report, apiGet, waitFor } = require('../scenario_lib');

const [screenBase, screenLog, forwardBase, forwardLog] = process.argv.slice(2);
const work = process.env.SHARED_TRANSPORT_WORK;
const { failures, expect } = makeChecks();

// Keeps the page's peer connection reachable from the test.
function trackPeerConnection() {
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      window.testPc = this;
    }
  };
}

async function openViewer(context, base, query) {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.log('page error:', error.message));
  page.peerid = new Promise((resolve) => {
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname === '/api/call') resolve(url.searchParams.get('peerid'));
    });
  });
  await page.addInitScript(trackPeerConnection);
  await page.goto(`${base}/?${query}`);
  return page;
}

const decodedFrames = (page) =>
  page.evaluate(() => document.getElementById('video').getVideoPlaybackQuality().totalVideoFrames);

// "WxH" once more than `frames` frames were decoded, or null after the time-out.
async function playing(page, frames = 10, timeout = 20000) {
  return page.waitForFunction((least) => {
    const video = document.getElementById('video');
    return video.videoWidth > 0 && video.getVideoPlaybackQuality().totalVideoFrames > least &&
      `${video.videoWidth}x${video.videoHeight}`;
  }, frames, { timeout }).then((handle) => handle.jsonValue(), async () => {
    const stats = await page.evaluate(async () => {
      const entry = { connection: window.testPc && window.testPc.connectionState };
      if (window.testPc) {
        (await window.testPc.getStats()).forEach((s) => {
          if (s.type === 'inbound-rtp' && s.kind === 'video') {
            entry.packets = s.packetsReceived;
            entry.decoded = s.framesDecoded;
          }
        });
      }
      return entry;
    }).catch((error) => String(error));
    console.log(`not playing: ${JSON.stringify(stats)}`);
    return null;
  });
}

const answeredByTransport = (page) =>
  page.evaluate(() => /^a=ice-lite/m.test(window.testPc.remoteDescription.sdp));

// What the server sent on the data channels (the page marks each line with who said it).
const pageMessages = (page) =>
  page.$$eval('#messages li[data-from~=server]', (items) => items.map((item) => item.textContent));

const logLines = (log, text) => fs.readFileSync(log, 'utf8').split('\n')
  .filter((line) => line.includes(text));

async function screen(context) {
  const query = `video=screen://&options=${encodeURIComponent('fps=30')}`;
  const first = await openViewer(context, screenBase, query);
  expect(await playing(first) === '1280x720', 'the screen plays over the shared transport (VP8)');
  expect(await answeredByTransport(first), 'the answer is the shared transport\'s (ICE lite)');
  const codec = await first.evaluate(() => {
    const sdp = window.testPc.remoteDescription.sdp;
    const pt = (sdp.match(/^m=video \d+ \S+ (\d+)/m) || [])[1];
    return (sdp.match(new RegExp(`^a=rtpmap:${pt} (\\S+)`, 'm')) || [])[1];
  });
  expect(codec === 'VP8/90000', `VP8 answered (${codec})`);

  // The server's channel (made before the offer) and the page's, both ways.
  const opened = await waitFor(async () => {
    const messages = await pageMessages(first);
    return messages.includes('ServerDataChannel open') && messages.includes('ClientDataChannel open');
  }, 10000);
  expect(opened, 'the server\'s text arrives on both channels ("ServerDataChannel open", "ClientDataChannel open")');
  await first.fill('#message', 'hello from the page');
  await first.click('#send button, #send [type=submit]').catch(() => first.press('#message', 'Enter'));
  const heard = await waitFor(() => logLines(screenLog, 'msg:hello from the page').length > 0, 10000);
  expect(heard, 'the page\'s text reaches the server');

  const [peer] = await apiGet(screenBase, '/api/getPeerConnectionList');
  const content = Object.values(peer)[0];
  expect(['connected', 'completed'].includes(content.ice_state), `ice_state listed (${content.ice_state})`);
  expect(Array.isArray(content.candidateList) && content.candidateList.length > 0,
    'the server\'s candidates listed');

  // A second viewer joins the running screen; both play on.
  const second = await openViewer(context, screenBase, query);
  expect(await playing(second) === '1280x720', 'a second viewer plays');
  const before = await decodedFrames(first);
  expect(await playing(first, before + 20), 'the first viewer plays on');
  expect(logLines(screenLog, 'Answering over the shared transport').length >= 2,
    'both viewers answered over the shared transport');

  // The server hangs the first viewer up: the page sees it.
  const peerid = await first.peerid;
  expect(await apiGet(screenBase, `/api/hangup?peerid=${encodeURIComponent(peerid)}`) === true,
    'hangup answers true');
  const ended = await waitFor(() => first.evaluate(() =>
    ['closed', 'failed', 'disconnected'].includes(window.testPc.connectionState) ||
    [...document.querySelectorAll('#messages li')].some((li) => li.textContent === 'ServerDataChannel closed')),
  15000);
  expect(ended, 'the page sees the server hang up');
  const left = await decodedFrames(second);
  expect(await playing(second, left + 20), 'the other viewer plays on');

  // The page leaves without a word: the server hangs it up once it falls silent.
  const other = await second.peerid;
  await second.close();
  const gone = await waitFor(async () =>
    !((await apiGet(screenBase, '/api/getPeerConnectionList')) || [])
      .some((entry) => Object.keys(entry)[0] === other), 40000);
  expect(gone, 'a viewer that leaves is hung up');
  await first.close();
}

async function forward(context) {
  const page = await openViewer(context, forwardBase, `video=${encodeURIComponent(`file://${work}/h264.mkv`)}`);
  expect(await playing(page) === '640x360', 'a Matroska H.264 file plays through over the shared transport');
  expect(await answeredByTransport(page), 'the forwarded stream\'s answer is the shared transport\'s');
  // A viewer joining the running file starts from the cached group of pictures.
  const second = await openViewer(context, forwardBase, `video=${encodeURIComponent(`file://${work}/h264.mkv`)}`);
  expect(await playing(second) === '640x360', 'a second viewer of the file plays');
  expect(logLines(forwardLog, 'Create Null Encoder format:').length > 0, 'nothing is encoded again');
  await second.close();
  await page.close();
}

(async () => {
  const browser = await launchChromium();
  const context = await browser.newContext();
  try {
    await screen(context);
    await forward(context);
  } finally {
    await browser.close();
  }
  report('shared-transport', failures);
})().catch((error) => {
  console.log(error);
  process.exitCode = 1;
});
