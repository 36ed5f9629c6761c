// Signed updates as an application developer and the application's users meet them: the
// developer's keys (`corvane-cli keys new`, which minisign itself checks and signs with), an
// application made by `corvane-cli create` at 1.0.0 and built as one executable and as the
// runtime beside resources.cor, releases of 1.1.0 made by `corvane-cli release` and served by
// nginx over HTTPS with a throwaway authority, and the installed application in cloud mode,
// driven over its WebSocket as a page drives it:
//
//   - the executable updates to 1.1.0, and its page then reports 1.1.0;
//   - the bundle alone updates when the runtime is the release's (the runtime's file untouched),
//     and the runtime with it when it is not;
//   - refused, each with its own error, the old version still running and its files as they
//     were: a changed byte, a changed manifest, another key, a lower version, a wrong size, a
//     certificate of no trusted authority;
//   - a key that the pinned one endorsed is taken, one that no pinned key endorsed is not;
//   - a 1.1.0 that exits with status 1 at start, and one that never starts: 1.0.0 is back and
//     running, its page is told, and 1.1.0 is not offered again;
//   - kill -9 at twenty points during the download and the install: the application starts
//     afterwards as 1.0.0 or as 1.1.0, whole.
//
//   node update.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { createRequire } from 'node:module';
import { runCases } from '../browser/harness.mjs';
import {
  comeIn, connectPage, editConfig, endWithTheTest, makeAuthority, makeCli, processesRunningFrom, processState, readConfig,
  reportedVersion, runOk, standInBrowser, startApp, startNginx, tempDir, waitFor,
} from './releases.mjs';

const [runtime, repoRoot] = process.argv.slice(2).map((p) => path.resolve(p));
for (const program of ['nginx', 'openssl', 'minisign']) {
  if (runOk('sh', ['-c', `PATH=$PATH:/usr/sbin command -v ${program} || true`]).trim() === '') {
    console.log(`SKIPPED: ${program} is not installed (tools/setup installs it)`);
    process.exit(0);
  }
}
const signing = createRequire(import.meta.url)(path.join(repoRoot, 'cli/signing.js'));
const begun = Date.now();
const step = (what) => console.log(`${((Date.now() - begun) / 1000).toFixed(1)} s: ${what}`);

const work = tempDir('corvane-update-');
endWithTheTest(work);
const authority = makeAuthority(path.join(work, 'pki'));
const www = path.join(work, 'www');
fs.mkdirSync(www);
const nginx = await startNginx(work, www, authority);
const BASE = `${nginx.base}/current`;
const keys = path.join(work, 'keys');
const cli = makeCli(repoRoot, runtime, keys);
const PASSPHRASE = 'correct horse battery';
const withPassphrase = { CORVANE_KEY_PASSPHRASE: PASSPHRASE };
const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const START_TIMEOUT = 5000;

// --- the developer's keys ---------------------------------------------------------------------
cli.ok(['keys', 'new', '--passphrase'], withPassphrase);
const keyFile = path.join(keys, 'corvane/keys/update.key');
assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
assert.match(fs.readFileSync(keyFile, 'utf8'), /^untrusted comment: minisign encrypted secret key\n/);
const publicKey = fs.readFileSync(`${keyFile}.pub`, 'utf8').split('\n')[1];
// A key is never replaced by accident: updates signed by it could no longer be made.
assert.match(cli.run(['keys', 'new']).stderr, /exists; --force replaces it/);
const otherKey = path.join(work, 'other.key');
cli.ok(['keys', 'new', otherKey]);
step('the keys');

// --- the application at 1.0.0, installed both ways ------------------------------------------------
runOk(process.execPath, [path.join(repoRoot, 'cli/corvane-cli.js'), 'create', 'notes'], { cwd: work });
const app = path.join(work, 'notes');
const setVersion = (version) => {
  editConfig(app, (config) => (config.version = version));
  fs.writeFileSync(path.join(app, 'resources/version.txt'), version);
};
editConfig(app, (config) => {
  // Each installation keeps its log and .tmp beside itself.
  config.dataLocation = 'app';
  config.storageLocation = 'app';
  config.tokenSecurity = 'none';
  config.nativeAllowList.push('updater.*');
  config.updater = { endpoints: [`${BASE}/latest.json`], publicKeys: [publicKey], startTimeout: START_TIMEOUT };
});
assert.equal(readConfig(app).version, '1.0.0', 'corvane-cli create starts at 1.0.0');
setVersion('1.0.0');
// A secret key left in the application folder would ship to every user.
fs.copyFileSync(keyFile, path.join(app, 'resources/update.key'));
assert.match(cli.run(['build', app, '-o', path.join(work, 'refused')]).stderr, /is a secret signing key/);
fs.rmSync(path.join(app, 'resources/update.key'));
const v1 = path.join(work, 'v1');
cli.ok(['build', app, '--executable', '--bundle', '-o', v1]);

// --- the releases --------------------------------------------------------------------------------
const release = (folder, extra = [], env = withPassphrase) =>
  cli.ok(['release', app, '--url', BASE, '-o', path.join(www, folder), ...extra], env);
setVersion('1.1.0');
release('good', ['--notes', 'Better notes.']);
// minisign itself checks what corvane-cli signed, and signs with its key.
for (const file of ['latest.json', '1.1.0/linux-x86_64/notes', '1.1.0/linux-x86_64/resources.cor']) {
  runOk('minisign', ['-Vm', path.join(www, 'good', file), '-p', `${keyFile}.pub`]);
}
fs.writeFileSync(path.join(work, 'signed-by-minisign'), 'bytes');
runOk('minisign', ['-S', '-s', keyFile, '-m', path.join(work, 'signed-by-minisign')], { input: `${PASSPHRASE}\n` });
runOk('minisign', ['-Vm', path.join(work, 'signed-by-minisign'), '-p', `${keyFile}.pub`]);
assert.match(cli.run(['release', app, '--url', BASE, '-o', path.join(www, 'good')], withPassphrase).stderr,
             /holds version 1\.1\.0 already/);
release('otherkey', ['--key', otherKey], {});
// The next key, endorsed by the pinned one; and one that an unpinned key endorsed.
const nextKey = path.join(work, 'next.key');
cli.ok(['keys', 'new', nextKey, '--endorse-with', keyFile], withPassphrase);
// The endorsement is a minisign signature of the new key's line by the current key.
fs.writeFileSync(path.join(work, 'next-key-line'), fs.readFileSync(`${nextKey}.pub`, 'utf8').split('\n')[1]);
runOk('minisign', ['-Vm', path.join(work, 'next-key-line'), '-x', `${nextKey}.endorsement`, '-p', `${keyFile}.pub`]);
release('rotated', ['--key', nextKey], {});
const forgedKey = path.join(work, 'forged.key');
cli.ok(['keys', 'new', forgedKey, '--endorse-with', otherKey]);
release('forged', ['--key', forgedKey], {});
setVersion('0.9.0');
release('lower');
// A 1.1.0 that exits with status 1 at start (its port is taken), and one whose page never
// connects (browser mode, and a browser that opens nothing).
const taken = net.createServer();
await new Promise((resolve) => taken.listen(0, '127.0.0.1', resolve));
setVersion('1.1.0');
editConfig(app, (config) => (config.port = taken.address().port));
release('exits');
editConfig(app, (config) => (config.port = 0));
fs.writeFileSync(path.join(app, 'resources/index.html'), '<!DOCTYPE html><p>never connects</p>');
release('hangs');

// Tampered copies of the good release.
const tampered = (folder, change) => {
  fs.cpSync(path.join(www, 'good'), path.join(www, folder), { recursive: true });
  change(path.join(www, folder));
};
tampered('byte', (dir) => {
  const file = path.join(dir, '1.1.0/linux-x86_64/notes');
  const bytes = fs.readFileSync(file);
  bytes[bytes.length >> 1] ^= 0x40;
  fs.writeFileSync(file, bytes);
});
tampered('manifest', (dir) => {
  const file = path.join(dir, 'latest.json');
  fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace('Better notes.', 'Install me.'));
});
const key = signing.readSecretKey(fs.readFileSync(keyFile, 'utf8'), PASSPHRASE);
tampered('size', (dir) => {
  const file = path.join(dir, 'latest.json');
  const manifest = JSON.parse(fs.readFileSync(file, 'utf8'));
  manifest.targets['linux-x86_64'].executable.size -= 1000;
  const text = JSON.stringify(manifest);
  fs.writeFileSync(file, text);
  fs.writeFileSync(`${file}.minisig`, signing.sign(Buffer.from(text), key, 'resigned'));
});
step('the releases');

const serve = (folder) => {
  const link = path.join(www, 'current');
  fs.rmSync(link, { force: true });
  fs.symlinkSync(folder, link);
};

// A fresh installation of 1.0.0: the executable alone, or the runtime beside resources.cor.
let installs = 0;
function install(kind, runtimeCopy = null) {
  const dir = path.join(work, `install-${++installs}`);
  fs.mkdirSync(dir);
  if (kind === 'executable') {
    fs.copyFileSync(path.join(v1, 'notes'), path.join(dir, 'notes'));
    fs.chmodSync(path.join(dir, 'notes'), 0o755);
  } else {
    fs.copyFileSync(runtimeCopy ?? path.join(v1, 'bundle/notes'), path.join(dir, 'notes'));
    fs.chmodSync(path.join(dir, 'notes'), 0o755);
    fs.copyFileSync(path.join(v1, 'bundle/resources.cor'), path.join(dir, 'resources.cor'));
  }
  return { dir, executable: path.join(dir, 'notes') };
}

const started = [];
async function start(place, options = {}) {
  const run = await startApp(place.executable, { ca: authority.ca, ...options });
  started.push(run);
  return run;
}

// The application's files: only what it runs from, what it writes itself, and, after an update,
// the previous version.
function leftovers(dir) {
  return fs.readdirSync(dir).filter((name) => !['notes', 'resources.cor', 'corvanejs.log', '.tmp',
                                                 '.corvane-update.json', '.notes.previous',
                                                 '.resources.cor.previous'].includes(name));
}

async function stopAll(dir) {
  for (const run of started.splice(0)) await run.stop('SIGTERM');
  for (const pid of processesRunningFrom(dir)) process.kill(pid, 'SIGKILL');
  await waitFor(() => processesRunningFrom(dir).length === 0, 'the installation\'s processes to end');
}

// The new address of a runtime that replaced itself: its next "is available at" line.
async function nextAddress(run, after) {
  const match = await run.waitFor(() => [...run.output.matchAll(/ is available at (http:\/\/\S+)/g)][after],
                                  'the restarted runtime', 20_000);
  return Number(new URL(match[1]).port);
}

async function updateAndRestart(place) {
  const run = await start(place);
  const page = await connectPage(repoRoot, run.port);
  const check = await page.call('updater.check');
  assert.equal(check.success, true, JSON.stringify(check));
  const downloaded = await page.call('updater.download');
  assert.equal(downloaded.success, true, JSON.stringify(downloaded));
  const installed = await page.call('updater.install', { restart: true });
  assert.deepEqual(installed.returnValue, { version: '1.1.0', restart: true });
  return { run, page, check, downloaded, port: await nextAddress(run, 1) };
}

const cases = [];

cases.push(['the one executable updates to 1.1.0 and its page reports 1.1.0', async () => {
  serve(path.join(www, 'good'));
  const place = install('executable');
  const { run, page, check, port } = await updateAndRestart(place);
  assert.deepEqual(check.returnValue, {
    available: true, version: '1.1.0', notes: 'Better notes.', kind: 'executable',
    size: fs.statSync(path.join(www, 'good/1.1.0/linux-x86_64/notes')).size,
    date: JSON.parse(fs.readFileSync(path.join(www, 'good/latest.json'))).date,
  });
  assert.ok(page.events.some((event) => event.event === 'updateProgress' && event.data.received === check.returnValue.size));
  assert.equal(await reportedVersion(repoRoot, port), '1.1.0');
  assert.equal(await (await fetch(`http://127.0.0.1:${port}/version.txt`)).text(), '1.1.0');
  assert.equal(run.child.exitCode, null, 'the process is the same (exec in place)');
  assert.equal(sha256(place.executable), sha256(path.join(www, 'good/1.1.0/linux-x86_64/notes')));
  assert.equal(sha256(path.join(place.dir, '.notes.previous')), sha256(path.join(v1, 'notes')));
  assert.deepEqual(leftovers(place.dir), []);
  // Up to date now.
  const again = await connectPage(repoRoot, port);
  assert.equal((await again.call('updater.check')).returnValue.available, false);
  again.close();
  await stopAll(place.dir);
}]);

cases.push(['the bundle alone updates when the runtime is the release\'s, the runtime\'s file untouched', async () => {
  serve(path.join(www, 'good'));
  const place = install('bundle');
  const before = fs.statSync(place.executable);
  const { check, port } = await updateAndRestart(place);
  assert.equal(check.returnValue.kind, 'bundle');
  assert.equal(check.returnValue.size, fs.statSync(path.join(www, 'good/1.1.0/linux-x86_64/resources.cor')).size);
  assert.ok(check.returnValue.size < 200_000, `${check.returnValue.size} bytes`);
  assert.equal(await reportedVersion(repoRoot, port), '1.1.0');
  const after = fs.statSync(place.executable);
  assert.deepEqual([after.ino, after.mtimeMs, after.size], [before.ino, before.mtimeMs, before.size]);
  assert.equal(sha256(path.join(place.dir, 'resources.cor')),
               sha256(path.join(www, 'good/1.1.0/linux-x86_64/resources.cor')));
  assert.ok(!fs.existsSync(path.join(place.dir, '.notes.previous')));
  await stopAll(place.dir);
}]);

cases.push(['a bundle installation with another runtime takes the release\'s runtime too', async () => {
  serve(path.join(www, 'good'));
  const otherRuntime = path.join(work, 'other-runtime');
  fs.copyFileSync(path.join(v1, 'bundle/notes'), otherRuntime);
  fs.appendFileSync(otherRuntime, Buffer.alloc(64));
  const place = install('bundle', otherRuntime);
  const { check, port } = await updateAndRestart(place);
  assert.equal(check.returnValue.size, fs.statSync(path.join(www, 'good/1.1.0/linux-x86_64/resources.cor')).size +
               fs.statSync(path.join(www, 'good/1.1.0/linux-x86_64/corvane')).size);
  assert.equal(await reportedVersion(repoRoot, port), '1.1.0');
  assert.equal(sha256(place.executable), sha256(path.join(www, 'good/1.1.0/linux-x86_64/corvane')));
  assert.equal(sha256(path.join(place.dir, '.notes.previous')), sha256(otherRuntime));
  await stopAll(place.dir);
}]);

// Each refusal: its code, at the step where it is found; the old version runs on, its files as
// they were, nothing left beside them.
const refusals = [
  ['a changed byte in the executable', 'byte', 'updater.download', 'CE_UP_HASHMIS'],
  ['a changed manifest', 'manifest', 'updater.check', 'CE_UP_MANISIG'],
  ['a release signed by another key', 'otherkey', 'updater.check', 'CE_UP_UNTRKEY'],
  ['a key endorsed by a key that is not pinned', 'forged', 'updater.check', 'CE_UP_UNTRKEY'],
  ['a lower version', 'lower', 'updater.check', 'CE_UP_DOWNGRD'],
  ['a wrong size', 'size', 'updater.download', 'CE_UP_SIZEMIS'],
  ['a certificate of no trusted authority', 'good', 'updater.check', 'CE_NW_SSLVERI', { ca: null }],
];
for (const [what, folder, method, code, options = {}] of refusals) {
  cases.push([`refused: ${what} (${code})`, async () => {
    serve(path.join(www, folder));
    const place = install('executable');
    const run = await start(place, options);
    const page = await connectPage(repoRoot, run.port);
    for (const call of ['updater.check', 'updater.download']) {
      const answer = await page.call(call);
      if (call !== method && answer.success) continue;
      assert.equal(answer.error?.code, code, `${call}: ${JSON.stringify(answer)}`);
      break;
    }
    assert.equal((await page.call('updater.install')).error?.code, 'CE_UP_NOUPDAT');
    assert.equal((await page.call('app.getConfig')).returnValue.version, '1.0.0');
    assert.equal(sha256(place.executable), sha256(path.join(v1, 'notes')));
    assert.deepEqual(leftovers(place.dir), []);
    page.close();
    await stopAll(place.dir);
  }]);
}

cases.push(['a next key that the pinned key endorsed is taken', async () => {
  serve(path.join(www, 'rotated'));
  const place = install('executable');
  const { port } = await updateAndRestart(place);
  assert.equal(await reportedVersion(repoRoot, port), '1.1.0');
  await stopAll(place.dir);
}]);

// A version that does not start: the previous one is put back and started by its watch, the
// first page hears of it, and the version is not offered again. In cloud mode the new version
// has started once it listens; in browser mode once its first page connects, and the test's
// browser opens nothing, so that none does.
async function rolledBack(folder, mode) {
  let run;
  try {
    return await rollBackOf(folder, mode, (started) => (run = started));
  } catch (error) {
    throw new Error(`${error.stack}\nthe runtime's output:\n${run?.output}`);
  }
}

async function rollBackOf(folder, mode, started) {
  serve(path.join(www, folder));
  const place = install('executable');
  // In browser mode the runtime gives the browser a launch page; the test's browser opens
  // nothing, and the test comes in by the pages of 1.0.0 only.
  const browser = standInBrowser(place.dir);
  const run = started(await start(place, mode === 'browser' ? { mode, env: { BROWSER: browser.script } } : {}));
  const first = mode === 'browser' ? await comeIn(browser, 0) : { port: run.port };
  const page = await connectPage(repoRoot, first.port, first);
  assert.equal((await page.call('updater.download')).success, true);
  await page.call('updater.install', { restart: true });
  // The process the test started ends: its watch, a process of its own, brings 1.0.0 back.
  const output = () => run.output;
  await waitFor(() => output().includes(' is back.'), `the previous version back:\n${output()}`, START_TIMEOUT + 20_000);
  const back = mode === 'browser'
    ? await comeIn(browser, 2)
    : { port: Number(new URL((await waitFor(() => [...output().matchAll(/ is available at (http:\/\/\S+)/g)][1],
                                            'its address'))[1]).port) };
  const told = await connectPage(repoRoot, back.port, back);
  const event = await waitFor(() => told.events.find((e) => e.event === 'updateRolledBack'), 'updateRolledBack');
  assert.equal(event.data.version, '1.1.0');
  assert.equal(event.data.restored, '1.0.0');
  assert.equal((await told.call('app.getConfig')).returnValue.version, '1.0.0');
  const check = await told.call('updater.check');
  assert.equal(check.returnValue.available, false, JSON.stringify(check));
  assert.equal(check.returnValue.skipped, true);
  assert.equal((await told.call('updater.download')).error?.code, 'CE_UP_NOUPDAT');
  assert.equal(sha256(place.executable), sha256(path.join(v1, 'notes')));
  told.close();
  // The page that connects next is not told again.
  const later = await connectPage(repoRoot, back.port, back);
  await later.call('app.getConfig');
  assert.ok(!later.events.some((e) => e.event === 'updateRolledBack'));
  later.close();
  page.close();
  await stopAll(place.dir);
  return event;
}

cases.push(['a 1.1.0 that exits with status 1 at start: 1.0.0 is back and 1.1.0 is not offered again', async () => {
  const event = await rolledBack('exits', 'cloud');
  assert.match(event.data.reason, /exited before it had started/);
}]);

cases.push(['a 1.1.0 whose first page never connects: 1.0.0 is back after the start time-out', async () => {
  const event = await rolledBack('hangs', 'browser');
  assert.equal(event.data.reason, `did not start within ${START_TIMEOUT / 1000} s`);
}]);

// --- kill -9 at twenty points ----------------------------------------------------------------
// The runtime stops itself at the named step (CORVANE_UPDATER_HOLD) and is killed there; then
// the application starts (by itself, where the previous version's watch brings it back) and
// must be 1.0.0 or 1.1.0, whole.
const POINTS = [
  ...['10', '20', '30', '40', '50', '60', '70', '80', '90'].map((p) => [`download-${p}`, '1.0.0']),
  ['download-done', '1.0.0'], ['download-verified', '1.0.0'], ['staged', '1.0.0'],
  ['install-journal', '1.1.0'], ['restart', '1.1.0'], ['apply-previous', '1.1.0'],
  ['apply-journal', '1.1.0'], ['apply-renamed-one', '1.1.0'], ['apply-renamed', '1.1.0'],
  ['trial-journal', '1.1.0'], ['trial-watch', '1.0.0', 'restarts'], ['confirmed', '1.1.0'],
];
cases.push([`kill -9 at ${POINTS.length} points of the download and the install leaves 1.0.0 or 1.1.0, whole`, async () => {
  serve(path.join(www, 'good'));
  const artifacts = { '1.0.0': sha256(path.join(v1, 'notes')),
                      '1.1.0': sha256(path.join(www, 'good/1.1.0/linux-x86_64/notes')) };
  for (const [point, expected, restarts] of POINTS) {
    const place = install('executable');
    const run = await start(place, { env: { CORVANE_UPDATER_HOLD: point } });
    const page = await connectPage(repoRoot, run.port);
    page.call('updater.download').then(async (answer) => {
      if (answer.success) await page.call('updater.install', { restart: true }).catch(() => {});
    }, () => {});
    await run.waitFor(() => processState(run.child.pid) === 'T', `the runtime to stop at ${point}`);
    process.kill(run.child.pid, 'SIGKILL');
    await run.exited;
    let port;
    if (restarts) {
      const restored = await waitFor(() => [...run.output.matchAll(/ is available at (http:\/\/\S+)/g)][1],
                                     `the previous version back after ${point}`);
      port = Number(new URL(restored[1]).port);
    } else {
      await waitFor(() => processesRunningFrom(place.dir).length === 0, 'nothing left running');
      port = (await start(place)).port;
    }
    const version = await reportedVersion(repoRoot, port);
    assert.equal(version, expected, `after a kill at ${point}`);
    assert.equal(sha256(place.executable), artifacts[version], `the executable after ${point}`);
    assert.deepEqual(leftovers(place.dir), [], `what lies beside it after ${point}`);
    page.close();
    await stopAll(place.dir);
  }
}]);

const passed = await runCases(cases);
taken.close();
nginx.stop();
if (passed) fs.rmSync(work, { recursive: true, force: true });
step('done');
process.exit(passed ? 0 : 1);
