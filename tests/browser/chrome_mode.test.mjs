// Chrome mode with Debian's chromium (headless, with a debugging port added through the chrome
// arguments): the runtime starts the browser on the sample, the page connects, its button
// writes to the runtime's log through debug.log, and the browser ends when the runtime is killed.
//
//   node chrome_mode.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const [runtimeBinary, repoRoot] = process.argv.slice(2);
const require = createRequire(path.join(repoRoot, 'package.json'));
const { chromium } = require('playwright-core');

const deadline = setTimeout(() => {
  console.error('chrome mode test timed out');
  process.exit(1);
}, 90_000);

const appDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-chrome-'));
fs.cpSync(path.join(repoRoot, 'examples/hello'), appDir, {
  recursive: true,
  filter: (source) => !/(resources\.cor|corvanejs\.log|\.tmp)$/.test(source),
});

const env = { ...process.env };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
const chromeArgs = '--headless --no-sandbox --disable-gpu --disable-component-update --remote-debugging-port=0';
const runtime = spawn(runtimeBinary, [`--path=${appDir}`, '--mode=chrome', `--chrome-args=${chromeArgs}`], { env });
let output = '';
runtime.stdout.on('data', (chunk) => (output += chunk));
runtime.stderr.on('data', (chunk) => (output += chunk));

async function waitFor(predicate, what, ms = 30_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = predicate();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}; runtime output:\n${output}`);
}

// Running, and not a zombie.
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// The processes under `pid` whose command line holds `text`.
function descendantsWith(pid, text) {
  const found = [];
  const pending = [pid];
  while (pending.length) {
    const next = pending.pop();
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${next}/task`); } catch { continue; }
    for (const task of tasks) {
      let children = '';
      try { children = fs.readFileSync(`/proc/${next}/task/${task}/children`, 'utf8'); } catch { continue; }
      for (const child of children.split(' ').filter(Boolean).map(Number)) {
        pending.push(child);
        try {
          if (fs.readFileSync(`/proc/${child}/cmdline`, 'utf8').includes(text)) found.push(child);
        } catch { /* gone */ }
      }
    }
  }
  return found;
}

let browser;
try {
  const portFile = path.join(appDir, '.tmp', 'chromedata', 'DevToolsActivePort');
  await waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').includes('\n'), 'the browser');
  const debugPort = Number(fs.readFileSync(portFile, 'utf8').split('\n')[0]);
  browser = await chromium.connectOverCDP(`http://127.0.0.1:${debugPort}`);
  const page = await waitFor(
    () => browser.contexts().flatMap((context) => context.pages()).find((p) => p.url().startsWith('http://127.0.0.1:')),
    'the application page');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Connected to the runtime.');
  assert.equal(await page.evaluate(() => CV_MODE), 'chrome');
  await page.click('#log');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Wrote to the log file: corvane.log');
  const logFile = path.join(appDir, 'corvanejs.log');
  await waitFor(() => fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').includes('Hello from the sample page'),
    'the page line in the log');

  // The browser's own processes, found by its private profile.
  const browsers = descendantsWith(runtime.pid, path.join(appDir, '.tmp', 'chromedata'));
  assert.ok(browsers.length > 0, 'no browser process under the runtime');
  runtime.kill('SIGKILL');
  await waitFor(() => browsers.every((pid) => !running(pid)), 'the browser to end with the runtime', 10_000);
  console.log('chrome mode in chromium: ok');
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await browser?.close().catch(() => {});
  runtime.kill('SIGKILL');
  fs.rmSync(appDir, { recursive: true, force: true });
  clearTimeout(deadline);
}
