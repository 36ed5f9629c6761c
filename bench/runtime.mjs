// What the Node benchmarks share: the runtime started in cloud mode for a scratch application,
// a page's WebSocket connection to it, and the timing helpers.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

export const repository = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');

// A binary message's carried message, its bytes placed where its header says: text bytes as a
// string (as the client library reads them), other bytes as a Buffer.
export function readBinary(data) {
    const length = data.readUInt32LE(4);
    const message = JSON.parse(data.subarray(8, 8 + length).toString());
    if (typeof message.bytes === 'string') {
        const at = message.bytes.split('/').slice(1);
        let parent = message;
        for (const key of at.slice(0, -1)) parent = parent[key];
        const bytes = data.subarray(8 + length);
        parent[at[at.length - 1]] = message.bytesAs === 'text' ? bytes.toString() : bytes;
    }
    return message;
}

// `message` as a binary message, `bytes` (if any) after its header: the form readBinary reads.
export function writeBinary(message, bytes = null) {
    const header = Buffer.from(JSON.stringify(message));
    const prefix = Buffer.alloc(8);
    prefix.write('CVB\x01', 0, 'latin1');
    prefix.writeUInt32LE(header.length, 4);
    return Buffer.concat(bytes ? [prefix, header, bytes] : [prefix, header]);
}

// Starts `corvane` for an application with the native API on and the log off; resolves once a
// page's connection is open. `binary`: the connection asks for binary messages; `onEvent` gets
// every event message, parsed.
export async function startRuntime(corvane, config = {}, {binary = false, onEvent = () => {}} = {}) {
    const app = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-'));
    fs.writeFileSync(path.join(app, 'corvane.config.json'), JSON.stringify({
        applicationId: 'bench.calls', enableServer: true, enableNativeAPI: true,
        exportAuthInfo: true, logging: {enabled: false}, ...config,
    }));
    const child = spawn(corvane, [`--path=${app}`, '--mode=cloud', '--res-mode=directory'],
                        {stdio: ['ignore', 'ignore', 'inherit']});
    const authFile = path.join(app, '.tmp', 'auth_info.json');
    for (let i = 0; !fs.existsSync(authFile); ++i) {
        if (i > 300 || child.exitCode !== null) throw new Error('the runtime did not start');
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await new Promise((resolve) => setTimeout(resolve, 50)); // the file is complete
    const auth = JSON.parse(fs.readFileSync(authFile, 'utf8'));
    const socket = new WebSocket(
        `ws://127.0.0.1:${auth.cvPort}/?connectToken=${auth.cvConnectToken}${binary ? '&binary=1' : ''}`,
        {maxPayload: 512 << 20, perMessageDeflate: false});
    await new Promise((resolve, reject) => {
        socket.once('open', resolve);
        socket.once('error', reject);
    });
    let nextId = 1;
    const pending = new Map();
    socket.on('message', (data, isBinary) => {
        const message = isBinary && data.subarray(0, 4).toString('latin1') === 'CVB\x01'
            ? readBinary(data) : JSON.parse(data.toString());
        if (message.id === undefined) {
            if (message.event !== undefined) onEvent(message);
            return;
        }
        const resolve = pending.get(message.id);
        if (resolve) {
            pending.delete(message.id);
            resolve(message.data);
        }
    });
    return {
        pid: child.pid,
        // A native call as a page makes it; resolves with the reply's parsed `data`.
        call(method, data) {
            const id = String(nextId++);
            return new Promise((resolve) => {
                pending.set(id, resolve);
                socket.send(JSON.stringify({id, method, accessToken: auth.cvToken, data}));
            });
        },
        async stop() {
            socket.close();
            child.kill('SIGTERM');
            await new Promise((resolve) => child.exitCode !== null ? resolve() : child.once('exit', resolve));
            fs.rmSync(app, {recursive: true, force: true});
        },
    };
}

export function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

export function percentile(values, share) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))];
}

export const now = () => Number(process.hrtime.bigint()) / 1e6; // milliseconds
