// Child processes through the runtime beside their floors, in one run, from a loopback
// WebSocket client (npm `ws`):
//
// 1. Latency: os.execCommand of /bin/true, beside the floor of what that call must do: the same
//    child started and waited for with posix_spawn (process_floor) plus a debug.log round trip.
//    Goal: at most 1.3 times the floor.
// 2. Throughput: a spawned `cat` of a 256 MiB file, its output delivered to the client as
//    spawnedProcess events, beside reading the same output from a pipe directly
//    (process_floor). Goal: at least 0.3 times the floor.
//
//   node bench/processes.mjs [corvane] [process_floor]
//     defaults: build-bench/corvane, build-bench/bench/process_floor
//   Environment: CALLS (calls per round, default 200), ROUNDS (default 5), MIB (default 256).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const require = createRequire(path.join(repo, 'package.json'));
const WebSocket = require('ws');

const runtimeBinary = path.resolve(process.argv[2] ?? path.join(repo, 'build-bench/corvane'));
const floorBinary = path.resolve(process.argv[3] ?? path.join(repo, 'build-bench/bench/process_floor'));
const calls = Number(process.env.CALLS ?? 200);
const rounds = Number(process.env.ROUNDS ?? 5);
const mib = Number(process.env.MIB ?? 256);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-'));
fs.writeFileSync(path.join(work, 'corvane.config.json'), JSON.stringify({
  applicationId: 'bench.processes', defaultMode: 'cloud', enableServer: true,
  enableNativeAPI: true, exportAuthInfo: true, logging: { enabled: false },
}));
// ASCII, so that the bytes of the file and the characters of the events are the same count.
const block = Buffer.alloc(1 << 20);
for (let i = 0; i < block.length; ++i) block[i] = 97 + (i * 7 + (i >> 10)) % 26;
const bigFile = path.join(work, 'big.txt');
const out = fs.openSync(bigFile, 'w');
for (let i = 0; i < mib; ++i) fs.writeSync(out, block);
fs.closeSync(out);

const runtime = spawn(runtimeBinary, [`--path=${work}`], { stdio: 'ignore' });
let socket;
try {
  const infoFile = path.join(work, '.tmp', 'auth_info.json');
  for (let i = 0; i < 500 && !fs.existsSync(infoFile); ++i) await new Promise((r) => setTimeout(r, 20));
  const info = JSON.parse(fs.readFileSync(infoFile, 'utf8'));
  socket = new WebSocket(`ws://127.0.0.1:${info.cvPort}/?connectToken=${info.cvConnectToken}`);
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });

  let nextId = 0;
  const pending = new Map();
  let onEvent = () => {};
  socket.on('message', (raw) => {
    const message = JSON.parse(raw);
    if (message.id !== undefined) {
      pending.get(message.id)?.(message.data);
      pending.delete(message.id);
    } else {
      onEvent(message);
    }
  });
  const call = (method, data) => new Promise((resolve) => {
    const id = String(++nextId);
    pending.set(id, resolve);
    socket.send(JSON.stringify({ id, method, accessToken: info.cvToken, data }));
  });
  const timeCalls = async (method, data) => {
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; ++i) {
      const reply = await call(method, data);
      if (!reply.success) throw new Error(`${method}: ${JSON.stringify(reply)}`);
    }
    return Number(process.hrtime.bigint() - start) / 1e3 / calls;
  };
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

  // Rounds interleave the three measurements so that noise of the shared machine meets all.
  const exec = [], log = [], spawnFloor = [];
  await timeCalls('debug.log', { message: 'warm-up' });
  for (let round = 0; round < rounds; ++round) {
    exec.push(await timeCalls('os.execCommand', { command: '/bin/true' }));
    log.push(await timeCalls('debug.log', { message: 'x' }));
    spawnFloor.push(Number(execFileSync(floorBinary, ['spawn', String(calls)]).toString()));
  }
  const floor = median(spawnFloor) + median(log);
  console.log('os.execCommand of /bin/true, microseconds per call (median of rounds)');
  console.log(`  runtime      ${median(exec).toFixed(1)}`);
  console.log(`  floor        ${floor.toFixed(1)}  (posix_spawn + wait ${median(spawnFloor).toFixed(1)}, debug.log round trip ${median(log).toFixed(1)})`);
  console.log(`  ratio        ${(median(exec) / floor).toFixed(2)}  (goal: at most 1.3)`);

  const streamed = [], direct = [];
  for (let round = 0; round < Math.min(rounds, 3); ++round) {
    // Events may come before the reply that names the child: counted by id.
    const received = new Map();
    const ended = new Set();
    let wake = () => {};
    onEvent = (message) => {
      if (message.event !== 'spawnedProcess') return;
      const { id, action, data } = message.data;
      if (action === 'stdOut') received.set(id, (received.get(id) ?? 0) + data.length);
      if (action === 'exit') { ended.add(id); wake(); }
    };
    const start = process.hrtime.bigint();
    const reply = await call('os.spawnProcess', { command: `cat '${bigFile}'` });
    const child = reply.returnValue.id;
    while (!ended.has(child)) await new Promise((resolve) => (wake = resolve));
    const bytes = received.get(child) ?? 0;
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    if (bytes !== mib << 20) throw new Error(`received ${bytes} bytes of ${mib << 20}`);
    streamed.push(bytes / 1e6 / seconds);
    direct.push(Number(execFileSync(floorBinary, ['read', bigFile]).toString()));
  }
  console.log(`Output of a spawned cat of ${mib} MiB, MB/s (median of rounds)`);
  console.log(`  as events    ${median(streamed).toFixed(0)}`);
  console.log(`  pipe read    ${median(direct).toFixed(0)}`);
  console.log(`  ratio        ${(median(streamed) / median(direct)).toFixed(2)}  (goal: at least 0.3)`);
} finally {
  socket?.close();
  runtime.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
}
