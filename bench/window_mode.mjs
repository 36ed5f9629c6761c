#!/usr/bin/env node
// Window mode, measured beside a reference in the same run, on a display (run it under
// xvfb-run):
//
//   1. Cold start to the page's DOMContentLoaded: the runtime (its own server, its window, its
//      web view) beside a minimal C program that opens a GTK window with a WebKitGTK view and
//      loads the same page from a local HTTP server. Medians of ROUNDS starts each, taken in
//      turns. Goal: the runtime at most 1.15x the reference.
//   2. The round trip of a main-thread method (window.getTitle, handed to the GTK loop) beside a
//      server-thread method (debug.log) over one WebSocket connection. Goal: at most 1.5x.
//
//   xvfb-run -a node bench/window_mode.mjs      (after tools/build)
//
// Environment: CORVANE (the runtime, default build/corvane), ROUNDS (starts per program,
// default 7), CALLS (calls per method, default 2000).
//
// Both programs report DOMContentLoaded the same way: the page sends a beacon to this script's
// own HTTP server, and the time from starting the process to the beacon is the start time. The
// reference is compiled here with the system's C compiler from bench/window_reference.c.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const require = createRequire(path.join(root, 'package.json'));
const WebSocket = require('ws');

const corvane = path.resolve(process.env.CORVANE || path.join(root, 'build/corvane'));
const rounds = Number(process.env.ROUNDS || 7);
const calls = Number(process.env.CALLS || 2000);

if (!process.env.DISPLAY) {
  console.error('window_mode: no display; run it under xvfb-run -a');
  process.exit(2);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-window-bench-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

const reference = path.join(work, 'window_reference');
execFileSync('sh', ['-c', `cc -O2 -o "${reference}" "${root}/bench/window_reference.c" ` +
  '$(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)'], { stdio: 'inherit' });

// The beacon server: every page of both programs reports DOMContentLoaded here.
let arrived = null;
const beacons = http.createServer((request, response) => {
  response.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
  response.end();
  if (request.url.startsWith('/loaded') && arrived) arrived();
});
await new Promise((resolve) => beacons.listen(0, '127.0.0.1', resolve));
const beaconUrl = `http://127.0.0.1:${beacons.address().port}/loaded`;

const page = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Bench</title>
<script>document.addEventListener('DOMContentLoaded', () =>
  fetch('${beaconUrl}', { mode: 'no-cors' }));</script></head>
<body style="background:#2050a0"><h1>Cold start</h1></body></html>`;

// The page for the reference, from a plain local server.
const pages = http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
  response.end(page);
});
await new Promise((resolve) => pages.listen(0, '127.0.0.1', resolve));
const referenceUrl = `http://127.0.0.1:${pages.address().port}/`;

// The runtime's application, served by its own server.
const app = path.join(work, 'app');
fs.mkdirSync(app);
fs.writeFileSync(path.join(app, 'index.html'), page);
fs.writeFileSync(path.join(app, 'corvane.config.json'), JSON.stringify({
  applicationId: 'bench.window', enableServer: true, enableNativeAPI: true, url: '/',
  exportAuthInfo: true, tokenSecurity: 'none',
  logging: { enabled: true, writeToLogFile: false },
  modes: { window: { title: 'Bench', width: 800, height: 600, useSavedState: false } },
}));

function startProgram(command, args) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'ignore'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return { child, exited };
}

async function coldStart(command, args) {
  const loaded = new Promise((resolve) => { arrived = resolve; });
  const started = process.hrtime.bigint();
  const program = startProgram(command, args);
  const timeout = new Promise((_, reject) =>
    setTimeout(() => reject(new Error(`${path.basename(command)} did not load the page`)), 60000));
  await Promise.race([loaded, timeout]);
  const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
  arrived = null;
  program.child.kill('SIGTERM');
  await program.exited;
  return elapsed;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// Warm the disk cache for both before timing anything.
await coldStart(reference, [referenceUrl]);
await coldStart(corvane, [`--path=${app}`, '--res-mode=directory']);
const times = { runtime: [], reference: [] };
for (let round = 0; round < rounds; round++) {
  times.reference.push(await coldStart(reference, [referenceUrl]));
  times.runtime.push(await coldStart(corvane, [`--path=${app}`, '--res-mode=directory']));
}
const startRuntime = median(times.runtime);
const startReference = median(times.reference);

// Round trips over one connection to a running runtime.
fs.rmSync(path.join(app, '.tmp'), { recursive: true, force: true });
const runtime = startProgram(corvane, [`--path=${app}`, '--res-mode=directory']);
const infoPath = path.join(app, '.tmp/auth_info.json');
for (let i = 0; i < 300 && !fs.existsSync(infoPath); i++) {
  await new Promise((resolve) => setTimeout(resolve, 100));
}
const info = JSON.parse(fs.readFileSync(infoPath, 'utf8'));
const socket = new WebSocket(`ws://127.0.0.1:${info.cvPort}/?connectToken=${info.cvConnectToken}`);
await new Promise((resolve, reject) => { socket.on('open', resolve); socket.on('error', reject); });
let waiting = null;
socket.on('message', (message) => {
  const reply = JSON.parse(message);
  if (reply.id !== undefined && waiting) waiting(reply);
});
let nextId = 0;
function call(method, data) {
  return new Promise((resolve) => {
    waiting = resolve;
    socket.send(JSON.stringify({ id: String(++nextId), method, accessToken: info.cvToken, data }));
  });
}
async function latencies(method, data, count) {
  const result = [];
  for (let i = 0; i < count; i++) {
    const started = process.hrtime.bigint();
    const reply = await call(method, data);
    result.push(Number(process.hrtime.bigint() - started) / 1e3);
    if (!reply.data.success) throw new Error(`${method}: ${JSON.stringify(reply.data)}`);
  }
  return result;
}
const samples = { 'window.getTitle': [], 'debug.log': [] };
await latencies('window.getTitle', null, 200);
await latencies('debug.log', { message: 'warm-up' }, 200);
// In turns, so that both see the same machine.
for (let batch = 0; batch < 10; batch++) {
  samples['window.getTitle'].push(...await latencies('window.getTitle', null, calls / 10));
  samples['debug.log'].push(...await latencies('debug.log', { message: 'bench' }, calls / 10));
}
socket.close();
runtime.child.kill('SIGTERM');
await runtime.exited;
beacons.close();
pages.close();

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
};
const fmt = (value) => value.toFixed(1).padStart(8);
console.log(`Cold start to DOMContentLoaded, median of ${rounds} (ms):`);
console.log(`  runtime   ${fmt(startRuntime)}   [${times.runtime.map((t) => t.toFixed(0)).join(', ')}]`);
console.log(`  reference ${fmt(startReference)}   [${times.reference.map((t) => t.toFixed(0)).join(', ')}]`);
console.log(`  ratio runtime/reference ${(startRuntime / startReference).toFixed(2)} (goal <= 1.15)`);
console.log(`Round trip over one connection, ${calls} calls each (microseconds):`);
for (const [method, values] of Object.entries(samples)) {
  console.log(`  ${method.padEnd(16)} p50 ${fmt(percentile(values, 0.5))}  p90 ${fmt(percentile(values, 0.9))}`);
}
const ratio = percentile(samples['window.getTitle'], 0.5) / percentile(samples['debug.log'], 0.5);
console.log(`  ratio window.getTitle/debug.log (p50) ${ratio.toFixed(2)} (goal <= 1.5)`);
