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
//    Goal: at least 0.5 times the floor for the client that takes binary messages. Beside it,
//    what the client's side costs alone: the same output, in events of the runtime's size and
//    form, from a bare WebSocket server (npm `ws`, in its own process) that already holds it.
//
//   node bench/processes.mjs [corvane] [process_floor]
//     defaults: build-bench/corvane, build-bench/bench/process_floor
//   Environment: CALLS (calls per round, default 200), ROUNDS (default 5), MIB (default 256).
import { execFileSync, fork } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket, { WebSocketServer } from 'ws';
import { median, readBinary, repository, startRuntime, writeBinary } from './runtime.mjs';

// The delivery floor's server: for each message "ID SIZE", SIZE bytes of ASCII as stdOut events
// of child ID, each a binary message of 120 KiB of output as the runtime sends them, then the
// child's exit event; it waits while more than 8 MiB wait for the client, as the runtime does.
if (process.argv[2] === '--delivery') {
  const chunk = 120 * 1024;
  const output = Buffer.alloc(chunk);
  for (let i = 0; i < chunk; ++i) output[i] = 97 + (i % 26);
  const server = new WebSocketServer({ port: 0, host: '127.0.0.1', perMessageDeflate: false });
  server.on('connection', (socket) => socket.on('message', (asked) => {
    const [id, size] = String(asked).split(' ').map(Number);
    const eventOf = (bytes) => writeBinary({ bytes: '/data/data', bytesAs: 'text', data: { action: 'stdOut', data: null, id }, event: 'spawnedProcess' }, bytes);
    const whole = eventOf(output);
    let sent = 0;
    const pump = () => {
      for (; sent < size; sent += chunk) {
        if (socket.bufferedAmount > 8 << 20) return setImmediate(pump);
        socket.send(size - sent >= chunk ? whole : eventOf(output.subarray(0, size - sent)), { binary: true });
      }
      socket.send(writeBinary({ data: { action: 'exit', data: 0, id }, event: 'spawnedProcess' }), { binary: true });
    };
    pump();
  }));
  server.on('listening', () => process.send(server.address().port));
} else {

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
const delivery = fork(new URL(import.meta.url).pathname, ['--delivery']);
const deliveryPort = await new Promise((resolve) => delivery.once('message', resolve));
const bare = new WebSocket(`ws://127.0.0.1:${deliveryPort}/`, { perMessageDeflate: false });
await new Promise((resolve, reject) => { bare.once('open', resolve); bare.once('error', reject); });
bare.on('message', (data) => onEvent(readBinary(data)));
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

  // MB/s of one child's output through `client` (null: from the delivery floor's server), each
  // event's data a string in the client.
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
    const child = client ? (await client.call('os.spawnProcess', { command: `cat '${bigFile}'` })).returnValue.id : -1;
    if (!client) bare.send(`${child} ${mib << 20}`);
    while (!ended.has(child)) await new Promise((resolve) => (wake = resolve));
    const bytes = received.get(child) ?? 0;
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    if (bytes !== mib << 20) throw new Error(`received ${bytes} bytes of ${mib << 20}`);
    return bytes / 1e6 / seconds;
  };
  const asText = [], asBinary = [], delivered = [], direct = [];
  for (let round = 0; round < rounds; ++round) {
    asText.push(await stream(text));
    asBinary.push(await stream(binary));
    delivered.push(await stream(null));
    direct.push(Number(execFileSync(floorBinary, ['read', bigFile]).toString()));
  }
  const pipe = median(direct);
  const events = median(asBinary);
  const client = median(delivered);
  console.log(`Output of a spawned cat of ${mib} MiB, MB/s (median of rounds)`);
  console.log(`  JSON events      ${median(asText).toFixed(0)}  ratio ${(median(asText) / pipe).toFixed(2)}`);
  console.log(`  binary events    ${events.toFixed(0)}  ratio ${(events / pipe).toFixed(2)}  (goal: at least 0.5)`);
  console.log(`  pipe read        ${pipe.toFixed(0)}`);
  console.log(`  the same events from a bare WebSocket server: ${client.toFixed(0)} (the client's side alone, ` +
              `${(client / pipe).toFixed(2)} of the pipe read; the runtime ${(events / client).toFixed(2)} of it)`);
} finally {
  bare.close();
  delivery.kill('SIGTERM');
  await text.stop();
  await binary.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
}
