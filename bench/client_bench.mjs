// The client library beside hand-written code in the same page of a headless Chromium, against
// the real runtime in cloud mode:
//   1. N sequential debug.log calls through the library, and the same calls written by hand on a
//      raw WebSocket (send, wait for the answer, send the next): goal at most 1.1 times the time.
//   2. filesystem.readBinaryFile of a 64 MiB file into a Uint8Array, and fetch() of the same
//      file from the same server: the library's speed as a share of fetch's (goal at least 0.5).
// Rounds alternate between the two sides; the median of each side is compared.
//
//   node bench/client_bench.mjs [--runtime build/corvane] [--calls 10000] [--rounds 5] [--mib 64]
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startRuntime, tempDir, writeFiles } from '../tests/browser/harness.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const options = { runtime: path.join(repoRoot, 'build/corvane'), calls: 10000, rounds: 5, mib: 64 };
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  if (!(name in options) || process.argv[i + 1] === undefined) {
    console.error('usage: node bench/client_bench.mjs [--runtime PATH] [--calls N] [--rounds N] [--mib N]');
    process.exit(2);
  }
  options[name] = name === 'runtime' ? path.resolve(process.argv[i + 1]) : Number(process.argv[i + 1]);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const appDir = tempDir('corvane-client-bench-');
writeFiles(appDir, {
  'corvane.config.json': JSON.stringify({
    applicationId: 't.clientbench', enableServer: true, enableNativeAPI: true, url: '/',
    tokenSecurity: 'none', logging: { writeToLogFile: false },
  }),
  'js/corvane.js': fs.readFileSync(path.join(repoRoot, 'client/corvane.js')),
  'index.html': '<!DOCTYPE html><script src="/js/corvane.js"></script>',
});
const bigFile = path.join(appDir, 'big.bin');
fs.writeFileSync(bigFile, crypto.randomBytes(options.mib * 1024 * 1024));

const runtime = await startRuntime(options.runtime, [`--path=${appDir}`]);
const browser = await launchBrowser(repoRoot);
try {
  const page = await browser.newPage();
  await page.goto(runtime.url);
  await page.evaluate(async () => {
    await Corvane.ready;
    const socket = new WebSocket(`ws://${location.host}/?connectToken=${CV_TOKEN.split('.')[1]}`);
    await new Promise((resolve) => (socket.onopen = resolve));
    let next = null;
    // Events (another client connecting) are not answers.
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.id !== undefined) next(message);
    };
    let id = 0;
    window.byHand = async (calls) => {
      const started = performance.now();
      for (let i = 0; i < calls; ++i) {
        const answer = new Promise((resolve) => (next = resolve));
        socket.send(JSON.stringify({ id: String(++id), method: 'debug.log', accessToken: CV_TOKEN,
                                     data: { message: 'bench' } }));
        if (!(await answer).data.success) throw new Error('debug.log failed');
      }
      return performance.now() - started;
    };
    window.withLibrary = async (calls) => {
      const started = performance.now();
      for (let i = 0; i < calls; ++i) await Corvane.debug.log({ message: 'bench' });
      return performance.now() - started;
    };
  });

  // Warm-up, then rounds of blocks of 500 calls in the order ABBA, so that a change of the
  // machine's load during a round weighs on both sides alike.
  await page.evaluate(async () => [await byHand(500), await withLibrary(500)]);
  const ratios = [];
  let hand = 0;
  let library = 0;
  for (let round = 0; round < options.rounds; ++round) {
    const [h, l] = await page.evaluate(async (calls) => {
      const totals = [0, 0];
      for (let done = 0, block = 0; done < calls; done += 500, ++block) {
        const n = Math.min(500, calls - done);
        const order = block % 2 === 0 ? [0, 1] : [1, 0];
        for (const side of order) totals[side] += side === 0 ? await byHand(n) : await withLibrary(n);
      }
      return totals;
    }, options.calls);
    ratios.push(l / h);
    hand += h;
    library += l;
  }
  const perCall = (total) => (total * 1000 / options.calls / options.rounds).toFixed(1);
  console.log(`debug.log x ${options.calls}, sequential, ${options.rounds} rounds:`);
  console.log(`  raw WebSocket by hand  ${perCall(hand)} us a call`);
  console.log(`  client library         ${perCall(library)} us a call`);
  console.log(`  library / by hand      ${median(ratios).toFixed(3)}x median of the rounds ` +
              `(${ratios.map((r) => r.toFixed(3)).join(', ')}; goal: at most 1.1x)`);

  const probe = await page.evaluate(() => Corvane.filesystem.readBinaryFile({ path: '/', size: 0 })
    .then(() => 'ok', (error) => error.code));
  if (probe === 'CE_RT_NATNTIM') {
    console.log(`filesystem.readBinaryFile of ${options.mib} MiB: skipped, this runtime has no filesystem.readBinaryFile`);
  } else {
    const viaLibrary = [];
    const viaFetch = [];
    for (let round = 0; round < Math.min(options.rounds, 3); ++round) {
      viaFetch.push(await page.evaluate(async ([size]) => {
        const started = performance.now();
        const bytes = new Uint8Array(await (await fetch('/big.bin', { cache: 'no-store' })).arrayBuffer());
        if (bytes.length !== size) throw new Error(`fetch gave ${bytes.length} bytes`);
        return performance.now() - started;
      }, [options.mib * 1024 * 1024]));
      viaLibrary.push(await page.evaluate(async ([file, size]) => {
        const started = performance.now();
        const bytes = await Corvane.filesystem.readBinaryFile({ path: file });
        if (!(bytes instanceof Uint8Array) || bytes.length !== size) throw new Error('readBinaryFile gave the wrong bytes');
        return performance.now() - started;
      }, [bigFile, options.mib * 1024 * 1024]));
    }
    const [f, r] = [median(viaFetch), median(viaLibrary)];
    const mb = options.mib * 1.048576;
    console.log(`${options.mib} MiB into a Uint8Array (median of ${viaFetch.length} rounds):`);
    console.log(`  fetch over HTTP                ${f.toFixed(0)} ms  (${(mb / f * 1000).toFixed(0)} MB/s)`);
    console.log(`  filesystem.readBinaryFile      ${r.toFixed(0)} ms  (${(mb / r * 1000).toFixed(0)} MB/s)`);
    console.log(`  library speed / fetch speed    ${(f / r).toFixed(2)}x  (goal: at least 0.5x)`);
  }
} finally {
  await browser.close();
  await runtime.stop();
  fs.rmSync(appDir, { recursive: true, force: true });
}
