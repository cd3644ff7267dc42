// Opens the viewer page in headless Chromium against the relay server and checks, for one
// signalling mode, that video is decoded, that data-channel text goes both ways and that leaving
// the page ends the peer connection on the other side.
// Usage: node check_viewer.js BASE_URL api|whep [SCREENSHOT]
'use strict';
const { launchChromium, report } = require('../scenario_lib');

async function main() {
  const [base, mode, screenshot] = process.argv.slice(2);
  const browser = await launchChromium();
  const failures = [];
  const expect = (condition, what) => { if (!condition) failures.push(what); };
  try {
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 } });
    const answerer = await context.newPage();
    answerer.on('console', (message) => console.log('answerer:', message.text()));
    answerer.on('pageerror', (error) => console.log('answerer error:', error.message));
    await answerer.goto(`${base}/answerer.html`);
    const viewer = await context.newPage();
    await viewer.goto(`${base}/?video=canvas&options=width%3D640${mode === 'whep' ? '&mode=whep' : ''}`);

    const playing = await viewer.waitForFunction(() => {
      const frames = Number(document.getElementById('frames').textContent.split(' ')[0]);
      return document.getElementById('video').videoWidth === 640 && frames > 10;
    }, null, { timeout: 15000 }).then(() => true, () => false);
    expect(playing, 'video frames decoded');
    expect(await viewer.textContent('#state') === 'connected', 'connected state shown');

    const canSend = await viewer.waitForFunction(() => !document.getElementById('message').disabled,
      null, { timeout: 5000 }).then(() => true, () => false);
    expect(canSend, 'own data channel open');
    if (canSend) {
      await viewer.fill('#message', 'hi there');
      await viewer.click('#send button');
    }
    await viewer.waitForFunction(() => document.getElementById('messages').textContent.includes('echo: hi there'),
      null, { timeout: 5000 }).catch(() => {});
    const messages = await viewer.$$eval('#messages li', (items) => items.map((item) => item.textContent));
    expect(messages.includes('hello from the server'), 'server channel text shown');
    expect(messages.includes('echo: hi there'), 'own channel text answered');
    if (screenshot) await viewer.screenshot({ path: screenshot });

    await viewer.close({ runBeforeUnload: true });
    const closed = await answerer.waitForFunction(() => window.hungUp === 1, null, { timeout: 5000 })
      .then(() => true, () => false);
    expect(closed, 'leaving the page hangs up');
  } finally {
    await browser.close();
  }
  report(mode, failures);
}

main().catch((error) => { console.error(error); process.exitCode = 1; });
