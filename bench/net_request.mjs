// net.request beside curl: a GET of 64 KiB and of 16 MiB from the same local HTTP server (Node's,
// in its own process), in one run. For the runtime, a page's WebSocket client asks for the URL
// and the time ends when the reply has arrived and been parsed, so the body is in the page's
// hands as a string; curl writes the body to /dev/null. Both open a connection per request. The
// runtime is measured twice: from a client that takes JSON text only, and from one that asked
// for binary messages (as the client library does), which gets the body raw. Prints the median
// time and throughput of each and the ratios curl/runtime (goal: at least 0.8 for both sizes,
// for the client that takes binary messages).
//
//   node bench/net_request.mjs [ROUNDS]     (after tools/build; CORVANE names another runtime)
import {execFileSync, spawn} from 'node:child_process';
import path from 'node:path';
import {median, now, repository, startRuntime} from './runtime.mjs';

const rounds = Number(process.argv[2] || 15);
const corvane = process.env.CORVANE || path.join(repository, 'build', 'corvane');

const peer = spawn('node', [path.join(repository, 'tests', 'support', 'net_peer.mjs')],
                   {stdio: ['ignore', 'pipe', 'inherit']});
const ports = await new Promise((resolve) => peer.stdout.once('data', (d) => resolve(JSON.parse(d))));
const runtime = await startRuntime(corvane);
const binary = await startRuntime(corvane, {}, {binary: true});

const sizes = [['64 KiB', 64 << 10], ['16 MiB', 16 << 20]];
console.log(`net.request GET beside curl, ${rounds} rounds each, median per request`);
console.log('size      JSON ms   MB/s   binary ms   MB/s     curl ms   MB/s   ratio JSON  binary');
try {
    for (const [label, size] of sizes) {
        const url = `http://127.0.0.1:${ports.http}/bytes?size=${size}`;
        const ours = [];
        const raw = [];
        const theirs = [];
        for (let round = 0; round < rounds + 1; ++round) {
            const time = async (client) => {
                const start = now();
                const reply = await client.call('net.request', {url});
                const took = now() - start;
                if (reply.returnValue?.body?.length !== size) {
                    throw new Error(`net.request answered ${JSON.stringify(reply).slice(0, 200)}`);
                }
                return took;
            };
            const took = await time(runtime);
            const tookRaw = await time(binary);
            // curl's own clock, without its start-up: the transfer as a program sees it.
            const seconds = Number(execFileSync('curl', [
                '-s', '-o', '/dev/null', '-H', 'Connection: close', '-w', '%{time_total}', url]));
            if (round > 0) { // the first round warms both up
                ours.push(took);
                raw.push(tookRaw);
                theirs.push(seconds * 1000);
            }
        }
        const a = median(ours);
        const r = median(raw);
        const b = median(theirs);
        const rate = (ms) => (size / 1e6 / (ms / 1000)).toFixed(0).padStart(6);
        console.log(`${label.padEnd(9)} ${a.toFixed(2).padStart(7)} ${rate(a)}  ${r.toFixed(2).padStart(9)} ${rate(r)}  ` +
                    `${b.toFixed(2).padStart(9)} ${rate(b)}  ${(b / a).toFixed(2).padStart(10)}  ${(b / r).toFixed(2).padStart(6)}`);
    }
} finally {
    await runtime.stop();
    await binary.stop();
    peer.kill('SIGTERM');
}
