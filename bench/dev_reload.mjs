#!/usr/bin/env node
// The development loop in window mode, on a display (run it under xvfb-run): the time from a
// file's save to the reloaded page's DOMContentLoaded in the runtime's window with --watch, over
// SAVES saves, one after the other's load. Goals: p50 at most 300 ms, p99 at most 1 s.
//
//   xvfb-run -a node bench/dev_reload.mjs      (after tools/build)
//
// Environment: CORVANE (the runtime, default build/corvane), SAVES (default 30).
//
// The page reports DOMContentLoaded to this script's own HTTP server with the number of the save
// it was written by, so a load is matched to its save. The time includes the runtime's quiet
// period, which lets a burst of saves reload once.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const corvane = path.resolve(process.env.CORVANE || path.join(root, 'build/corvane'));
const saves = Number(process.env.SAVES || 30);

if (!process.env.DISPLAY) {
  console.error('dev_reload: no display; run it under xvfb-run -a');
  process.exit(2);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-reload-bench-'));

let waiting = null;
const beacons = http.createServer((request, response) => {
  response.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
  response.end();
  const save = Number(new URL(request.url, 'http://x').searchParams.get('save'));
  if (waiting && waiting.save === save) waiting.resolve(process.hrtime.bigint());
});
await new Promise((resolve) => beacons.listen(0, '127.0.0.1', resolve));
const beaconUrl = `http://127.0.0.1:${beacons.address().port}/loaded`;

const page = (save) => `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Reload</title>
<script>document.addEventListener('DOMContentLoaded', () =>
  fetch('${beaconUrl}?save=${save}', { mode: 'no-cors' }));</script></head>
<body><h1>Save ${save}</h1></body></html>`;

fs.writeFileSync(path.join(work, 'corvane.config.json'), JSON.stringify({
  applicationId: 'bench.reload', enableServer: true, enableNativeAPI: true, url: '/',
  tokenSecurity: 'one-time', nativeAllowList: ['app.*'],
  logging: { enabled: true, writeToLogFile: false },
  modes: { window: { title: 'Reload', width: 800, height: 600, useSavedState: false } },
}));
const index = path.join(work, 'index.html');
fs.writeFileSync(index, page(0));

const loaded = (save, what) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error(`no load of ${what}`)), 30_000);
  waiting = { save, resolve: (at) => { clearTimeout(timer); waiting = null; resolve(at); } };
});

const runtime = spawn(corvane, [`--path=${work}`, '--res-mode=directory', '--watch'],
                      { stdio: ['ignore', 'ignore', 'inherit'] });
const exited = new Promise((resolve) => runtime.on('exit', resolve));
const times = [];
try {
  await loaded(0, 'the first page');
  for (let save = 1; save <= saves; save++) {
    const arrived = loaded(save, `save ${save}`);
    const started = process.hrtime.bigint();
    fs.writeFileSync(index, page(save));
    times.push(Number((await arrived) - started) / 1e6);
  }
} finally {
  runtime.kill('SIGTERM');
  await exited;
  beacons.close();
  fs.rmSync(work, { recursive: true, force: true });
}

const sorted = [...times].sort((a, b) => a - b);
const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
const p50 = at(0.5);
const p99 = at(0.99);
console.log(`save to the reloaded window's DOMContentLoaded, ${times.length} saves:`);
console.log(`  p50 ${p50.toFixed(0)} ms (goal at most 300 ms: ${p50 <= 300 ? 'met' : 'missed'})`);
console.log(`  p99 ${p99.toFixed(0)} ms (goal at most 1000 ms: ${p99 <= 1000 ? 'met' : 'missed'})`);
console.log(`  min ${sorted[0].toFixed(0)} ms, max ${sorted[sorted.length - 1].toFixed(0)} ms`);
