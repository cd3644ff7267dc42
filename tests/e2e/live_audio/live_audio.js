// Calls the real server from headless Chromium for each stream and checks that the browser
// receives and decodes audio with some level (a tone, not silence); a name followed by "+video"
// must also bring decoded video frames.
//   node live_audio.js BASE_URL STREAM_NAME[+video]...
'use strict';
const { launchChromium, makeChecks } = require('../scenario_lib');

const [base, ...streams] = process.argv.slice(2);
const { failures, expect } = makeChecks();

// In the page: calls the stream through /api/call, plays what arrives and returns the audio
// figures of getStats once enough has come (or what there is at the deadline).
async function listen({ stream, withVideo }) {
  const peerid = `audio-${Math.random().toString(36).slice(2)}`;
  const post = async (path, body) => {
    const response = await fetch(path, body ? { method: 'POST', body: JSON.stringify(body) } : {});
    return response.ok ? response.json() : null;
  };
  const pc = new RTCPeerConnection();
  pc.addTransceiver('audio', { direction: 'recvonly' });
  if (withVideo) pc.addTransceiver('video', { direction: 'recvonly' });
  const audio = document.createElement('audio');
  audio.autoplay = true;
  document.body.appendChild(audio);
  pc.ontrack = (event) => {
    if (event.track.kind !== 'audio') return;
    audio.srcObject = new MediaStream([event.track]);
    audio.play().catch(() => {});
  };
  pc.onicecandidate = (event) => {
    if (event.candidate) post(`/api/addIceCandidate?peerid=${peerid}`, event.candidate.toJSON());
  };
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  const answer = await post(`/api/call?peerid=${peerid}&url=${encodeURIComponent(stream)}`,
                            { type: offer.type, sdp: offer.sdp });
  if (!answer || !answer.sdp) return { error: 'no answer' };
  await pc.setRemoteDescription(answer);
  const hasAudio = /a=sendonly/.test(answer.sdp);

  let figures = { packetsReceived: 0, totalSamplesReceived: 0, audioLevel: 0, maxLevel: 0 };
  let framesDecoded = 0;
  const known = new Set();
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    for (const candidate of (await post(`/api/getIceCandidate?peerid=${peerid}`)) || []) {
      if (known.has(candidate.candidate)) continue;
      known.add(candidate.candidate);
      await pc.addIceCandidate(candidate).catch(() => {});
    }
    const stats = await pc.getStats();
    stats.forEach((report) => {
      if (report.type === 'inbound-rtp' && report.kind === 'video') framesDecoded = report.framesDecoded || 0;
      if (report.type !== 'inbound-rtp' || report.kind !== 'audio') return;
      figures = {
        packetsReceived: report.packetsReceived || 0,
        totalSamplesReceived: report.totalSamplesReceived || 0,
        audioLevel: report.audioLevel || 0,
        maxLevel: Math.max(figures.maxLevel, report.audioLevel || 0),
      };
    });
    if (figures.packetsReceived > 100 && figures.totalSamplesReceived > 48000 && figures.maxLevel > 0.01 &&
        (!withVideo || framesDecoded > 25)) break;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  await fetch(`/api/hangup?peerid=${peerid}`);
  pc.close();
  audio.remove();
  return { hasAudio, ...figures, framesDecoded };
}

let browser;
(async () => {
  browser = await launchChromium();
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.log('page error:', error.message));
  await page.goto(`${base}/viewer.css`);  // same origin, no call of its own
  for (const name of streams) {
    const [stream, extra] = name.split('+');
    const withVideo = extra === 'video';
    const result = await page.evaluate(listen, { stream, withVideo });
    console.log(`${stream}: ${JSON.stringify(result)}`);
    expect(!result.error && result.hasAudio, `${stream}: the answer sends audio`);
    expect(result.packetsReceived > 100, `${stream}: audio packets arrive`);
    expect(result.totalSamplesReceived > 48000, `${stream}: audio is decoded (over a second of samples)`);
    expect(result.maxLevel > 0.01, `${stream}: the audio is not silence`);
    if (withVideo) expect(result.framesDecoded > 25, `${stream}: video frames are decoded too`);
  }
  await browser.close();
  if (failures.length) {
    console.log(`${failures.length} check(s) failed`);
    process.exit(1);
  }
})().catch(async (error) => {
  console.log('FAILED:', error);
  if (browser) await browser.close().catch(() => {});
  process.exit(1);
});
