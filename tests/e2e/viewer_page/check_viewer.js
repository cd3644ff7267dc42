// Opens the viewer page in headless Chromium against the relay server and checks, for one
// signalling mode, that video is decoded, that data-channel text goes both ways (each line once,
// marked with the side that said it), that the audio level of a tone is a dash while the page
// plays muted and a level above 0 with the sound on, that every statistic's value stands under
// its own label from a phone's width to a wide screen's (with the picture above the form on a
// phone, and every placeholder whole), that the list marks the entry watched however watching
// began, that switching entries and Leave end each connection with no failed request, and that
// leaving the page ends the peer connection on the other side.
// Usage: node check_viewer.js BASE_URL api|whep [SCREENSHOT_DIR]
'use strict';
const { launchChromium, report } = require('../scenario_lib');

// Window sizes whose layout is checked (and shot when a folder is given).
const SIZES = [[390, 844], [1280, 800], [1600, 900]];

// The data-channel lines expected once each: text, and who said it.
const CHANNEL_LINES = [
  ['ClientDataChannel open', 'page server'],
  ['ServerDataChannel open', 'page server'],
  ['hello from the server', 'server'],
  ['hi there', 'page'],
  ['echo: hi there', 'server'],
];

// What is wrong with the statistics' layout: each value must stand under its own label (the
// nearest label above it that shares its columns is its own, and the two start at one edge), and
// nothing may reach beyond the window.
function layoutFaults() {
  const faults = [];
  const labels = [...document.querySelectorAll('#stats dt')]
    .map((label) => ({ label, box: label.getBoundingClientRect() }));
  for (const { label, box } of labels) {
    const value = label.nextElementSibling.getBoundingClientRect();
    const over = labels
      .filter((other) => other.box.bottom <= value.top + 1 &&
              other.box.left < value.right && other.box.right > value.left)
      .sort((a, b) => b.box.bottom - a.box.bottom)[0];
    const name = label.textContent;
    if (!over || over.label !== label) {
      faults.push(`"${name}" is not over its value (${over ? `"${over.label.textContent}" is` : 'nothing is'})`);
    } else if (Math.abs(value.left - box.left) > 1) {
      faults.push(`"${name}" and its value start at different edges`);
    }
    if (value.width === 0 || value.height === 0 || value.right > innerWidth) {
      faults.push(`the value of "${name}" is not within the window`);
    }
  }
  if (document.documentElement.scrollWidth > innerWidth) faults.push('the page is wider than the window');
  // A placeholder is there to be read: its text must fit its field.
  const measure = document.createElement('canvas').getContext('2d');
  for (const input of document.querySelectorAll('input[placeholder]')) {
    const style = getComputedStyle(input);
    measure.font = style.font;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const needed = measure.measureText(input.placeholder).width;
    if (needed > room) faults.push(`the placeholder of #${input.id} is cut (${Math.ceil(needed)} px in ${room} px)`);
  }
  // On a phone the picture comes first, whole on the first screen.
  if (innerWidth <= 480) {
    const video = document.getElementById('video').getBoundingClientRect();
    if (video.top > document.getElementById('controls').getBoundingClientRect().top) {
      faults.push('the picture is below the form');
    }
    if (video.bottom + scrollY > innerHeight) faults.push('the picture is not on the first screen');
  }
  return faults;
}

async function checkLayout(viewer, mode, screenshots, expect) {
  for (const [width, height] of SIZES) {
    await viewer.setViewportSize({ width, height });
    await viewer.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    const faults = await viewer.evaluate(layoutFaults);
    for (const fault of faults) console.log(`${width}x${height}: ${fault}`);
    expect(faults.length === 0, `layout at ${width}x${height}`);
    if (screenshots) {
      await viewer.screenshot({ path: `${screenshots}/viewer-${mode}-${width}x${height}.png`, fullPage: true });
    }
  }
}

async function checkChannelLines(viewer, expect) {
  await viewer.waitForFunction(() => document.getElementById('messages').textContent.includes('echo: hi there'),
    null, { timeout: 5000 }).catch(() => {});
  const lines = await viewer.$$eval('#messages li', (items) => items.map((item) => ({
    text: item.textContent, from: item.dataset.from, shown: getComputedStyle(item, '::before').content })));
  console.log('data channel:', JSON.stringify(lines));
  for (const [text, from] of CHANNEL_LINES) {
    const found = lines.filter((line) => line.text === text);
    expect(found.length === 1 && found[0].from === from &&
           found[0].shown === JSON.stringify(from.split(' ').join(', ')), `"${text}" shown once, from ${from}`);
  }
}

// The tone arrives while the page plays muted: the browser measures no level then, and the page
// shows a dash (not a level of 0); with the sound on, a level above 0.
async function checkAudioLevel(viewer, expect) {
  const arrived = await viewer.waitForFunction(() => {
    const video = document.getElementById('video');
    const track = video.srcObject && video.srcObject.getAudioTracks()[0];
    return video.muted && track && !track.muted;
  }, null, { timeout: 10000 }).then(() => true, () => false);
  expect(arrived, 'tone arrives, muted');
  // Two writes of the level by the page's statistics after the tone's arrival (at most 10 s).
  await viewer.evaluate(() => new Promise((resolve) => {
    let writes = 0;
    new MutationObserver(() => { if (++writes === 2) resolve(); })
      .observe(document.getElementById('audio-level'), { childList: true, characterData: true, subtree: true });
    setTimeout(resolve, 10000);
  }));
  const muted = await viewer.textContent('#audio-level');
  console.log('audio level shown muted:', muted);
  expect(muted === '–', 'audio level a dash while nothing is measured');
  await viewer.evaluate(() => { document.getElementById('video').muted = false; });
  const heard = await viewer.waitForFunction(() => Number(document.getElementById('audio-level').textContent) > 0,
    null, { timeout: 10000 }).then(() => true, () => false);
  expect(heard, 'audio level above 0 with the sound on');
}

// The names of the list entries marked as watched.
function markedEntries(viewer) {
  return viewer.$$eval('#media-list button.playing', (buttons) => buttons.map((button) => button.dataset.url));
}

// Waits for the next connection to come up with frames decoded, after the one the answering page
// has counted so far.
async function waitForNewConnection(viewer, answerer, answered) {
  const answeredAgain = await answerer.waitForFunction((count) => window.answered > count, answered,
    { timeout: 15000 }).then(() => true, () => false);
  return answeredAgain && viewer.waitForFunction(() => {
    const frames = Number(document.getElementById('frames').textContent.split(' ')[0]);
    return document.getElementById('state').textContent === 'connected' && frames > 0;
  }, null, { timeout: 15000 }).then(() => true, () => false);
}

// Switching entries, Watch and Leave: each one marks what is watched and ends the previous
// connection through the server with no failed request (the page closes its side after the
// server's answer). Leaves a connection up.
async function checkNavigation(viewer, answerer, expect) {
  const problems = [];
  viewer.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  viewer.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.request().method()} ${response.url()} answered ${response.status()}`);
  });
  // Chromium reports an answer without a body that the page does not read as aborted: only a
  // request that got no answer at all failed.
  viewer.on('requestfailed', async (request) => {
    if (!await request.response()) problems.push(`${request.method()} ${request.url()} failed: ${request.failure().errorText}`);
  });
  const counts = () => answerer.evaluate(() => ({ answered: window.answered, hungUp: window.hungUp }));

  let before = await counts();
  await viewer.click('#media-list button[data-url=second]');
  expect(await waitForNewConnection(viewer, answerer, before.answered), 'a click on the list switches');
  expect(JSON.stringify(await markedEntries(viewer)) === '["second"]', 'the entry clicked is marked');

  before = await counts();
  await viewer.fill('#url', 'canvas');
  await viewer.click('#start');
  expect(await waitForNewConnection(viewer, answerer, before.answered), 'Watch switches');
  expect(JSON.stringify(await markedEntries(viewer)) === '["canvas"]', 'the entry watched with Watch is marked');

  before = await counts();
  const hangUpAnswer = viewer.waitForResponse((response) => ['GET', 'DELETE'].includes(response.request().method()) &&
    /\/api\/(hangup|whep)/.test(response.url()), { timeout: 10000 }).then(() => true, () => false);
  await viewer.click('#stop');
  const left = await answerer.waitForFunction((count) => window.hungUp > count, before.hungUp,
    { timeout: 10000 }).then(() => true, () => false);
  expect(left && await hangUpAnswer && await viewer.textContent('#state') === 'idle', 'Leave ends the connection');
  expect((await markedEntries(viewer)).length === 0, 'nothing marked after Leave');
  for (const problem of problems) console.log(problem);
  expect(problems.length === 0, 'switching and leaving fail no request');

  before = await counts();
  await viewer.click('#start');
  expect(await waitForNewConnection(viewer, answerer, before.answered), 'Watch again after Leave');
}

async function main() {
  const [base, mode, screenshots] = process.argv.slice(2);
  const browser = await launchChromium();
  const failures = [];
  const expect = (condition, what) => { if (!condition) failures.push(what); };
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const answerer = await context.newPage();
    answerer.on('console', (message) => console.log('answerer:', message.text()));
    answerer.on('pageerror', (error) => console.log('answerer error:', error.message));
    await answerer.goto(`${base}/answerer.html`);
    const viewer = await context.newPage();
    viewer.on('pageerror', (error) => console.log('viewer error:', error.message));
    await viewer.goto(`${base}/?video=canvas&options=width%3D640${mode === 'whep' ? '&mode=whep' : ''}`);

    const playing = await viewer.waitForFunction(() => {
      const frames = Number(document.getElementById('frames').textContent.split(' ')[0]);
      return document.getElementById('video').videoWidth === 640 && frames > 10;
    }, null, { timeout: 15000 }).then(() => true, () => false);
    expect(playing, 'video frames decoded');
    expect(await viewer.textContent('#state') === 'connected', 'connected state shown');
    expect(JSON.stringify(await markedEntries(viewer)) === '["canvas"]', 'the entry of ?video= is marked');

    const canSend = await viewer.waitForFunction(() => !document.getElementById('message').disabled,
      null, { timeout: 5000 }).then(() => true, () => false);
    expect(canSend, 'own data channel open');
    if (canSend) {
      await viewer.fill('#message', 'hi there');
      await viewer.click('#send button');
    }
    await checkChannelLines(viewer, expect);
    await checkAudioLevel(viewer, expect);
    await checkLayout(viewer, mode, screenshots, expect);
    await checkNavigation(viewer, answerer, expect);

    const hungUp = await answerer.evaluate(() => window.hungUp);
    await viewer.close({ runBeforeUnload: true });
    const closed = await answerer.waitForFunction((count) => window.hungUp === count + 1, hungUp,
      { timeout: 5000 }).then(() => true, () => false);
    expect(closed, 'leaving the page hangs up');
  } finally {
    await browser.close();
  }
  report(mode, failures);
}

main().catch((error) => { console.error(error); process.exitCode = 1; });
