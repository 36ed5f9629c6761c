// net.request beside curl: a GET of 64 KiB and of 16 MiB from the same local HTTP server (Node's,
// in its own process), in one run. For the runtime, a page's WebSocket client asks for the URL
// and the time ends when the reply has arrived and been parsed, so the body is in the page's
// hands as a string; curl writes the body to /dev/null. Both open a connection per request.
// Prints the median time and throughput of each and the ratio curl/runtime (goal: at least 0.8
// for both sizes).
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

const sizes = [['64 KiB', 64 << 10], ['16 MiB', 16 << 20]];
console.log(`net.request GET beside curl, ${rounds} rounds each, median per request`);
console.log('size      runtime ms   MB/s     curl ms   MB/s     ratio');
try {
    for (const [label, size] of sizes) {
        const url = `http://127.0.0.1:${ports.http}/bytes?size=${size}`;
        const ours = [];
        const theirs = [];
        for (let round = 0; round < rounds + 1; ++round) {
            const start = now();
            const reply = await runtime.call('net.request', {url});
            const took = now() - start;
            if (reply.returnValue?.body?.length !== size) {
                throw new Error(`net.request answered ${JSON.stringify(reply).slice(0, 200)}`);
            }
            // curl's own clock, without its start-up: the transfer as a program sees it.
            const seconds = Number(execFileSync('curl', [
                '-s', '-o', '/dev/null', '-H', 'Connection: close', '-w', '%{time_total}', url]));
            if (round > 0) { // the first round warms both up
                ours.push(took);
                theirs.push(seconds * 1000);
            }
        }
        const a = median(ours);
        const b = median(theirs);
        const rate = (ms) => (size / 1e6 / (ms / 1000)).toFixed(0).padStart(6);
        console.log(`${label.padEnd(9)} ${a.toFixed(2).padStart(10)} ${rate(a)}   ` +
                    `${b.toFixed(2).padStart(8)} ${rate(b)}   ${(b / a).toFixed(2).padStart(6)}`);
    }
} finally {
    await runtime.stop();
    peer.kill('SIGTERM');
}
