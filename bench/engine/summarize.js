#!/usr/bin/env node
// Medians and ranges of the runs in a file of viewer_bench.js result lines.
'use strict';
const fs = require('fs');

const runs = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.startsWith('{'))
  .map((l) => JSON.parse(l));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const range = (values) => `${Math.min(...values)} - ${Math.max(...values)}`;
const cpu = {};
for (const viewers of [...new Set(runs.map((r) => r.viewers))].sort((a, b) => a - b)) {
  const values = runs.filter((r) => r.viewers === viewers).map((r) => r.cpuPercent);
  cpu[viewers] = median(values);
  const frames = runs.filter((r) => r.viewers === viewers);
  console.log(`${viewers} viewers: CPU ${cpu[viewers]} % of one core [${range(values)}] over ` +
    `${values.length} runs; frames per viewer in the window ${Math.min(...frames.map((r) => r.framesMin))} - ` +
    `${Math.max(...frames.map((r) => r.framesMax))}`);
}
const counts = Object.keys(cpu).map(Number);
for (const n of counts.filter((c) => c > 1)) {
  console.log(`per viewer after the first (1 -> ${n}): ${((cpu[n] - cpu[1]) / (n - 1)).toFixed(2)} % of one core`);
}
const latency = runs.filter((r) => r.latencyFrames);
if (latency.length) {
  console.log(`latency: median of run medians ${median(latency.map((r) => r.latencyMedianMs))} ms ` +
    `[run medians ${range(latency.map((r) => r.latencyMedianMs))}], frames ${range(latency.map((r) => r.latencyMinMs))} ` +
    `(min) to ${range(latency.map((r) => r.latencyMaxMs))} (max), p90 ${range(latency.map((r) => r.latencyP90Ms))}, ` +
    `${latency.map((r) => r.latencyFrames).join('/')} frames read, ${latency.map((r) => r.unreadable).join('/')} unreadable`);
}
