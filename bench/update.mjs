// An update as its user sees it: an application whose files are 1 MB, installed at 1.0.0 (the
// runtime beside resources.cor, and the one executable), updated to 1.1.0 served by nginx over
// HTTPS on loopback, from its page in headless Chromium: updater.check, updater.download (the
// file checked as it arrives: size, SHA-256, signature), updater.install with restart, and the
// new version's page loaded again until its DOMContentLoaded. The bundle alone (the runtime is
// the release's) and the whole executable, each from a fresh installation, in one run.
//
// Beside them, the floors of the same work: curl fetching the same file from the same nginx,
// and a cold start of the new version to its page's DOMContentLoaded.
//
//   node bench/update.mjs [ROUNDS]     (after tools/build; CORVANE names another runtime)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/browser/harness.mjs';
import {
  editConfig, endWithTheTest, freePort, makeAuthority, makeCli, startApp, startNginx, tempDir, waitFor,
} from '../tests/package/releases.mjs';

const repository = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const rounds = Number(process.argv[2] || 7);
const corvane = path.resolve(process.env.CORVANE || path.join(repository, 'build', 'corvane'));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const work = tempDir('corvane-update-bench-');
endWithTheTest(work);
const authority = makeAuthority(path.join(work, 'pki'));
const www = path.join(work, 'www');
fs.mkdirSync(www);
const nginx = await startNginx(work, www, authority);
const BASE = `${nginx.base}/releases`;
const cli = makeCli(repository, corvane, path.join(work, 'keys'));
cli.ok(['keys', 'new']);
const publicKey = fs.readFileSync(path.join(work, 'keys/corvane/keys/update.key.pub'), 'utf8').split('\n')[1];
spawnSync(process.execPath, [path.join(repository, 'cli/corvane-cli.js'), 'create', 'big'], { cwd: work });
const app = path.join(work, 'big');
// 1 MB of the application's own files that do not compress, beside the template's.
fs.writeFileSync(path.join(app, 'resources/data.bin'), Buffer.from(Array.from({ length: 1 << 20 }, (_, i) => (i * 2654435761) >>> 24)));
const port = await freePort();
editConfig(app, (config) => {
  config.tokenSecurity = 'none';
  config.dataLocation = 'app';
  config.storageLocation = 'app';
  config.port = port;
  config.nativeAllowList.push('updater.*');
  config.updater = { endpoints: [`${BASE}/latest.json`], publicKeys: [publicKey] };
});
const v1 = path.join(work, 'v1');
cli.ok(['build', app, '--executable', '--bundle', '-o', v1]);
editConfig(app, (config) => (config.version = '1.1.0'));
cli.ok(['release', app, '--url', BASE, '-o', path.join(www, 'releases')]);
const release = path.join(www, 'releases/1.1.0/linux-x86_64');

const browser = await launchBrowser(repository);
const url = `http://127.0.0.1:${port}/`;

function install(kind, round) {
  const dir = path.join(work, `${kind}-${round}`);
  fs.mkdirSync(dir);
  if (kind === 'executable') {
    fs.copyFileSync(path.join(v1, 'big'), path.join(dir, 'big'));
  } else {
    fs.copyFileSync(path.join(v1, 'bundle/big'), path.join(dir, 'big'));
    fs.copyFileSync(path.join(v1, 'bundle/resources.cor'), path.join(dir, 'resources.cor'));
  }
  fs.chmodSync(path.join(dir, 'big'), 0o755);
  return path.join(dir, 'big');
}

async function update(kind, round) {
  const run = await startApp(install(kind, round), { ca: authority.ca });
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => globalThis.Corvane);
  await page.evaluate(() => Corvane.ready);
  const t0 = performance.now();
  const times = await page.evaluate(async () => {
    const at = [performance.now()];
    const check = await Corvane.updater.check();
    at.push(performance.now());
    await Corvane.updater.download();
    at.push(performance.now());
    await Corvane.updater.install({ restart: true });
    at.push(performance.now());
    return { at, size: check.size };
  });
  const installed = performance.now();
  await waitFor(() => [...run.output.matchAll(/ is available at /g)].length >= 2, 'the new version');
  const listening = performance.now();
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  const loaded = performance.now();
  await page.waitForFunction(() => globalThis.Corvane);
  const version = await page.evaluate(() => Corvane.ready.then(() => Corvane.app.getConfig()).then((c) => c.version));
  if (version !== '1.1.0') throw new Error(`the page reports ${version}`);
  await page.close();
  await run.stop('SIGTERM');
  const [start, checked, downloaded, answered] = times.at;
  return {
    size: times.size,
    check: checked - start,
    download: downloaded - checked,
    install: answered - downloaded,
    restart: listening - installed,
    load: loaded - listening,
    total: loaded - t0,
  };
}

// The floors: the same file by curl from the same nginx, and a cold start to DOMContentLoaded.
function curlMs(file) {
  const result = spawnSync('curl', ['-s', '-o', '/dev/null', '-w', '%{time_total}', '--cacert', authority.ca,
                                    `${BASE}/1.1.0/linux-x86_64/${file}`], { encoding: 'utf8' });
  return Number(result.stdout) * 1000;
}

// The new version started by hand, and an open page sent to it, as the update's page is.
async function coldStart(kind, round, page) {
  const file = install(kind, `cold-${round}`);
  if (kind === 'executable') fs.copyFileSync(path.join(release, 'big'), file);
  else fs.copyFileSync(path.join(release, 'resources.cor'), path.join(path.dirname(file), 'resources.cor'));
  await page.goto('about:blank');
  const t0 = performance.now();
  const run = await startApp(file, { ca: authority.ca });
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  const t1 = performance.now();
  await run.stop('SIGTERM');
  return t1 - t0;
}

console.log(`An update of an application whose files are 1 MB, loopback HTTPS, ${rounds} rounds, median (ms)`);
console.log('kind         bytes     check  download  install  restart  page load    total   curl of the file  cold start  floor  total/floor');
for (const [kind, file] of [['bundle', 'resources.cor'], ['executable', 'big']]) {
  const results = [];
  const curl = [];
  const cold = [];
  const page = await browser.newPage();
  await update(kind, 'warm');
  for (let round = 0; round < rounds; ++round) {
    results.push(await update(kind, round));
    curl.push(curlMs(file));
    cold.push(await coldStart(kind, round, page));
  }
  await page.close();
  const m = (key) => median(results.map((r) => r[key]));
  const floor = median(curl) + median(cold);
  console.log(`${kind.padEnd(10)} ${String(results[0].size).padStart(8)}  ${m('check').toFixed(1).padStart(7)}` +
              `${m('download').toFixed(1).padStart(10)}${m('install').toFixed(1).padStart(9)}` +
              `${m('restart').toFixed(1).padStart(9)}${m('load').toFixed(1).padStart(11)}${m('total').toFixed(1).padStart(9)}` +
              `${median(curl).toFixed(1).padStart(19)}${median(cold).toFixed(1).padStart(12)}${floor.toFixed(1).padStart(7)}` +
              `${(m('total') / floor).toFixed(2).padStart(13)}`);
}
await browser.close();
nginx.stop();
fs.rmSync(work, { recursive: true, force: true });
