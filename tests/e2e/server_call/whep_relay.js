// Plain WHEP and TURN relaying from headless Chromium against the real server.
//   node whep_relay.js BASE_URL SCENARIO
//   whep   a page of its own POSTs its offer as application/sdp to /api/whep, trickles its
//          candidates by PATCH to the returned Location, plays screen:// and leaves by DELETE
//   relay  (server started with -T) a relay-only page with the ICE servers of
//          /api/getIceServers plays screen:// through the embedded TURN server
'use strict';
const { launchChromium, makeChecks, report } = require('../scenario_lib');

const [base, scenario] = process.argv.slice(2);
const { failures, expect } = makeChecks();

async function peerList() {
  const response = await fetch(`${base}/api/getPeerConnectionList`);
  return response.status === 200 ? response.json() : [];
}

// Runs in the page: a WHEP viewer of screen://. With `relay` the page takes the server's ICE
// servers, keeps to relayed candidates and sends its offer once gathering is complete.
// Returns what the test checks; the connection stays up in window.whep for the next steps.
async function startWhep({ relay }) {
  const config = relay
    ? { ...(await (await fetch('/api/getIceServers')).json()), iceTransportPolicy: 'relay' }
    : {};
  const pc = new RTCPeerConnection(config);
  const video = document.createElement('video');
  video.muted = true;
  document.body.appendChild(video);
  pc.ontrack = (event) => { video.srcObject = event.streams[0] || new MediaStream([event.track]); video.play(); };
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.addTransceiver('audio', { direction: 'recvonly' });

  const pending = [];
  const patches = [];
  let location = null;
  const patch = (fragment) => patches.push(fetch(location, {
    method: 'PATCH', headers: { 'Content-Type': 'application/trickle-ice-sdpfrag' }, body: fragment,
  }).then((response) => response.status));
  const send = (candidate) => patch(candidate
    ? `a=mid:${candidate.sdpMid}\r\na=${candidate.candidate}\r\n`
    : 'a=end-of-candidates\r\n');
  const gathered = new Promise((resolve) => {
    pc.onicecandidate = (event) => {
      if (!event.candidate) resolve();
      if (relay) return;  // the offer carries them all
      if (location) send(event.candidate); else pending.push(event.candidate);
    };
  });

  await pc.setLocalDescription(await pc.createOffer());
  if (relay) await gathered;
  const response = await fetch('/api/whep?url=screen://', {
    method: 'POST', headers: { 'Content-Type': 'application/sdp' }, body: pc.localDescription.sdp,
  });
  const answer = await response.text();
  location = response.headers.get('Location');
  const result = {
    status: response.status, location, contentType: response.headers.get('Content-Type'),
    relayCandidatesInOffer: (pc.localDescription.sdp.match(/typ relay/g) || []).length,
  };
  if (response.status !== 201 || !location) return result;
  await pc.setRemoteDescription({ type: 'answer', sdp: answer });
  for (const candidate of pending.splice(0)) send(candidate);

  const deadline = Date.now() + 20000;
  while (Date.now() < deadline &&
         !(video.videoWidth > 0 && video.getVideoPlaybackQuality().totalVideoFrames > 10)) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  result.size = `${video.videoWidth}x${video.videoHeight}`;
  result.patchStatuses = await Promise.all(patches);
  window.whep = { pc, video, location };
  return result;
}

// Runs in the page: decoded frames now, and the selected pair's candidate types.
async function whepStats() {
  const stats = await window.whep.pc.getStats();
  let pair = null;
  let framesDecoded = 0;
  stats.forEach((report) => {
    if (report.type === 'candidate-pair' && report.state === 'succeeded' && report.nominated) pair = report;
    if (report.type === 'inbound-rtp' && report.kind === 'video') framesDecoded = report.framesDecoded;
  });
  return {
    framesDecoded,
    local: pair && stats.get(pair.localCandidateId).candidateType,
    remote: pair && stats.get(pair.remoteCandidateId).candidateType,
  };
}

async function leave() {
  const remove = async () => (await fetch(window.whep.location, { method: 'DELETE' })).status;
  // DELETE first, as a client ends its session: a server that hears the closed connection's RTCP
  // BYE at once has hung the peer up before a DELETE sent after close() arrives.
  const first = await remove();
  window.whep.pc.close();
  return [first, await remove()];
}

async function openPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on('pageerror', (error) => console.log('page error:', error.message));
  await page.goto(`${base}/viewer.css`);  // same origin, no call of its own
  return { context, page };
}

async function framesRise(page) {
  const before = (await page.evaluate(whepStats)).framesDecoded;
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const after = await page.evaluate(whepStats);
  expect(after.framesDecoded > before, `framesDecoded rises (${before} -> ${after.framesDecoded})`);
  return after;
}

async function whep() {
  const { context, page } = await openPage();
  const result = await page.evaluate(startWhep, {});
  expect(result.status === 201, `POST answers 201 (${result.status})`);
  expect(result.contentType === 'application/sdp', `answer is application/sdp (${result.contentType})`);
  expect(/^\/api\/whep\?url=screen:\/\/&peerid=[0-9A-Za-z]{32}$/.test(result.location || ''),
    `Location carries a generated peer id (${result.location})`);
  expect(result.size === '1280x720', `screen:// plays (${result.size})`);
  const statuses = result.patchStatuses || [];
  expect(statuses.length > 1 && statuses.every((status) => status === 200),
    `trickled candidates and end-of-candidates answer 200 (${statuses})`);
  await framesRise(page);
  const peerid = result.location && result.location.split('&peerid=')[1];
  expect((await peerList()).some((entry) => Object.keys(entry)[0] === peerid), 'the server lists the peer id');
  const [first, second] = await page.evaluate(leave);
  expect(first === 200 && second === 501, `DELETE answers 200 then 501 (${first}, ${second})`);
  expect((await peerList()).length === 0, 'no peer left');
  await context.close();
}

// Both ends are relay-only (the server through its relay-only field trial): the selected pair
// joins two relayed candidates of the embedded TURN server.
async function relay() {
  const { context, page } = await openPage();
  const result = await page.evaluate(startWhep, { relay: true });
  expect(result.relayCandidatesInOffer > 0, `the page gathered relayed candidates (${result.relayCandidatesInOffer})`);
  expect(result.status === 201, `POST answers 201 (${result.status})`);
  expect(result.size === '1280x720', `screen:// plays through the relay (${result.size})`);
  const pair = await framesRise(page);
  expect(pair.local === 'relay', `the page's side of the selected pair is relayed (${pair.local})`);
  expect(pair.remote === 'relay', `the server's side of the selected pair is relayed (${pair.remote})`);
  const [peer] = await peerList();
  const candidates = peer ? Object.values(peer)[0].candidateList || [] : [];
  const serverRelayed = candidates.filter((candidate) => / typ relay /.test(candidate.candidate || ''));
  expect(serverRelayed.length > 0,
    `the server gathered relayed candidates through the TCP TURN server (${serverRelayed.length} of ${candidates.length})`);
  await page.evaluate(leave);
  await context.close();
}

const scenarios = { whep, relay };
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
