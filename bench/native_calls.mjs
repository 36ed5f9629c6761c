#!/usr/bin/env node
// Native calls from a loopback WebSocket client (the npm package `ws`), each beside a reference
// in the same run, with the ratio printed:
//
//   storage   storage.setData then storage.getData of a 1 KiB value, beside debug.log round
//             trips; and what the flush of each write costs: a 1 KiB write to a temporary file,
//             flushed and renamed, beside the same without the flush, in the storage directory.
//   resources resources.readBinaryFile of a 10 MiB file from a bundle (resources.cor), beside an
//             HTTP GET of the same file from the same server. Goal: at least 0.5.
//
//   node bench/native_calls.mjs [storage|resources]      (after tools/setup and tools/build)
//
// Environment: CORVANE (the runtime, default build/corvane), ROUNDS (interleaved rounds per
// measurement; the median is reported, default 5), CALLS (round trips per storage round,
// default 300), READS (transfers per resources round, default 10).
//
// The runtime runs in cloud mode with a server of its own in a temporary folder, started and
// stopped here. The client waits for each answer before it sends the next request.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'package.json'));
const WebSocket = require('ws');

const corvane = path.resolve(process.env.CORVANE || path.join(root, 'build/corvane'));
const rounds = Number(process.env.ROUNDS || 5);
const calls = Number(process.env.CALLS || 300);
const reads = Number(process.env.READS || 10);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const now = () => Number(process.hrtime.bigint()) / 1e6;

// Starts the runtime with `config` in a new folder (with the files `files`), or from `runtime`
// copied into it beside a bundle; resolves with its connection details once it has exported
// them.
async function startRuntime({ config, files = {}, bundleFrom = null }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-'));
  let executable = corvane;
  let args = [`--path=${dir}`];
  if (bundleFrom) {
    execFileSync(path.join(root, 'tools/corvane-pack'), ['-o', path.join(dir, 'resources.cor'), bundleFrom]);
    executable = path.join(dir, 'corvane');
    fs.copyFileSync(corvane, executable);
    fs.chmodSync(executable, 0o755);
    args = [];
  } else {
    fs.writeFileSync(path.join(dir, 'corvane.config.json'), JSON.stringify(config));
    for (const [name, content] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
      fs.writeFileSync(path.join(dir, name), content);
    }
  }
  const child = spawn(executable, args, { stdio: 'ignore', env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '' } });
  const info = path.join(dir, '.tmp/auth_info.json');
  for (let waited = 0; !fs.existsSync(info); waited += 20) {
    if (waited > 10000) throw new Error('the runtime did not start');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await new Promise((resolve) => setTimeout(resolve, 50));
  const auth = JSON.parse(fs.readFileSync(info, 'utf8'));
  const socket = new WebSocket(`ws://127.0.0.1:${auth.cvPort}/?connectToken=${auth.cvConnectToken}`);
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  let next = 0;
  const waiting = new Map();
  socket.on('message', (data) => {
    const message = JSON.parse(data);
    const resolve = message.id && waiting.get(message.id);
    if (resolve) { waiting.delete(message.id); resolve(message.data); }
  });
  const call = (method, data) => new Promise((resolve) => {
    const id = String(++next);
    waiting.set(id, resolve);
    socket.send(JSON.stringify({ id, method, accessToken: auth.cvToken, data }));
  });
  const stop = () => { socket.close(); child.kill('SIGTERM'); fs.rmSync(dir, { recursive: true, force: true }); };
  return { dir, port: auth.cvPort, call, stop };
}

const serverConfig = { defaultMode: 'cloud', enableServer: true, enableNativeAPI: true, exportAuthInfo: true,
  logging: { enabled: true, writeToLogFile: true } };

async function storage() {
  const runtime = await startRuntime({ config: serverConfig });
  const value = 'v'.repeat(1024);
  const check = await runtime.call('storage.setData', { key: 'bench', data: value });
  if (!check.success) throw new Error(JSON.stringify(check));
  const storageRound = async () => {
    const begun = now();
    for (let i = 0; i < calls; ++i) {
      await runtime.call('storage.setData', { key: 'bench', data: value });
      await runtime.call('storage.getData', { key: 'bench' });
    }
    return (now() - begun) / calls;
  };
  const logRound = async () => {
    const begun = now();
    for (let i = 0; i < calls * 2; ++i) {
      await runtime.call('debug.log', { message: 'bench' });
    }
    return (now() - begun) / calls;
  };
  // The write itself, in the storage directory, with and without the flush.
  const storageDir = path.join(runtime.dir, '.storage');
  const write = (flush) => {
    const begun = now();
    for (let i = 0; i < calls; ++i) {
      const temporary = path.join(storageDir, `.flush.corstorage-${i}`);
      const fd = fs.openSync(temporary, 'w', 0o600);
      fs.writeSync(fd, value);
      if (flush) fs.fsyncSync(fd);
      fs.closeSync(fd);
      fs.renameSync(temporary, path.join(storageDir, 'flush.corstorage'));
    }
    return (now() - begun) / calls;
  };
  const pairs = [], logs = [], flushed = [], unflushed = [];
  for (let r = 0; r < rounds; ++r) {
    pairs.push(await storageRound());
    logs.push(await logRound());
    flushed.push(write(true));
    unflushed.push(write(false));
  }
  runtime.stop();
  const [pair, log, withFlush, without] = [median(pairs), median(logs), median(flushed), median(unflushed)];
  console.log(`storage.setData + storage.getData (1 KiB): ${pair.toFixed(3)} ms per pair`);
  console.log(`debug.log x 2 (reference):               ${log.toFixed(3)} ms per pair`);
  console.log(`ratio storage / debug.log:                ${(pair / log).toFixed(2)}x the time`);
  console.log(`1 KiB write + rename, flushed:            ${withFlush.toFixed(3)} ms`);
  console.log(`1 KiB write + rename, not flushed:        ${without.toFixed(3)} ms`);
  console.log(`the flush costs:                          ${(withFlush - without).toFixed(3)} ms per write ` +
    `(${((withFlush - without) / pair * 100).toFixed(0)}% of a set + get pair)`);
}

async function resources() {
  const app = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-app-'));
  const size = 10 * 1024 * 1024;
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) bytes[i] = (i * 2654435761) >>> 24;
  fs.writeFileSync(path.join(app, 'corvane.config.json'), JSON.stringify(serverConfig));
  fs.mkdirSync(path.join(app, 'data'));
  fs.writeFileSync(path.join(app, 'data/big.bin'), bytes);
  const runtime = await startRuntime({ bundleFrom: app });
  fs.rmSync(app, { recursive: true, force: true });

  const check = await runtime.call('resources.readBinaryFile', { path: '/data/big.bin' });
  if (!check.success || !Buffer.from(check.returnValue, 'base64').equals(bytes)) throw new Error('wrong content');
  const get = () => new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: runtime.port, path: '/data/big.bin' }, (response) => {
      let length = 0;
      response.on('data', (chunk) => { length += chunk.length; });
      response.on('end', () => (length === size ? resolve() : reject(new Error(`got ${length} bytes`))));
    }).on('error', reject);
  });
  const nativeRound = async () => {
    const begun = now();
    for (let i = 0; i < reads; ++i) {
      const answer = await runtime.call('resources.readBinaryFile', { path: '/data/big.bin' });
      if (answer.returnValue.length !== Math.ceil(size / 3) * 4) throw new Error('short answer');
    }
    return (now() - begun) / reads;
  };
  const httpRound = async () => {
    const begun = now();
    for (let i = 0; i < reads; ++i) await get();
    return (now() - begun) / reads;
  };
  const natives = [], gets = [];
  for (let r = 0; r < rounds; ++r) {
    natives.push(await nativeRound());
    gets.push(await httpRound());
  }
  runtime.stop();
  const [native, viaHttp] = [median(natives), median(gets)];
  const mib = size / 1024 / 1024;
  console.log(`resources.readBinaryFile (10 MiB, bundle): ${native.toFixed(1)} ms, ${(mib / native * 1000).toFixed(0)} MiB/s`);
  console.log(`HTTP GET of the same file (reference):     ${viaHttp.toFixed(1)} ms, ${(mib / viaHttp * 1000).toFixed(0)} MiB/s`);
  console.log(`ratio readBinaryFile / GET throughput:     ${(viaHttp / native).toFixed(2)} (goal: at least 0.5)`);
}

const which = process.argv[2];
if (!which || which === 'storage') await storage();
if (!which || which === 'resources') await resources();
