// A child process of fanout.js that runs a share of the viewers. Messages from the parent:
//   { cmd: 'start', base, url, options, codec, flow, peerids, concurrency }  connect these viewers
//   { cmd: 'snapshot', tag }  answer { ev: 'snapshot', tag, viewers, cpuMs }
//   { cmd: 'close' }          hang every viewer up and exit
// It reports { ev: 'progress', peerid, ok, error } once a viewer's set-up ended.
'use strict';
const { ReceiveOnlyViewer } = require('./viewer');

const viewers = [];

function cpuMs() {
  const usage = process.cpuUsage();
  return (usage.user + usage.system) / 1000;
}

async function startAll({ base, url, options, codec, flow, peerids, concurrency }) {
  const queue = [...peerids];
  const runOne = async () => {
    for (let peerid = queue.shift(); peerid !== undefined; peerid = queue.shift()) {
      const viewer = new ReceiveOnlyViewer({ base, peerid, url, options, codec, flow });
      viewers.push(viewer);
      try {
        await viewer.start();
        process.send({ ev: 'progress', peerid, ok: true });
      } catch (error) {
        viewer.error = String(error && error.message || error);
        process.send({ ev: 'progress', peerid, ok: false, error: viewer.error });
      }
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, concurrency) }, runOne));
}

process.on('message', async (message) => {
  if (message.cmd === 'start') {
    startAll(message).catch((error) => process.send({ ev: 'fatal', error: String(error) }));
  } else if (message.cmd === 'snapshot') {
    process.send({ ev: 'snapshot', tag: message.tag, cpuMs: cpuMs(), viewers: viewers.map((v) => v.snapshot()) });
  } else if (message.cmd === 'close') {
    await Promise.all(viewers.map((v) => v.close()));
    process.exit(0);
  }
});

process.on('disconnect', () => process.exit(0));
