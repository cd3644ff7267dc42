// Pieces shared by the browser scenarios: the browser, the named checks and the server's API.
'use strict';
const http = require('http');
const { chromium } = require('playwright-core');

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--autoplay-policy=no-user-gesture-required',
];

// extraArgs: more switches, e.g. the fake camera and microphone.
function launchChromium(extraArgs = []) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: [...CHROMIUM_ARGS, ...extraArgs] });
}

// Each check prints "ok: what" or "FAILED: what"; the failed ones are kept for the summary.
function makeChecks() {
  const failures = [];
  const expect = (condition, what) => {
    console.log(`${condition ? 'ok' : 'FAILED'}: ${what}`);
    if (!condition) failures.push(what);
  };
  return { failures, expect };
}

// The summary line, "NAME: ok" or "NAME: FAILED what, what", and the exit code.
function report(name, failures) {
  console.log(`${name}: ${failures.length ? 'FAILED ' + failures.join(', ') : 'ok'}`);
  process.exitCode = failures.length ? 1 : 0;
}

// A GET on a connection of its own (the server closes idle keep-alive connections after a short
// while, and a reused one may be closed under the request): the JSON of a 200 answer, else null.
function apiGet(base, path) {
  return new Promise((resolve, reject) => {
    http.get(`${base}${path}`, { agent: false }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve(response.statusCode === 200 && text ? JSON.parse(text) : null));
    }).on('error', reject);
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `what` (sync or async) every 100 ms until it gives a true value or timeoutMs passed;
// resolves to its last value.
async function waitFor(what, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await what();
    if (value || Date.now() > deadline) return value;
    await sleep(100);
  }
}

module.exports = { CHROMIUM_ARGS, launchChromium, makeChecks, report, apiGet, sleep, waitFor };
