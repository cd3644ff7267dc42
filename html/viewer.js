'use strict';

// Plays one stream of the server in a WebRTC peer connection. Two ways to negotiate:
// - "api": the JSON API (/api/call with the offer, trickle ICE through /api/addIceCandidate and by
//   polling /api/getIceCandidate until connected, /api/hangup to leave);
// - "whep": POST the offer as application/sdp to /api/whep, trickle with PATCH and leave with
//   DELETE on the returned Location.

const $ = (id) => document.getElementById(id);

const CANDIDATE_POLL_MS = 500;
const CANDIDATE_POLL_LIMIT_MS = 30000;
const NO_VIDEO_NOTICE_MS = 5000;
// How long a Leave waits for the server to answer before the page closes its side anyway.
const HANG_UP_WAIT_MS = 5000;

function randomPeerId() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function query(params) {
  return Object.entries(params)
    .filter(([, value]) => value !== undefined && value !== '')
    .map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(value)}`)
    .join('&');
}

async function fetchJson(path, init) {
  const response = await fetch(path, init);
  if (!response.ok) throw new Error(`${path.split('?')[0]} answered ${response.status}`);
  return response.json();
}

function postJson(path, body) {
  return fetchJson(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

// Negotiation through the JSON API.
class ApiSignalling {
  constructor(source) {
    this.source = source;
    this.peerid = randomPeerId();
    this.remoteCandidates = new Set();
    this.polling = false;
    this.answered = false;  // whether the server holds a peer connection to hang up
  }

  async negotiate(pc, offer) {
    const { url, audiourl, options } = this.source;
    const path = `/api/call?${query({ peerid: this.peerid, url, audiourl, options })}`;
    const answer = await postJson(path, { type: offer.type, sdp: offer.sdp });
    if (!answer || !answer.sdp) throw new Error('the server gave no answer');
    this.answered = true;
    await pc.setRemoteDescription(answer);
    this.pollCandidates(pc);
  }

  sendCandidate(candidate) {
    if (!candidate) return Promise.resolve();
    return postJson(`/api/addIceCandidate?${query({ peerid: this.peerid })}`, {
      sdpMid: candidate.sdpMid,
      sdpMLineIndex: candidate.sdpMLineIndex,
      candidate: candidate.candidate,
    });
  }

  // The server's candidates, until the connection is up (or given up on).
  async pollCandidates(pc) {
    this.polling = true;
    const deadline = Date.now() + CANDIDATE_POLL_LIMIT_MS;
    while (this.polling && Date.now() < deadline && !isConnected(pc) && !isOver(pc)) {
      try {
        const candidates = await fetchJson(`/api/getIceCandidate?${query({ peerid: this.peerid })}`);
        for (const candidate of candidates || []) {
          if (this.remoteCandidates.has(candidate.candidate)) continue;
          this.remoteCandidates.add(candidate.candidate);
          await pc.addIceCandidate(candidate);
        }
      } catch (error) {
        console.warn('ICE candidates:', error);
      }
      await new Promise((resolve) => setTimeout(resolve, CANDIDATE_POLL_MS));
    }
    this.polling = false;
  }

  stopPolling() {
    this.polling = false;
  }

  close() {
    this.polling = false;
    if (!this.answered) return Promise.resolve();
    return hangUp(`/api/hangup?${query({ peerid: this.peerid })}`, 'GET');
  }
}

// Negotiation through the WHEP endpoint.
class WhepSignalling {
  constructor(source) {
    this.source = source;
    this.location = null;
  }

  async negotiate(pc, offer) {
    const { url, audiourl, options } = this.source;
    const response = await fetch(`/api/whep?${query({ url, audiourl, options })}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/sdp' },
      body: offer.sdp,
    });
    if (response.status !== 201) throw new Error(`/api/whep answered ${response.status}`);
    this.location = response.headers.get('Location');
    await pc.setRemoteDescription({ type: 'answer', sdp: await response.text() });
  }

  // Trickle ICE as an SDP fragment (RFC 8840); null marks the end of gathering.
  async sendCandidate(candidate) {
    if (!this.location) return;
    const fragment = candidate
      ? `a=mid:${candidate.sdpMid}\r\na=${candidate.candidate}\r\n`
      : 'a=end-of-candidates\r\n';
    await fetch(this.location, {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/trickle-ice-sdpfrag' },
      body: fragment,
    });
  }

  stopPolling() {}

  close() {
    const location = this.location;
    this.location = null;
    return location ? hangUp(location, 'DELETE') : Promise.resolve();
  }
}

// Asks the server to end the peer connection; settles on its answer, a failure or after
// HANG_UP_WAIT_MS. The request survives the page going away.
function hangUp(path, method) {
  try {
    const signal = AbortSignal.timeout(HANG_UP_WAIT_MS);
    return fetch(path, { method, keepalive: true, signal }).then(() => {}, () => {});
  } catch (error) {
    if (method !== 'DELETE') navigator.sendBeacon(path);
    return Promise.resolve();
  }
}

function isConnected(pc) {
  return ['connected', 'completed'].includes(pc.iceConnectionState);
}

function isOver(pc) {
  return ['failed', 'closed'].includes(pc.iceConnectionState);
}

class Viewer {
  constructor() {
    this.pc = null;
    this.signalling = null;
    this.channel = null;
    this.statsTimer = null;
    this.lastBytes = null;
    this.connectedAt = null;
    this.sendsVideo = true;
    this.lastAudio = null;
    this.log = new ChannelLog($('messages'));
  }

  async start(source, mode) {
    await this.stop();
    setState('connecting');
    const signalling = mode === 'whep' ? new WhepSignalling(source) : new ApiSignalling(source);
    const { iceServers } = await fetchJson('/api/getIceServers').catch(() => ({ iceServers: [] }));
    const pc = new RTCPeerConnection({ iceServers });
    this.pc = pc;
    this.signalling = signalling;
    this.log.newSession();

    pc.addTransceiver('video', { direction: 'recvonly' });
    pc.addTransceiver('audio', { direction: 'recvonly' });
    pc.ontrack = (event) => this.showTrack(event);
    pc.ondatachannel = (event) => this.watchChannel(event.channel);
    pc.oniceconnectionstatechange = () => this.onIceState();
    pc.onconnectionstatechange = () => setState(pc.connectionState);
    // The page's own channel; the server answers on it and opens one of its own.
    this.watchChannel(pc.createDataChannel('ClientDataChannel'));

    // Candidates found before the server knows this peer wait for the answer.
    const pending = [];
    let negotiated = false;
    pc.onicecandidate = (event) => {
      if (negotiated) this.trickle(event.candidate);
      else pending.push(event.candidate);
    };

    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    try {
      await signalling.negotiate(pc, offer);
    } catch (error) {
      if (this.pc === pc) throw error;
    }
    if (this.pc !== pc) {
      // Left meanwhile: the connection the server may have made since goes too.
      signalling.close();
      return;
    }
    this.sendsVideo = sendsMedia(pc.remoteDescription, 'video');
    if (!this.sendsVideo) {
      const audio = sendsMedia(pc.remoteDescription, 'audio');
      showNotice(audio ? 'This source gives no video: audio only.' : 'This source gives no video and no audio.',
                 audio ? 'info' : 'error');
    }
    negotiated = true;
    pending.forEach((candidate) => this.trickle(candidate));
    this.statsTimer = setInterval(() => this.updateStats(), 1000);
  }

  trickle(candidate) {
    this.signalling.sendCandidate(candidate).catch((error) => console.warn('trickle:', error));
  }

  // Leaves the current connection. The server is asked first and the page closes its side after
  // the answer: a connection the page closed first is one the server has already hung up, and
  // the request would then fail. While the page goes away (waitForServer false) nothing waits.
  async stop(waitForServer = true) {
    clearInterval(this.statsTimer);
    this.statsTimer = null;
    this.lastBytes = null;
    this.lastAudio = null;
    this.connectedAt = null;
    const { pc, signalling } = this;
    this.signalling = null;
    this.pc = null;
    this.channel = null;
    $('video').srcObject = null;
    setSending(false);
    setState('idle');
    if (pc) {
      // What the connection does from now on is no longer this page's state.
      pc.oniceconnectionstatechange = null;
      pc.onconnectionstatechange = null;
      pc.ontrack = null;
      pc.ondatachannel = null;
      pc.onicecandidate = null;
    }
    const hungUp = signalling ? signalling.close() : Promise.resolve();
    if (waitForServer) await hungUp;
    if (pc) pc.close();
  }

  showTrack(event) {
    const video = $('video');
    if (!video.srcObject) video.srcObject = new MediaStream();
    video.srcObject.addTrack(event.track);
    video.play().catch(() => {});
  }

  onIceState() {
    const state = this.pc.iceConnectionState;
    $('ice').textContent = state;
    if (isConnected(this.pc)) {
      this.signalling.stopPolling();
      if (this.connectedAt === null) this.connectedAt = Date.now();
    }
    if (state === 'failed') $('notice').textContent = 'The connection failed.';
  }

  watchChannel(channel) {
    // The events of this session: a channel that closes after the next one began stays apart.
    const log = this.log;
    const events = log.events;
    let opened = false;
    channel.onopen = () => {
      opened = true;
      log.event(events, channel.label, 'open', 'page');
      if (channel.label === 'ClientDataChannel') {
        this.channel = channel;
        setSending(true);
      }
    };
    channel.onclose = () => {
      if (opened) log.event(events, channel.label, 'closed', 'page');
    };
    channel.onmessage = (event) => {
      if (typeof event.data !== 'string') {
        log.message(`[${event.data.byteLength} bytes]`, 'server');
        return;
      }
      // The server announces each channel's state on that channel: "<label> open".
      const state = event.data.startsWith(`${channel.label} `) && event.data.slice(channel.label.length + 1);
      if (CHANNEL_STATES.includes(state)) log.event(events, channel.label, state, 'server');
      else log.message(event.data, 'server');
    };
  }

  send(text) {
    if (!this.channel || this.channel.readyState !== 'open') return;
    this.channel.send(text);
    this.log.message(text, 'page');
  }

  async updateStats() {
    if (!this.pc) return;
    const video = $('video');
    $('resolution').textContent = video.videoWidth ? `${video.videoWidth} × ${video.videoHeight}` : '–';
    const report = await this.pc.getStats();
    let framesDecoded = 0;
    report.forEach((stat) => {
      if (stat.type === 'inbound-rtp' && stat.kind === 'audio') {
        $('audio-level').textContent = this.audioLevel(stat);
      }
      if (stat.type !== 'inbound-rtp' || stat.kind !== 'video') return;
      framesDecoded = stat.framesDecoded ?? 0;
      const fps = stat.framesPerSecond ? ` (${Math.round(stat.framesPerSecond)} fps)` : '';
      $('frames').textContent = `${stat.framesDecoded ?? 0}${fps}`;
      if (this.lastBytes) {
        const bits = (stat.bytesReceived - this.lastBytes.bytes) * 8;
        const seconds = (stat.timestamp - this.lastBytes.timestamp) / 1000;
        if (seconds > 0) $('bitrate').textContent = `${Math.round(bits / seconds / 1000)} kbit/s`;
      }
      this.lastBytes = { bytes: stat.bytesReceived, timestamp: stat.timestamp };
    });
    // Connected for a while and still not one picture: say so.
    if (this.sendsVideo && framesDecoded === 0 && this.connectedAt !== null &&
        Date.now() - this.connectedAt > NO_VIDEO_NOTICE_MS) {
      showNotice('No video has arrived from this source.', 'error');
    }
  }

  // The audio level since the last update, from the energy the browser measured; a dash when it
  // measured none. The browser measures the sound it plays: while the page plays muted, every
  // level it gives is 0 whatever arrives.
  audioLevel(stat) {
    const now = { energy: stat.totalAudioEnergy, duration: stat.totalSamplesDuration };
    const last = this.lastAudio;
    this.lastAudio = now;
    if (!last || !(now.duration > last.duration) || !(now.energy > last.energy)) return '–';
    return Math.sqrt((now.energy - last.energy) / (now.duration - last.duration)).toFixed(2);
  }
}

const CHANNEL_STATES = ['connecting', 'open', 'closing', 'closed'];

// The data-channel panel: one line per message or channel event, marked with the side that said
// it ("page" or "server"). A channel state that both sides report (the page sees its channels
// open, the server announces the same on each) is one line marked with both.
class ChannelLog {
  constructor(list) {
    this.list = list;
    this.events = new Map();  // "<label> <state>" -> its line, for the current session
  }

  newSession() {
    this.events = new Map();
  }

  // A state of a channel, seen by one side, among the events of the channel's session.
  event(events, label, state, side) {
    const text = `${label} ${state}`;
    const line = events.get(text);
    if (line) {
      addSide(line, side);
      return;
    }
    events.set(text, this.add(text, side, 'event'));
  }

  message(text, side) {
    this.add(text, side, side === 'page' ? 'out' : '');
  }

  add(text, side, kind) {
    const line = document.createElement('li');
    if (kind) line.className = kind;
    line.textContent = text;
    addSide(line, side);
    this.list.append(line);
    while (this.list.children.length > 200) this.list.firstChild.remove();
    this.list.scrollTop = this.list.scrollHeight;
    return line;
  }
}

// The sides of a line: "data-from" lists them for selectors, "data-shown" is what the panel
// shows before the line's text (so that the line's text stays the message itself).
function addSide(line, side) {
  const sides = (line.dataset.from || '').split(' ').filter(Boolean);
  if (sides.includes(side)) return;
  sides.push(side);
  line.dataset.from = sides.join(' ');
  line.dataset.shown = sides.join(', ');
}

// Whether the description has a section of that kind, not rejected (port 0), that the server
// sends on.
function sendsMedia(description, kind) {
  if (!description || !description.sdp) return false;
  return description.sdp.split(/\r?\nm=/).slice(1).some((section) =>
    section.startsWith(`${kind} `) && !/^\S+ 0 /.test(section) &&
    /^a=(sendonly|sendrecv)\s*$/m.test(section));
}

function showNotice(text, kind) {
  const notice = $('notice');
  notice.textContent = text;
  notice.className = kind === 'info' ? 'info' : '';
}

function setState(state) {
  const badge = $('state');
  badge.textContent = state;
  badge.dataset.state = state;
  $('connection').textContent = state;
  const active = state !== 'idle' && state !== 'error';
  $('start').disabled = false;
  $('stop').disabled = !active;
  if (state === 'idle') {
    for (const id of ['ice', 'resolution', 'frames', 'bitrate', 'audio-level']) $(id).textContent = '–';
  }
}

function setSending(enabled) {
  $('message').disabled = !enabled;
  $('send').querySelector('button').disabled = !enabled;
}

// What an entry of the media list names: a source URL or a configured stream name for the video
// and for the audio.
function mediaSource(entry) {
  if (!entry || typeof entry !== 'object') return null;
  const url = typeof entry.video === 'string' ? entry.video : '';
  const audiourl = typeof entry.audio === 'string' && entry.audio !== entry.video ? entry.audio : '';
  if (!url && !entry.audio) return null;
  // A configured stream with audio only is named as the audio URL.
  return { url, audiourl: url ? audiourl : entry.audio, options: '' };
}

function mediaKind(name) {
  const scheme = /^([a-z0-9]+):\/\//.exec(name);
  if (!scheme) return 'stream';
  return { videocap: 'camera', audiocap: 'microphone', screen: 'screen', window: 'window' }[scheme[1]] ||
    scheme[1];
}

// Every entry of the media list, each played with one click.
async function loadMediaList(play) {
  const list = $('media-list');
  const status = $('media-status');
  try {
    const media = await fetchJson('/api/getMediaList');
    list.replaceChildren();
    for (const entry of Array.isArray(media) ? media : []) {
      const source = mediaSource(entry);
      if (!source) continue;
      const name = source.url || source.audiourl;
      const button = document.createElement('button');
      button.type = 'button';
      button.dataset.url = source.url;
      button.dataset.audiourl = source.audiourl;
      const kind = document.createElement('span');
      kind.className = 'kind';
      kind.textContent = mediaKind(name);
      button.append(kind, source.audiourl && source.url ? `${name} + ${source.audiourl}` : name);
      button.addEventListener('click', () => play(source));
      const item = document.createElement('li');
      item.append(button);
      list.append(item);
    }
    status.textContent = list.children.length ? 'Click to watch:' : 'Nothing offered: type a URL below.';
  } catch (error) {
    status.textContent = 'The media list is unavailable: type a URL below.';
  }
}

// The recording devices, offered as audio URLs.
async function loadAudioDevices() {
  const devices = await fetchJson('/api/getAudioDeviceList').catch(() => []);
  $('audio-devices').replaceChildren(...(Array.isArray(devices) ? devices : [])
    .filter((url) => typeof url === 'string').map((url) => new Option(url)));
}

// Marks the list entries that name the source being watched (null: none), however the watching
// began: a click on the list, the Watch button or the page's address.
function markPlaying(source) {
  for (const button of $('media-list').querySelectorAll('button')) {
    button.classList.toggle('playing', source !== null && button.dataset.url === source.url &&
                            button.dataset.audiourl === source.audiourl);
  }
}

function mode() {
  return document.querySelector('input[name=mode]:checked').value;
}

function init() {
  const viewer = new Viewer();
  const params = new URLSearchParams(location.search);
  $('url').value = params.get('video') || params.get('url') || '';
  $('audiourl').value = params.get('audio') || params.get('audiourl') || '';
  $('options').value = params.get('options') || '';
  if (params.get('mode') === 'whep') document.querySelector('input[value=whep]').checked = true;

  let watching = null;
  const watch = async (source) => {
    watching = source;
    markPlaying(source);
    $('start').disabled = true;
    showNotice('');
    try {
      await viewer.start(source, mode());
    } catch (error) {
      console.error(error);
      await viewer.stop();
      watching = null;
      markPlaying(null);
      setState('error');
      showNotice(`Could not start: ${error.message}`, 'error');
    }
  };

  loadMediaList((source) => {
    $('url').value = source.url;
    $('audiourl').value = source.audiourl;
    $('options').value = '';
    watch(source);
  }).then(() => markPlaying(watching));
  loadAudioDevices();

  $('controls').addEventListener('submit', async (event) => {
    event.preventDefault();
    const source = {
      url: $('url').value.trim(),
      audiourl: $('audiourl').value.trim(),
      options: $('options').value.trim(),
    };
    if (!source.url && !source.audiourl) {
      $('url').focus();
      return;
    }
    await watch(source);
  });

  $('stop').addEventListener('click', () => {
    watching = null;
    markPlaying(null);
    viewer.stop();
  });

  $('send').addEventListener('submit', (event) => {
    event.preventDefault();
    const text = $('message').value;
    if (!text) return;
    viewer.send(text);
    $('message').value = '';
  });

  // Leave the server's peer connection when the page goes away.
  window.addEventListener('pagehide', () => viewer.stop(false));

  if (params.get('video') || params.get('url')) $('controls').requestSubmit();
}

init();
