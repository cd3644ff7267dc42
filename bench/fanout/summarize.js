// Prints the fan-out runs of a JSON-lines file (bench/fanout/fanout.js output) as tables: one row
// per run, then per label the marginal cost of each extra viewer from the 1-viewer run to each
// larger one, and the joining viewer's time to its first key frame.
//   node summarize.js RESULTS.jsonl
'use strict';
const fs = require('fs');

const runs = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
const labels = [...new Set(runs.map((r) => r.label))];
const cell = (value, digits = 1) => (value === null || value === undefined ? '-' : Number(value).toFixed(digits));

function table(header, rows) {
  console.log(`| ${header.join(' | ')} |`);
  console.log(`|${header.map(() => ' --- ').join('|')}|`);
  rows.forEach((row) => console.log(`| ${row.join(' | ')} |`));
  console.log('');
}

console.log('');
table(
  ['source', 'viewers', 'with media', 'server CPU %', 'RSS MB', 'threads', 'fds', 'fps min/median/max', 'kbit/s',
    'lost packets (%)', 'harness CPU % (procs)', 'load average'],
  runs.map((r) => [r.label, r.viewers, r.withMedia, cell(r.serverCpuPercent), cell(r.serverRssMB), r.serverThreads,
    r.serverFds, `${cell(r.fpsMin)} / ${cell(r.fpsMedian)} / ${cell(r.fpsMax)}`, cell(r.payloadKbpsMedian, 0),
    `${r.lostPackets} (${cell(r.lossPercent, 3)})`, `${cell(r.harnessCpuPercent)} (${r.harnessProcesses})`,
    r.loadAverage]),
);

const marginal = [];
for (const label of labels) {
  const ofLabel = runs.filter((r) => r.label === label).sort((a, b) => a.viewers - b.viewers);
  const step = (from, to) => {
    const extra = to.viewers - from.viewers;
    marginal.push([label, `${from.viewers} -> ${to.viewers}`,
      cell((to.serverCpuPercent - from.serverCpuPercent) / extra, 3),
      cell((to.serverRssMB - from.serverRssMB) / extra, 2), cell((to.serverThreads - from.serverThreads) / extra, 2),
      cell((to.serverFds - from.serverFds) / extra, 2)]);
  };
  // From the smallest run to each larger one, then between neighbours.
  const complete = ofLabel.filter((r) => r.withMedia === r.viewers);
  complete.slice(1).forEach((r) => step(complete[0], r));
  complete.slice(2).forEach((r, i) => step(complete[i + 1], r));
}
if (marginal.length) {
  console.log('Per extra viewer:');
  table(['source', 'viewers', 'CPU % of a core', 'RSS MB', 'threads', 'fds'], marginal);
}

const joins = runs.filter((r) => r.join);
if (joins.length) {
  console.log('A viewer joining the running stream:');
  table(['source', 'viewers already watching', 'call to first key frame ms', 'connected to first key frame ms'],
    joins.map((r) => [r.label, r.viewers, r.join.error || cell(r.join.callToKeyFrameMs, 0),
      r.join.error ? '-' : cell(r.join.connectedToKeyFrameMs, 0)]));
}

const troubled = runs.filter((r) => r.silent.length || r.failed.length);
for (const r of troubled) {
  console.log(`${r.label}, ${r.viewers} viewers: ${r.silent.length} without media, ${r.failed.length} failed`);
  for (const v of [...r.failed, ...r.silent].slice(0, 5)) console.log(`  ${JSON.stringify(v)}`);
}
