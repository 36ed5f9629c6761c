// Child processes through the runtime beside their floors, in one run, from loopback WebSocket
// clients (npm `ws`):
//
// 1. Latency: os.execCommand of /bin/true, beside the floor of what that call must do: the same
//    child started and waited for with posix_spawn (process_floor) plus a debug.log round trip.
//    Goal: at most 1.3 times the floor.
// 2. Throughput: a spawned `cat` of a 256 MiB file, its output delivered as spawnedProcess events
//    and made into strings in the client, beside reading the same output from a pipe of the same
//    size directly (process_floor). Measured for a client that takes JSON text only and for one
//    that asked for binary messages (as the client library does), which gets the output raw.
//    Goal: at least 0.5 times the floor for the client that takes binary messages.
//
//   node bench/processes.mjs [corvane] [process_floor]
//     defaults: build-bench/corvane, build-bench/bench/process_floor
//   Environment: CALLS (calls per round, default 200), ROUNDS (default 5), MIB (default 256).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { median, repository, startRuntime } from './runtime.mjs';

const runtimeBinary = path.resolve(process.argv[2] ?? path.join(repository, 'build-bench/corvane'));
const floorBinary = path.resolve(process.argv[3] ?? path.join(repository, 'build-bench/bench/process_floor'));
const calls = Number(process.env.CALLS ?? 200);
const rounds = Number(process.env.ROUNDS ?? 5);
const mib = Number(process.env.MIB ?? 256);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-'));
// ASCII, so that the bytes of the file and the characters of the events are the same count.
const block = Buffer.alloc(1 << 20);
for (let i = 0; i < block.length; ++i) block[i] = 97 + (i * 7 + (i >> 10)) % 26;
const bigFile = path.join(work, 'big.txt');
const out = fs.openSync(bigFile, 'w');
for (let i = 0; i < mib; ++i) fs.writeSync(out, block);
fs.closeSync(out);

// Each client has a runtime of its own: every page gets every child's events, and the slowest
// client paces the child.
let onEvent = () => {};
const config = { defaultMode: 'cloud' };
const text = await startRuntime(runtimeBinary, config, { onEvent: (m) => onEvent(m) });
const binary = await startRuntime(runtimeBinary, config, { binary: true, onEvent: (m) => onEvent(m) });
try {
  const timeCalls = async (method, data) => {
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; ++i) {
      const reply = await text.call(method, data);
      if (!reply.success) throw new Error(`${method}: ${JSON.stringify(reply)}`);
    }
    return Number(process.hrtime.bigint() - start) / 1e3 / calls;
  };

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

  // MB/s of one child's output through `client`, each event's data a string in the client.
  const stream = async (client) => {
    // Events may come before the reply that names the child: counted by id.
    const received = new Map();
    const ended = new Set();
    let wake = () => {};
    onEvent = (message) => {
      if (message.event !== 'spawnedProcess') return;
      const { id, action, data } = message.data;
      if (action === 'stdOut') {
        if (typeof data !== 'string') throw new Error('an output event without a string');
        received.set(id, (received.get(id) ?? 0) + data.length);
      }
      if (action === 'exit') { ended.add(id); wake(); }
    };
    const start = process.hrtime.bigint();
    const reply = await client.call('os.spawnProcess', { command: `cat '${bigFile}'` });
    const child = reply.returnValue.id;
    while (!ended.has(child)) await new Promise((resolve) => (wake = resolve));
    const bytes = received.get(child) ?? 0;
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    if (bytes !== mib << 20) throw new Error(`received ${bytes} bytes of ${mib << 20}`);
    return bytes / 1e6 / seconds;
  };
  const asText = [], asBinary = [], direct = [];
  for (let round = 0; round < Math.min(rounds, 3); ++round) {
    asText.push(await stream(text));
    asBinary.push(await stream(binary));
    direct.push(Number(execFileSync(floorBinary, ['read', bigFile]).toString()));
  }
  const pipe = median(direct);
  console.log(`Output of a spawned cat of ${mib} MiB, MB/s (median of rounds)`);
  console.log(`  JSON events      ${median(asText).toFixed(0)}  ratio ${(median(asText) / pipe).toFixed(2)}`);
  console.log(`  binary events    ${median(asBinary).toFixed(0)}  ratio ${(median(asBinary) / pipe).toFixed(2)}  (goal: at least 0.5)`);
  console.log(`  pipe read        ${pipe.toFixed(0)}`);
} finally {
  await text.stop();
  await binary.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
