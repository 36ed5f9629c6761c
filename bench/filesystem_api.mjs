// The filesystem API from a loopback WebSocket client (Node with the npm package ws), each
// measurement beside its floor in the same run:
//
//   readBinaryFile  filesystem.readBinaryFile of a 100 MiB file, the client's JSON parse and
//                   Base64 decode included, beside an HTTP GET of the same file from the same
//                   server. Goal: at least 0.5x the HTTP throughput.
//   readFile        filesystem.readFile of a 1 KiB file beside debug.log (logging off), one
//                   call at a time. Goal: p50 at most 1.3x debug.log's.
//   watcher         a file created until its watchFile event reaches the client, beside Node's
//                   own fs.watch (inotify in the client's process) on the same directory.
//                   Goal: p50 under 2 ms.
//
//   node bench/filesystem_api.mjs [readBinaryFile|readFile|watcher ...]
//
// Environment: CORVANE (the runtime, default build/corvane; build it Release for figures),
// ROUNDS (readBinaryFile rounds, default 5), CALLS (readFile calls per method, default 3000),
// FILES (watcher files, default 500), SIZE_MIB (default 100).
//
// The runtime runs in cloud mode (listening on every interface for the run) with the files in
// a temporary directory, started and stopped here. With two or more processors the runtime
// runs on processor 0 and this client on processor 1.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const corvane = path.resolve(root, process.env.CORVANE || 'build/corvane');
const rounds = Number(process.env.ROUNDS || 5);
const calls = Number(process.env.CALLS || 3000);
const files = Number(process.env.FILES || 500);
const sizeMiB = Number(process.env.SIZE_MIB || 100);
const wanted = process.argv.slice(2);
const runs = (name) => wanted.length === 0 || wanted.includes(name);

const pinned = os.cpus().length >= 2 && spawnSync('taskset', ['-p', '-c', '1', String(process.pid)]).status === 0;

const now = () => Number(process.hrtime.bigint()) / 1e6; // milliseconds
const median = (values) => percentile(values, 50);
function percentile(values, p) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const f = (value, digits = 2) => value.toFixed(digits);

async function startRuntime(app) {
    fs.writeFileSync(path.join(app, 'corvane.config.json'), JSON.stringify({
        applicationId: 'bench.filesystem',
        defaultMode: 'cloud',
        enableServer: true,
        enableNativeAPI: true,
        exportAuthInfo: true,
        logging: { enabled: false, writeToLogFile: false },
    }));
    const command = pinned ? 'taskset' : corvane;
    const args = [`--path=${app}`, '--res-mode=directory'];
    const child = spawn(command, pinned ? ['-c', '0', corvane, ...args] : args, { stdio: 'ignore' });
    const info = path.join(app, '.tmp', 'auth_info.json');
    for (let i = 0; i < 1000 && !fs.existsSync(info); i++) {
        await new Promise((resolve) => setTimeout(resolve, 10));
    }
    const auth = JSON.parse(fs.readFileSync(info, 'utf8'));
    return { child, port: auth.cvPort, connectToken: auth.cvConnectToken, token: auth.cvToken };
}

class Client {
    constructor(runtime) {
        this.runtime = runtime;
        this.pending = new Map();
        this.listeners = [];
        this.next = 0;
    }
    async open() {
        this.ws = new WebSocket(`ws://127.0.0.1:${this.runtime.port}/?connectToken=${this.runtime.connectToken}`,
            { perMessageDeflate: false, maxPayload: 1024 * 1024 * 1024 });
        this.ws.on('message', (bytes) => {
            const received = now();
            const text = bytes.toString();
            const message = JSON.parse(text);
            if (message.event) {
                for (const listener of this.listeners) listener(message, received);
                return;
            }
            const waiting = this.pending.get(message.id);
            if (waiting) {
                this.pending.delete(message.id);
                waiting({ message, received, parsed: now() });
            }
        });
        await new Promise((resolve, reject) => { this.ws.once('open', resolve); this.ws.once('error', reject); });
    }
    call(method, data) {
        const id = String(this.next++);
        return new Promise((resolve) => {
            this.pending.set(id, resolve);
            this.ws.send(JSON.stringify({ id, method, accessToken: this.runtime.token, data }));
        });
    }
    close() { this.ws.close(); }
}

function httpGet(port, file) {
    return new Promise((resolve, reject) => {
        http.get({ host: '127.0.0.1', port, path: `/${file}`, agent: false }, (response) => {
            const chunks = [];
            response.on('data', (chunk) => chunks.push(chunk));
            response.on('end', () => resolve(Buffer.concat(chunks)));
        }).on('error', reject);
    });
}

// One readBinaryFile over a bare socket, to split the reply's time: until its first byte (the
// server reads, encodes, serialises and frames) and from there to its last (the transfer).
async function timeRawReply(runtime, file) {
    const socket = net.connect(runtime.port, '127.0.0.1');
    socket.setNoDelay(true);
    await new Promise((resolve) => socket.once('connect', resolve));
    socket.write(`GET /?connectToken=${runtime.connectToken} HTTP/1.1\r\nHost: 127.0.0.1:${runtime.port}\r\n` +
        'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
        'Sec-WebSocket-Version: 13\r\n\r\n');
    const chunks = [];
    let buffered = 0;
    let arrived = 0;
    let waiter = null;
    socket.on('data', (chunk) => {
        arrived = now();
        chunks.push(chunk);
        buffered += chunk.length;
        if (waiter) waiter();
    });
    // At least `count` bytes buffered, as one Buffer.
    const take = async (count) => {
        while (buffered < count) await new Promise((resolve) => { waiter = resolve; });
        if (chunks.length > 1) chunks.splice(0, chunks.length, Buffer.concat(chunks));
        return chunks[0];
    };
    const drop = (count) => {
        chunks[0] = chunks[0].subarray(count);
        buffered -= count;
    };
    let head = await take(4);
    while (head.indexOf('\r\n\r\n') < 0) head = await take(head.length + 1);
    drop(head.indexOf('\r\n\r\n') + 4);
    const frame = async () => {
        let bytes = await take(2);
        let length = bytes[1] & 0x7f;
        let offset = 2;
        if (length === 126) { bytes = await take(4); length = bytes.readUInt16BE(2); offset = 4; }
        if (length === 127) { bytes = await take(10); length = Number(bytes.readBigUInt64BE(2)); offset = 10; }
        const at = arrived;
        bytes = await take(offset + length);
        const text = length < 1000 ? bytes.subarray(offset, offset + length).toString() : '';
        drop(offset + length);
        return { length, at, text };
    };
    // The server has registered the client once it says so.
    while (!(await frame()).text.includes('"clientConnect"'));

    const payload = Buffer.from(JSON.stringify({ id: 'raw', method: 'filesystem.readBinaryFile', accessToken: runtime.token, data: { path: file } }));
    // A text frame with the shortest length form and a zero mask, which changes nothing.
    const header = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length, 0, 0, 0, 0])
        : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff, 0, 0, 0, 0]);
    const sent = now();
    socket.write(Buffer.concat([header, payload]));
    let reply;
    do { reply = await frame(); } while (reply.length < 1000);
    const last = now();
    socket.destroy();
    return { firstByte: reply.at - sent, transfer: last - reply.at };
}

async function benchReadBinaryFile(runtime, client, app) {
    const bytes = sizeMiB * 1024 * 1024;
    const content = crypto.randomBytes(bytes);
    const file = path.join(app, 'big.bin');
    fs.writeFileSync(file, content);
    const expected = crypto.createHash('sha1').update(content).digest('hex');
    const check = (buffer) => {
        if (crypto.createHash('sha1').update(buffer).digest('hex') !== expected) throw new Error('wrong content');
    };
    check(await httpGet(runtime.port, 'big.bin')); // warm the page cache and both paths
    check(Buffer.from((await client.call('filesystem.readBinaryFile', { path: file })).message.data.returnValue, 'base64'));

    const httpTimes = [];
    const wsTimes = [];
    const waits = [];
    const parses = [];
    const decodes = [];
    for (let round = 0; round < rounds; round++) {
        let start = now();
        const body = await httpGet(runtime.port, 'big.bin');
        httpTimes.push(now() - start);
        check(body);

        start = now();
        const reply = await client.call('filesystem.readBinaryFile', { path: file });
        const beforeDecode = now();
        const decoded = Buffer.from(reply.message.data.returnValue, 'base64');
        const end = now();
        wsTimes.push(end - start);
        waits.push(reply.received - start);
        parses.push(reply.parsed - reply.received);
        decodes.push(end - beforeDecode);
        check(decoded);
    }
    const firstBytes = [];
    const transfers = [];
    for (let round = 0; round < rounds; round++) {
        const raw = await timeRawReply(runtime, file);
        firstBytes.push(raw.firstByte);
        transfers.push(raw.transfer);
    }
    const mbps = (ms) => bytes / 1e6 / (ms / 1000);
    console.log(`readBinaryFile of ${sizeMiB} MiB, ${rounds} rounds, medians:`);
    console.log(`  HTTP GET            ${f(median(httpTimes), 1).padStart(8)} ms  ${f(mbps(median(httpTimes)), 0)} MB/s`);
    console.log(`  readBinaryFile      ${f(median(wsTimes), 1).padStart(8)} ms  ${f(mbps(median(wsTimes)), 0)} MB/s`);
    console.log(`    until the reply   ${f(median(waits), 1).padStart(8)} ms  (server and transfer; over a bare socket:)`);
    console.log(`      first byte      ${f(median(firstBytes), 1).padStart(8)} ms  (server: read, encode, serialise, frame)`);
    console.log(`      transfer        ${f(median(transfers), 1).padStart(8)} ms  (first byte to last)`);
    console.log(`    JSON.parse        ${f(median(parses), 1).padStart(8)} ms  (text decode and parse)`);
    console.log(`    Base64 decode     ${f(median(decodes), 1).padStart(8)} ms`);
    console.log(`  ratio readBinaryFile/HTTP throughput: ${f(median(httpTimes) / median(wsTimes))} (goal >= 0.5)`);
    fs.rmSync(file);
}

async function benchReadFile(client, app) {
    const file = path.join(app, 'small.txt');
    fs.writeFileSync(file, 'x'.repeat(1024));
    const times = { 'filesystem.readFile': [], 'debug.log': [] };
    const data = { 'filesystem.readFile': { path: file }, 'debug.log': { message: 'bench' } };
    for (let i = 0; i < 200; i++) {
        await client.call('filesystem.readFile', data['filesystem.readFile']);
        await client.call('debug.log', data['debug.log']);
    }
    for (let i = 0; i < calls; i++) {
        for (const method of Object.keys(times)) {
            const start = now();
            const reply = await client.call(method, data[method]);
            times[method].push(reply.parsed - start);
            if (!reply.message.data.success) throw new Error(JSON.stringify(reply.message));
        }
    }
    console.log(`readFile of 1 KiB beside debug.log, ${calls} calls each, interleaved (round trip, ms):`);
    for (const [method, list] of Object.entries(times)) {
        console.log(`  ${method.padEnd(20)} p50 ${f(median(list), 3)}  p90 ${f(percentile(list, 90), 3)}  p99 ${f(percentile(list, 99), 3)}`);
    }
    const ratio = median(times['filesystem.readFile']) / median(times['debug.log']);
    console.log(`  ratio readFile/debug.log p50: ${f(ratio)} (goal <= 1.3)`);
}

async function benchWatcher(client, app) {
    const watched = fs.mkdtempSync(path.join(app, 'watched-'));
    const reply = await client.call('filesystem.createWatcher', { path: watched });
    const id = reply.message.data.returnValue;
    const created = new Map();
    const runtimeLatency = [];
    const nodeLatency = [];
    let arrived = null;
    client.listeners.push((message, received) => {
        const data = message.data;
        if (message.event === 'watchFile' && data.id === id && data.action === 'add' && created.has(data.filename)) {
            runtimeLatency.push(received - created.get(data.filename));
            if (arrived) arrived();
        }
    });
    // The floor: the same kernel notifications read by this process itself.
    const nodeWatch = fs.watch(watched, (type, name) => {
        if (type === 'rename' && created.has(name) && !name.endsWith('.seen')) {
            nodeLatency.push(now() - created.get(name));
            created.set(`${name}.seen`, 0);
        }
    });
    for (let i = 0; i < files; i++) {
        const name = `f${i}`;
        const done = new Promise((resolve) => { arrived = resolve; });
        created.set(name, now());
        fs.closeSync(fs.openSync(path.join(watched, name), 'w'));
        await done;
    }
    nodeWatch.close();
    await client.call('filesystem.removeWatcher', { id });
    console.log(`watcher: a file created until its event arrives, ${files} files, one at a time (ms):`);
    console.log(`  watchFile (runtime)  p50 ${f(median(runtimeLatency), 3)}  p99 ${f(percentile(runtimeLatency, 99), 3)}`);
    console.log(`  fs.watch (in-process) p50 ${f(median(nodeLatency), 3)}  p99 ${f(percentile(nodeLatency, 99), 3)}`);
    console.log(`  watchFile p50 goal < 2 ms; ratio to fs.watch p50: ${f(median(runtimeLatency) / median(nodeLatency))}`);
}

const app = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-fsbench-'));
let runtime;
try {
    runtime = await startRuntime(app);
    const client = new Client(runtime);
    await client.open();
    console.log(`runtime ${corvane}${pinned ? ' on processor 0, client on processor 1' : ''}`);
    if (runs('readBinaryFile')) await benchReadBinaryFile(runtime, client, app);
    if (runs('readFile')) await benchReadFile(client, app);
    if (runs('watcher')) await benchWatcher(client, app);
    client.close();
} finally {
    if (runtime) runtime.child.kill('SIGTERM');
    fs.rmSync(app, { recursive: true, force: true });
}
