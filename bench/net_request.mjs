// net.request beside curl: a GET of 64 KiB and of 16 MiB from the same local HTTP server (Node's,
// in its own process), in one run. For the runtime, a page's WebSocket client asks for the URL
// and the time ends when the reply has arrived and been parsed, so the body is in the page's
// hands as a string; curl writes the body to /dev/null. Both open a connection per request. The
// runtime is measured twice: from a client that takes JSON text only, and from one that asked
// for binary messages (as the client library does), which gets the body raw.
//
// A third column is what the page's side costs alone: the same reply, body and all, sent as a
// binary message by a bare WebSocket server (npm `ws`, in its own process) that already holds
// it, to the same client, which parses it the same way. curl plus that delivery is what fetching
// and then handing the body over would take with nothing in between. Prints the median of each
// and the ratios curl/runtime (goal: at least 0.8 for both sizes, for the client that takes
// binary messages) and (curl + delivery)/runtime.
//
//   node bench/net_request.mjs [ROUNDS]     (after tools/build; CORVANE names another runtime)
import {execFileSync, fork, spawn} from 'node:child_process';
import path from 'node:path';
import WebSocket, {WebSocketServer} from 'ws';
import {median, now, readBinary, repository, startRuntime, writeBinary} from './runtime.mjs';

// The delivery floor's server: answers each message with a reply carrying SIZE bytes of the
// peer's pattern as text, as the runtime's reply to a binary client does.
if (process.argv[2] === '--delivery') {
    const server = new WebSocketServer({port: 0, host: '127.0.0.1', perMessageDeflate: false});
    const replies = new Map();
    const replyOf = (size) => {
        if (!replies.has(size)) {
            const body = Buffer.alloc(size);
            for (let i = 0; i < size; ++i) body[i] = 97 + (i % 26);
            replies.set(size, writeBinary({
                bytes: '/data/returnValue/body', bytesAs: 'text', id: '1', method: 'net.request',
                data: {returnValue: {status: 200, body: null}, success: true}}, body));
        }
        return replies.get(size);
    };
    server.on('connection', (socket) => socket.on('message', (size) => {
        socket.send(replyOf(Number(size)), {binary: true});
    }));
    server.on('listening', () => process.send(server.address().port));
} else {
    const rounds = Number(process.argv[2] || 15);
    const corvane = process.env.CORVANE || path.join(repository, 'build', 'corvane');

    const peer = spawn('node', [path.join(repository, 'tests', 'support', 'net_peer.mjs')],
                       {stdio: ['ignore', 'pipe', 'inherit']});
    const ports = await new Promise((resolve) => peer.stdout.once('data', (d) => resolve(JSON.parse(d))));
    const delivery = fork(new URL(import.meta.url).pathname, ['--delivery']);
    const deliveryPort = await new Promise((resolve) => delivery.once('message', resolve));
    const floor = new WebSocket(`ws://127.0.0.1:${deliveryPort}/`, {maxPayload: 512 << 20, perMessageDeflate: false});
    await new Promise((resolve, reject) => { floor.once('open', resolve); floor.once('error', reject); });
    let delivered = () => {};
    floor.on('message', (data) => delivered(readBinary(data).data));
    const deliver = (size) => new Promise((resolve) => { delivered = resolve; floor.send(String(size)); });

    const runtime = await startRuntime(corvane);
    const binary = await startRuntime(corvane, {}, {binary: true});

    const sizes = [['64 KiB', 64 << 10], ['16 MiB', 16 << 20]];
    console.log(`net.request GET beside curl, ${rounds} rounds each, median per request (ms)`);
    console.log('size       JSON  binary    curl  delivery   curl/JSON  curl/binary  (curl+delivery)/binary');
    try {
        for (const [label, size] of sizes) {
            const url = `http://127.0.0.1:${ports.http}/bytes?size=${size}`;
            const times = {json: [], binary: [], curl: [], delivery: []};
            for (let round = 0; round < rounds + 1; ++round) {
                const time = async (ask) => {
                    const start = now();
                    const reply = await ask();
                    const took = now() - start;
                    if (reply.returnValue?.body?.length !== size) {
                        throw new Error(`an answer of ${JSON.stringify(reply).slice(0, 200)}`);
                    }
                    return took;
                };
                const json = await time(() => runtime.call('net.request', {url}));
                const raw = await time(() => binary.call('net.request', {url}));
                const handed = await time(() => deliver(size));
                // curl's own clock, without its start-up: the transfer as a program sees it.
                const seconds = Number(execFileSync('curl', [
                    '-s', '-o', '/dev/null', '-H', 'Connection: close', '-w', '%{time_total}', url]));
                if (round > 0) { // the first round warms all up
                    times.json.push(json);
                    times.binary.push(raw);
                    times.delivery.push(handed);
                    times.curl.push(seconds * 1000);
                }
            }
            const [j, b, c, d] = ['json', 'binary', 'curl', 'delivery'].map((k) => median(times[k]));
            const f = (v, w) => v.toFixed(2).padStart(w);
            console.log(`${label.padEnd(8)} ${f(j, 6)} ${f(b, 7)} ${f(c, 7)} ${f(d, 9)}   ${f(c / j, 9)}  ${f(c / b, 11)}  ${f((c + d) / b, 22)}`);
        }
    } finally {
        floor.close();
        delivery.kill('SIGTERM');
        await runtime.stop();
        await binary.stop();
        peer.kill('SIGTERM');
    }
}
