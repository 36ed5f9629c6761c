#!/usr/bin/env node
// More windows, measured beside a reference in the same run, on a display (run it under
// xvfb-run):
//
//   1. The time from asking for a window to its page's DOMContentLoaded: window.create in the
//      runtime beside a minimal C program (bench/windows_reference.c) that adds a GTK window
//      with a second WebKitGTK view on a line of its standard input.
//   2. The memory each added window costs: the PSS of the program and every process it started
//      (web processes, the network process), after ADDED windows less before, divided by ADDED.
//
// Both with the page in the first window's web process ("shared") and in one of its own
// ("own"). Goal: the runtime at most 1.1x the reference in each.
//
//   xvfb-run -a node bench/windows.mjs      (after tools/build)
//
// Environment: CORVANE (the runtime, default build/corvane), ADDED (windows added per run,
// default 6), RUNS (runs per program and model, default 3).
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
const added = Number(process.env.ADDED || 6);
const runs = Number(process.env.RUNS || 3);

if (!process.env.DISPLAY) {
  console.error('windows: no display; run it under xvfb-run -a');
  process.exit(2);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-windows-bench-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

const reference = path.join(work, 'windows_reference');
execFileSync('sh', ['-c', `cc -O2 -o "${reference}" "${root}/bench/windows_reference.c" ` +
  '$(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)'], { stdio: 'inherit' });

// Every page of both programs reports its DOMContentLoaded here, with its name.
const waiting = new Map();
const beacons = http.createServer((request, response) => {
  response.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
  response.end();
  const name = new URL(request.url, 'http://x').searchParams.get('page');
  const done = waiting.get(name);
  if (done) {
    waiting.delete(name);
    done();
  }
});
await new Promise((resolve) => beacons.listen(0, '127.0.0.1', resolve));
const beaconUrl = `http://127.0.0.1:${beacons.address().port}/loaded`;
const loaded = (name) => new Promise((resolve, reject) => {
  waiting.set(name, resolve);
  setTimeout(() => reject(new Error(`the page ${name} did not load`)), 60000);
});

const page = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Bench</title>
<script>document.addEventListener('DOMContentLoaded', () =>
  fetch('${beaconUrl}?page=' + new URLSearchParams(location.search).get('page'), { mode: 'no-cors' }));
</script></head><body style="background:#2050a0"><h1>A window</h1></body></html>`;

const pages = http.createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
  response.end(page);
});
await new Promise((resolve) => pages.listen(0, '127.0.0.1', resolve));
const referenceBase = `http://127.0.0.1:${pages.address().port}/`;

const app = path.join(work, 'app');
fs.mkdirSync(app);
fs.writeFileSync(path.join(app, 'index.html'), page);
fs.writeFileSync(path.join(app, 'corvane.config.json'), JSON.stringify({
  applicationId: 'bench.windows', enableServer: true, enableNativeAPI: true, url: '/?page=first',
  exportAuthInfo: true, tokenSecurity: 'none',
  logging: { enabled: true, writeToLogFile: false },
  modes: { window: { title: 'Bench', width: 800, height: 600, useSavedState: false } },
}));

// The PSS of `pid` and all its descendants, in KiB.
function pss(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  let total = 0;
  const visit = (id) => {
    try {
      const rollup = fs.readFileSync(`/proc/${id}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
    } catch {}
    for (const child of children.get(id) || []) visit(child);
  };
  visit(pid);
  return total;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 1500));
let serial = 0;

async function measureReference(model) {
  const child = spawn(reference, [referenceBase + '?page=first'], { stdio: ['pipe', 'ignore', 'ignore'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await loaded('first');
  await settle();
  const before = pss(child.pid);
  const times = [];
  for (let i = 0; i < added; i++) {
    const name = `r${++serial}`;
    const arrived = loaded(name);
    const started = process.hrtime.bigint();
    child.stdin.write(`${model} ${referenceBase}?page=${name}\n`);
    await arrived;
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  await settle();
  const perWindow = (pss(child.pid) - before) / added;
  child.stdin.end();
  child.kill('SIGTERM');
  await exited;
  return { times, perWindow };
}

async function measureRuntime(model) {
  fs.rmSync(path.join(app, '.tmp'), { recursive: true, force: true });
  const first = loaded('first');
  const child = spawn(corvane, [`--path=${app}`, '--res-mode=directory'], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await first;
  const info = JSON.parse(fs.readFileSync(path.join(app, '.tmp/auth_info.json'), 'utf8'));
  const socket = new WebSocket(`ws://127.0.0.1:${info.cvPort}/?connectToken=${info.cvConnectToken}`);
  await new Promise((resolve, reject) => { socket.on('open', resolve); socket.on('error', reject); });
  const replies = new Map();
  socket.on('message', (message) => {
    const reply = JSON.parse(message);
    if (replies.has(reply.id)) replies.get(reply.id)(reply);
  });
  let nextId = 0;
  const call = (method, data) => new Promise((resolve) => {
    const id = String(++nextId);
    replies.set(id, resolve);
    socket.send(JSON.stringify({ id, method, accessToken: info.cvToken, data }));
  });
  await settle();
  const before = pss(child.pid);
  const times = [];
  for (let i = 0; i < added; i++) {
    const name = `c${++serial}`;
    const arrived = loaded(name);
    const started = process.hrtime.bigint();
    const reply = await call('window.create', { url: `/?page=${name}`, webProcess: model,
                                                 width: 400, height: 300 });
    if (!reply.data.success) throw new Error(`window.create: ${JSON.stringify(reply.data)}`);
    await arrived;
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  await settle();
  const perWindow = (pss(child.pid) - before) / added;
  socket.close();
  child.kill('SIGTERM');
  await exited;
  return { times, perWindow };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const fmt = (value, digits = 1) => value.toFixed(digits).padStart(9);

const results = {};
for (const model of ['shared', 'own']) {
  const all = { runtime: { times: [], memory: [] }, reference: { times: [], memory: [] } };
  // In turns, so that both see the same machine.
  for (let run = 0; run < runs; run++) {
    for (const [who, measure] of [['reference', measureReference], ['runtime', measureRuntime]]) {
      const { times, perWindow } = await measure(model);
      all[who].times.push(...times);
      all[who].memory.push(perWindow);
    }
  }
  results[model] = all;
}
beacons.close();
pages.close();

console.log(`Adding a window, ${added} windows per run, ${runs} runs per program:`);
for (const [model, all] of Object.entries(results)) {
  const time = { runtime: median(all.runtime.times), reference: median(all.reference.times) };
  const memory = { runtime: median(all.runtime.memory), reference: median(all.reference.memory) };
  console.log(`  ${model} web process`);
  console.log(`    to DOMContentLoaded (ms, median)  runtime ${fmt(time.runtime)}  reference ${fmt(time.reference)}` +
              `  ratio ${(time.runtime / time.reference).toFixed(2)} (goal <= 1.1)`);
  console.log(`    PSS per window (MiB, median)       runtime ${fmt(memory.runtime / 1024)}  reference ${fmt(memory.reference / 1024)}` +
              `  ratio ${(memory.runtime / memory.reference).toFixed(2)} (goal <= 1.1)`);
}
