// Another user of the machine races the application's page for the access token in browser
// mode, as an attack run did: a user made for the test polls /proc/net/tcp for the runtime's
// listener and asks it for the token scripts and a WebSocket the moment it appears. The runtime
// hands the user's browser (a stand-in for it that opens what it is given in headless Chromium)
// a page in a file only this user can read; that user's connections are refused before anything
// is read from them and logged, and the application's page gets its token and makes a native
// call, with either token security. Needs root to make the user (as in CI); skipped otherwise.
//
//   node another_user.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BROWSER_FLAGS, connectBrowser, freePort, runCases, startRuntime, tempDir, waitFor, writeFiles } from './harness.mjs';

const SKIP = 77;
const [runtimeBinary, repoRoot] = process.argv.slice(2);
if (process.getuid() !== 0) {
  console.log('skipped: racing another user for the token needs a second user, and making one needs root');
  process.exit(SKIP);
}

const user = `cvthief${process.pid}`.slice(0, 31);
const work = tempDir('corvane-another-user-');
fs.chmodSync(work, 0o755);
let thief = null;
let browser = null;
let runtime = null;
// The stand-in is the user's browser, which outlives the runtime that asked for it: it is told
// to close, and its profile is not removed before it has.
let browserPid = 0;
async function closeBrowser() {
  const session = await browser?.newBrowserCDPSession().catch(() => null);
  await session?.send('Browser.close').catch(() => {});
  await browser?.close().catch(() => {});
  browser = null;
  if (browserPid) {
    const running = () => {
      try { return !fs.readFileSync(`/proc/${browserPid}/stat`, 'utf8').match(/\) Z /); } catch { return false; }
    };
    await waitFor(() => !running(), 'the browser to close', 10_000).catch(() => process.kill(browserPid, 'SIGKILL'));
    browserPid = 0;
  }
}
const cleanUp = async () => {
  thief?.kill('SIGKILL');
  await closeBrowser();
  await runtime?.stop('SIGKILL');
  await waitFor(() => ![1, 10].includes(spawnSync('userdel', [user], { stdio: 'ignore' }).status), 'userdel', 20_000).catch(() => {});
  fs.rmSync(work, { recursive: true, force: true });
};
const timeLimit = setTimeout(async () => {
  console.error(`another user test timed out; runtime output:\n${runtime?.output}`);
  await cleanUp();
  process.exit(1);
}, 100_000);

// Another useradd or userdel may hold the password or group file's lock for a moment (status 1
// or 10), or have just taken the uid this one picked (4).
let added = -1;
await waitFor(() => {
  added = spawnSync('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', user],
                    { stdio: 'inherit' }).status;
  return ![1, 4, 10].includes(added);
}, `useradd ${user}`, 20_000);
assert.equal(added, 0, `useradd ${user}`);
const uid = Number(execFileSync('id', ['-u', user], { encoding: 'utf8' }));
const gid = Number(execFileSync('id', ['-g', user], { encoding: 'utf8' }));
// The thief's script where the other user can read it.
const thiefScript = path.join(work, 'token_thief.mjs');
fs.copyFileSync(path.join(repoRoot, 'tests/fixtures/token_thief.mjs'), thiefScript);
fs.chmodSync(thiefScript, 0o644);

function startThief(port) {
  const child = spawn('setpriv', ['--reuid', String(uid), '--regid', String(gid), '--clear-groups', '--',
                                  process.execPath, thiefScript, String(process.getuid()), String(port), '40'],
                      { cwd: work, stdio: ['ignore', 'pipe', 'inherit'] });
  const run = { child, lines: [] };
  let partial = '';
  child.stdout.on('data', (chunk) => {
    partial += chunk;
    const lines = partial.split('\n');
    partial = lines.pop();
    run.lines.push(...lines.map((line) => JSON.parse(line)));
  });
  run.ended = new Promise((resolve) => child.on('exit', resolve));
  run.kill = (signal) => child.kill(signal);
  return run;
}

// The user's browser: records what it was given, the page's modes and text, then opens it in
// headless Chromium, which the test drives over its debugging port.
function standInBrowser(dir) {
  const script = path.join(dir, 'browser');
  fs.writeFileSync(script, `#!/bin/sh
printf '%s' "$1" > '${dir}/given'
echo $$ > '${dir}/pid'
page=$(printf '%s' "$1" | sed 's|^file://||')
stat -c '%a %U' "$page" "$(dirname "$page")" > '${dir}/modes'
cat "$page" > '${dir}/page'
exec /usr/bin/chromium --headless ${BROWSER_FLAGS.join(' ')} --user-data-dir='${dir}/profile' --remote-debugging-port=0 "$1"
`, { mode: 0o755 });
  return script;
}

// Every process's command line on the machine, for what must never be on one.
function commandLines() {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { return ''; }
  }).join('\n');
}

const page = `<!DOCTYPE html><script src="/js/corvane.js"></script><script>
  const load = Number(sessionStorage.getItem('loads') || 0) + 1;
  sessionStorage.setItem('loads', String(load));
  window.result = Corvane.ready.then(() => Corvane.debug.log({ message: 'page call ' + load }))
    .then(() => 'called', (error) => error.code);
</script>`;

async function race(tokenSecurity) {
  const dir = tempDir('corvane-race-');
  const port = await freePort();
  writeFiles(dir, {
    'corvane.config.json': JSON.stringify({
      applicationId: 't.anotheruser', enableServer: true, enableNativeAPI: true, url: '/', port, tokenSecurity,
    }),
    'js/corvane.js': fs.readFileSync(path.join(repoRoot, 'client/corvane.js')),
    'index.html': page,
  });
  const runtimeDir = tempDir('corvane-xdg-');
  try {
    await raceIn(dir, runtimeDir, port, tokenSecurity);
  } finally {
    thief?.kill('SIGKILL');
    thief = null;
    await closeBrowser();
    await runtime?.stop('SIGKILL');
    runtime = null;
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(runtimeDir, { recursive: true, force: true });
  }
}

async function raceIn(dir, runtimeDir, port, tokenSecurity) {
  thief = startThief(port);
  // The thief watches before the runtime starts.
  await waitFor(() => thief.lines.some((line) => line.watching === port), 'the thief');
  runtime = await startRuntime(runtimeBinary, [`--path=${dir}`],
                               { mode: 'browser', env: { BROWSER: standInBrowser(dir), XDG_RUNTIME_DIR: runtimeDir } });
  const portFile = path.join(dir, 'profile', 'DevToolsActivePort');
  await runtime.waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').includes('\n'), 'the browser', 30_000);
  browserPid = Number(fs.readFileSync(path.join(dir, 'pid'), 'utf8'));
  browser = await connectBrowser(repoRoot, Number(fs.readFileSync(portFile, 'utf8').split('\n')[0]));
  const app = await runtime.waitFor(
    () => browser.contexts().flatMap((context) => context.pages()).find((p) => p.url().startsWith(`http://127.0.0.1:${port}/`)),
    'the application page', 30_000);
  await app.waitForFunction(() => window.result !== undefined);
  const first = await app.evaluate(() => window.result);
  assert.equal(first, 'called', runtime.output);
  await runtime.waitFor(() => runtime.output.includes('page call 1'), 'the page\'s call');

  // The browser was given a file only this user can read, in a folder only this user can open,
  // and neither it nor anything else on the machine has the launch code on its command line.
  const given = fs.readFileSync(path.join(dir, 'given'), 'utf8');
  assert.match(given, /^file:\/\//);
  assert.equal(fs.readFileSync(path.join(dir, 'modes'), 'utf8'), '600 root\n700 root\n');
  const code = /__corvane_launch\/([\w-]+)/.exec(fs.readFileSync(path.join(dir, 'page'), 'utf8'))?.[1];
  assert.ok(code, 'the page holds no launch code');
  assert.ok(!fs.existsSync(new URL(given).pathname), 'the page stays after the browser came in');
  const token = await app.evaluate(() => (typeof CV_TOKEN === 'string' ? CV_TOKEN : ''));
  const lines = commandLines();
  assert.ok(!lines.includes(code), 'the launch code is on a command line');
  if (token) assert.ok(!lines.includes(token), 'the token is on a command line');

  // A reload: "none" keeps the token, "one-time" hands it out once (the library says so).
  await app.reload();
  await app.waitForFunction(() => window.result !== undefined);
  const again = await app.evaluate(() => window.result);
  if (tokenSecurity === 'none') {
    assert.equal(again, 'called');
    await runtime.waitFor(() => runtime.output.includes('page call 2'), 'the reloaded page\'s call');
  } else {
    assert.equal(again, 'CE_CL_NOTOKEN');
  }

  // The thief found the listener and tried each way in, again and again; every connection was
  // refused before an answer, and the log says whose it was.
  await thief.ended;
  assert.equal(thief.lines.filter((line) => line.what).length, 3 * 40);
  assert.deepEqual(thief.lines.slice(0, 2), [{ watching: port }, { found: port }]);
  const attempts = thief.lines.slice(2);
  assert.deepEqual(attempts.filter((line) => line.outcome !== 'reset' || line.token), [],
                   'an attempt of the other user got an answer');
  assert.match(runtime.output, new RegExp(`refused before anything was read from it: it belongs to the user ${user} \\(uid ${uid}\\)`));
  assert.ok(!runtime.output.includes(code), 'the log holds the launch code');
}

let ok = false;
try {
  ok = await runCases([
    ['with one-time tokens, the other user never gets a token and the page makes its call', () => race('one-time')],
    ['with tokenSecurity "none", the same, and the reloaded page keeps its token', () => race('none')],
  ]);
} finally {
  clearTimeout(timeLimit);
  await cleanUp();
}
process.exitCode = ok ? 0 : 1;
