// Chrome mode with Debian's chromium (headless, with a debugging port added through the chrome
// arguments): the runtime starts the browser on the sample through a page in a file only this
// user can read (no secret on the browser's command line), the page connects, its button writes
// to the runtime's log through debug.log, and the browser ends when the runtime is killed.
//
//   node chrome_mode.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BROWSER_FLAGS, chromeModePage, copyExample, runCases, startRuntime } from './harness.mjs';

const [runtimeBinary, repoRoot] = process.argv.slice(2);
const deadline = setTimeout(() => {
  console.error('chrome mode test timed out');
  process.exit(1);
}, 90_000);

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

const appDir = copyExample(repoRoot, 'hello', 'corvane-chrome-');
const chromeArgs = ['--headless', ...BROWSER_FLAGS, '--remote-debugging-port=0'].join(' ');
const runtime = await startRuntime(runtimeBinary, [`--path=${appDir}`, `--chrome-args=${chromeArgs}`], { mode: 'chrome' });
let browser;

const ok = await runCases([
  ['the runtime starts the browser on the sample, whose page connects and writes to the log', async () => {
    let page;
    ({ browser, page } = await chromeModePage(repoRoot, runtime, appDir));
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Connected to the runtime.');
    assert.equal(await page.evaluate(() => CV_MODE), 'chrome');
    // The browser was given the launch page's file, which is gone now that the browser came in,
    // and its command line holds no token.
    const browsers = descendantsWith(runtime.child.pid, path.join(appDir, '.tmp', 'chromedata'));
    const lines = browsers.map((pid) => fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
    const given = lines.map((line) => /--app=(file:\/\/[^\0]+)/.exec(line)?.[1]).find(Boolean);
    assert.ok(given, lines.join('\n'));
    assert.ok(!fs.existsSync(new URL(given).pathname), 'the launch page stays');
    const token = await page.evaluate(() => CV_TOKEN);
    assert.equal(token.length, 97);
    assert.ok(lines.every((line) => !line.includes(token.slice(48))), 'the token is on a command line');
    await page.click('#log');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Wrote to the log file: corvane.log');
    const logFile = path.join(appDir, 'corvanejs.log');
    await runtime.waitFor(() => fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').includes('Hello from the sample page'),
                          'the page line in the log', 30_000);
  }],

  ['the browser ends when the runtime is killed', async () => {
    // The browser's own processes, found by its private profile.
    const browsers = descendantsWith(runtime.child.pid, path.join(appDir, '.tmp', 'chromedata'));
    assert.ok(browsers.length > 0, 'no browser process under the runtime');
    await runtime.stop('SIGKILL');
    await runtime.waitFor(() => browsers.every((pid) => !running(pid)), 'the browser to end with the runtime', 10_000);
  }],
]);

await browser?.close().catch(() => {});
await runtime.stop('SIGKILL');
fs.rmSync(appDir, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok ? 0 : 1;
