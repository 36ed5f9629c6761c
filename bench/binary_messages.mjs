// Bytes in binary messages, each measurement beside its reference in the same run:
//
//   read    filesystem.readBinaryFile of a 100 MiB file through the client library in headless
//           Chromium, beside fetch() of the same file from the runtime's own server. Goal: at
//           least 0.9x fetch's throughput.
//   write   filesystem.writeBinaryFile of 100 MiB through the client library in headless
//           Chromium, beside sending the same bytes over a raw WebSocket to a local server that
//           discards them (and answers when it has them all). Goal: at least 0.8x.
//   window  the read and the write above in a WebKitGTK window of the runtime's own (window
//           mode), beside the same references; needs a display (run it under xvfb-run -a).
//   memory  the runtime's peak resident memory (VmHWM) while a client that takes binary
//           messages reads a 100 MiB file with readBinaryFile (goal: at most one copy of the file
//           above the runtime at rest), and its largest resident memory while it reads a 1 GiB
//           file as an opened file in blocks of 1 MiB (goal: under 64 MiB).
//
//   node bench/binary_messages.mjs [read|write|window|memory ...]
//
// Environment: CORVANE (the runtime, default build/corvane; build it Release for figures),
// ROUNDS (default 5), SIZE_MIB (default 100), STREAM_MIB (default 1024), BENCH_VERBOSE (every
// round's time, and the runtime's standard error).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import WebSocket, { WebSocketServer } from 'ws';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const corvane = path.resolve(root, process.env.CORVANE || 'build/corvane');
const rounds = Number(process.env.ROUNDS || 5);
const sizeMiB = Number(process.env.SIZE_MIB || 100);
const streamMiB = Number(process.env.STREAM_MIB || 1024);
const wanted = process.argv.slice(2);
const runs = (name) => wanted.length === 0 || wanted.includes(name);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const f = (value, digits = 2) => value.toFixed(digits);

function pattern(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4) bytes.writeUInt32LE((i * 2654435761) >>> 0, i);
  return bytes;
}

// The runtime in cloud mode for an application in `app`; resolves with its port, tokens and pid.
async function startRuntime(app, { mode = 'cloud', url = '/' } = {}) {
  fs.writeFileSync(path.join(app, 'corvane.config.json'), JSON.stringify({
    applicationId: 'bench.binary', defaultMode: mode, enableServer: true, enableNativeAPI: true,
    exportAuthInfo: true, tokenSecurity: 'none', url, logging: { enabled: false, writeToLogFile: false },
    modes: { window: { title: 'Bench', width: 800, height: 600, useSavedState: false } },
  }));
  fs.rmSync(path.join(app, '.tmp', 'auth_info.json'), { force: true });
  const child = spawn(corvane, [`--path=${app}`, '--res-mode=directory'], { stdio: ['ignore', 'ignore', process.env.BENCH_VERBOSE ? 'inherit' : 'ignore'] });
  const info = path.join(app, '.tmp', 'auth_info.json');
  for (let i = 0; !fs.existsSync(info); ++i) {
    if (i > 500 || child.exitCode !== null) throw new Error('the runtime did not start');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await new Promise((resolve) => setTimeout(resolve, 50));
  const auth = JSON.parse(fs.readFileSync(info, 'utf8'));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    child, port: auth.cvPort, connectToken: auth.cvConnectToken, token: auth.cvToken, exited,
    stop: () => { child.kill('SIGTERM'); return exited; },
  };
}

function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+)`))[1]);
  return { hwm: kib('VmHWM') / 1024, rss: kib('VmRSS') / 1024 };
}

// A Node client that asked for binary messages: calls, and a reader of binary messages.
async function binaryClient(runtime) {
  const ws = new WebSocket(`ws://127.0.0.1:${runtime.port}/?connectToken=${runtime.connectToken}&binary=1`,
    { perMessageDeflate: false, maxPayload: 1 << 30 });
  const pending = new Map();
  const listeners = [];
  let next = 0;
  ws.on('message', (data, isBinary) => {
    let message;
    let bytes = null;
    if (isBinary) {
      const length = data.readUInt32LE(4);
      message = JSON.parse(data.subarray(8, 8 + length).toString());
      bytes = data.subarray(8 + length);
    } else {
      message = JSON.parse(data.toString());
    }
    if (message.event) for (const listener of listeners) listener(message, bytes);
    const waiting = pending.get(message.id);
    if (waiting) {
      pending.delete(message.id);
      waiting({ message, bytes });
    }
  });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  return {
    listeners,
    call(method, data) {
      const id = String(next++);
      return new Promise((resolve) => {
        pending.set(id, resolve);
        ws.send(JSON.stringify({ id, method, accessToken: runtime.token, data }));
      });
    },
    close: () => ws.close(),
  };
}

async function memory(app, file, size) {
  let runtime = await startRuntime(app);
  let client = await binaryClient(runtime);
  await new Promise((resolve) => setTimeout(resolve, 200));
  const rest = memoryOf(runtime.child.pid);
  const read = await client.call('filesystem.readBinaryFile', { path: file });
  if (!read.bytes || read.bytes.length !== size) throw new Error('the read did not return the file');
  const after = memoryOf(runtime.child.pid);
  const copies = (after.hwm - rest.hwm) / (size / 1048576);
  console.log(`memory readBinaryFile ${size >> 20} MiB: peak ${f(after.hwm, 1)} MiB, at rest ` +
    `${f(rest.hwm, 1)} MiB: ${f(copies)} copies of the file (goal: at most 1)`);
  client.close();
  await runtime.stop();

  const big = path.join(app, 'stream.bin');
  const block = pattern(1 << 20);
  const out = fs.openSync(big, 'w');
  for (let i = 0; i < streamMiB; ++i) fs.writeSync(out, block);
  fs.closeSync(out);
  runtime = await startRuntime(app);
  client = await binaryClient(runtime);
  const opened = await client.call('filesystem.openFile', { path: big });
  const id = opened.message.data.returnValue;
  let received = 0;
  let largest = 0;
  const sampler = setInterval(() => { largest = Math.max(largest, memoryOf(runtime.child.pid).rss); }, 10);
  const started = performance.now();
  await new Promise((resolve) => {
    client.listeners.push((message, bytes) => {
      if (message.event !== 'openedFile' || message.data.id !== id) return;
      if (bytes) received += bytes.length;
      if (message.data.action === 'end') resolve();
    });
    client.call('filesystem.updateOpenedFile', { id, event: 'readAllBinary', data: 1 << 20 });
  });
  clearInterval(sampler);
  const seconds = (performance.now() - started) / 1000;
  largest = Math.max(largest, memoryOf(runtime.child.pid).rss);
  if (received !== streamMiB << 20) throw new Error(`the stream delivered ${received} bytes`);
  console.log(`memory opened file of ${streamMiB} MiB in 1 MiB blocks: largest RSS ${f(largest, 1)} MiB ` +
    `(goal: under 64 MiB), ${f(streamMiB / seconds, 0)} MiB/s`);
  client.close();
  await runtime.stop();
  fs.rmSync(big);
}

async function inChromium(app, size, which) {
  const runtime = await startRuntime(app);
  const require = createRequire(path.join(root, 'package.json'));
  const { chromium } = require('playwright-core');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const sink = await startSink();
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${runtime.port}/index.html`);
    await page.evaluate(() => Corvane.ready);
    await page.addScriptTag({ content: pageMeasurements });
    if (which === 'read') {
      reportRead('Chromium', size, await page.evaluate(([file, rounds]) => readRounds(file, rounds),
        [path.join(app, 'big.bin'), rounds]));
    } else {
      reportWrite('Chromium', size, await page.evaluate(
        ([file, size, rounds, port]) => writeRounds(file, size, rounds, port),
        [path.join(app, 'written.bin'), size, rounds, sink.port]));
    }
  } finally {
    await browser.close();
    sink.close();
    await runtime.stop();
  }
}

// The measurements a page makes, as the text of a script: reads beside fetch, writes beside the
// discarding server, times in milliseconds. Each side runs its rounds apart, after one that
// warms it up and a pause: taken in turns, what the one left behind (in Chromium, a fetch just
// after a 100 MiB WebSocket message took four times as long) fell on the other.
const pageMeasurements = `
async function inTurns(rounds, first, second) {
  const times = [[], []];
  for (const [which, side] of [[0, first], [1, second]]) {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    for (let i = -1; i < rounds; ++i) {
      const start = performance.now();
      await side();
      if (i >= 0) times[which].push(performance.now() - start);
    }
  }
  return times;
}
async function readRounds(file, rounds) {
  let fetched = null;
  const [fetchMs, callMs] = await inTurns(rounds, async () => {
    fetched = new Uint8Array(await (await fetch('/big.bin', { cache: 'no-store' })).arrayBuffer());
  }, async () => {
    const read = await Corvane.filesystem.readBinaryFile({ path: file });
    if (fetched && (read.length !== fetched.length || read[read.length - 1] !== fetched[fetched.length - 1])) {
      throw new Error('the two reads differ');
    }
  });
  return { fetchMs, callMs };
}
async function writeRounds(file, size, rounds, sinkPort) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) bytes[i] = i & 255;
  const raw = new WebSocket('ws://127.0.0.1:' + sinkPort + '/');
  raw.binaryType = 'arraybuffer';
  await new Promise((resolve) => (raw.onopen = resolve));
  const [rawMs, callMs] = await inTurns(rounds, async () => {
    raw.send(bytes);
    await new Promise((resolve) => (raw.onmessage = resolve));
  }, () => Corvane.filesystem.writeBinaryFile({ path: file, data: bytes }));
  raw.close();
  return { rawMs, callMs };
}`;

function reportRead(where, size, times) {
  if (process.env.BENCH_VERBOSE) console.log('  fetch', times.fetchMs.map((t) => f(t, 0)).join(' '), ' readBinaryFile', times.callMs.map((t) => f(t, 0)).join(' '));
  const fetchMs = median(times.fetchMs);
  const callMs = median(times.callMs);
  console.log(`read ${size >> 20} MiB in ${where}: readBinaryFile ${f(callMs, 0)} ms, fetch ${f(fetchMs, 0)} ms: ` +
    `${f(fetchMs / callMs)}x fetch's throughput (goal: at least 0.9x)`);
}

function reportWrite(where, size, times) {
  if (process.env.BENCH_VERBOSE) console.log('  raw', times.rawMs.map((t) => f(t, 0)).join(' '), ' writeBinaryFile', times.callMs.map((t) => f(t, 0)).join(' '));
  const rawMs = median(times.rawMs);
  const callMs = median(times.callMs);
  console.log(`write ${size >> 20} MiB in ${where}: writeBinaryFile ${f(callMs, 0)} ms, raw WebSocket ` +
    `${f(rawMs, 0)} ms: ${f(rawMs / callMs)}x (goal: at least 0.8x)`);
}

// The server that discards what it gets and answers once it has it all: the writes' reference.
async function startSink() {
  const sink = http.createServer();
  const discard = new WebSocketServer({ server: sink, perMessageDeflate: false, maxPayload: 1 << 30 });
  discard.on('connection', (ws) => ws.on('message', (data) => ws.send(String(data.length))));
  await new Promise((resolve) => sink.listen(0, '127.0.0.1', resolve));
  return { port: sink.address().port, close: () => { discard.close(); sink.close(); } };
}

// The runtime's own window (WebKitGTK) runs the page's measurements and posts what it found to a
// server of this script.
async function inWindow(app, size) {
  if (!process.env.DISPLAY) {
    console.log('window: skipped, no display (run it under xvfb-run -a)');
    return;
  }
  const sink = await startSink();
  let report = null;
  const reported = new Promise((resolve) => (report = resolve));
  const results = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      response.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
      response.end();
      report(JSON.parse(body));
    });
  });
  await new Promise((resolve) => results.listen(0, '127.0.0.1', resolve));
  fs.writeFileSync(path.join(app, 'window.html'), `<!DOCTYPE html><script src="/corvane.js"></script>
<script>${pageMeasurements}
Corvane.ready.then(async () => {
  let found;
  try {
    found = { read: await readRounds(${JSON.stringify(path.join(app, 'big.bin'))}, ${rounds}),
              write: await writeRounds(${JSON.stringify(path.join(app, 'written.bin'))}, ${size}, ${rounds}, ${sink.port}) };
  } catch (error) {
    found = { error: String(error && error.stack || error) };
  }
  fetch('http://127.0.0.1:${results.address().port}/', { method: 'POST', mode: 'no-cors', body: JSON.stringify(found) });
});
</script>`);
  const runtime = await startRuntime(app, { mode: 'window', url: '/window.html' });
  try {
    const found = await Promise.race([
      reported,
      runtime.exited.then(({ code, signal }) => {
        throw new Error(`the runtime ended (${signal ?? code}) before its window reported`);
      }),
      new Promise((_, reject) =>
        setTimeout(() => reject(new Error('the window reported nothing in 10 minutes')), 600000).unref()),
    ]);
    if (found.error) throw new Error(`the window's page: ${found.error}`);
    reportRead('a WebKitGTK window', size, found.read);
    reportWrite('a WebKitGTK window', size, found.write);
  } finally {
    await runtime.stop();
    results.close();
    sink.close();
  }
}

const app = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-binary-'));
try {
  const size = sizeMiB << 20;
  fs.writeFileSync(path.join(app, 'big.bin'), pattern(size));
  fs.copyFileSync(path.join(root, 'client', 'corvane.js'), path.join(app, 'corvane.js'));
  fs.writeFileSync(path.join(app, 'index.html'), '<!DOCTYPE html><script src="/corvane.js"></script>');
  if (runs('read')) await inChromium(app, size, 'read');
  if (runs('write')) await inChromium(app, size, 'write');
  if (runs('window')) await inWindow(app, size);
  if (runs('memory')) await memory(app, path.join(app, 'big.bin'), size);
} finally {
  fs.rmSync(app, { recursive: true, force: true });
}
