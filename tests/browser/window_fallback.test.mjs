// Window mode on a machine without WebKitGTK: the runtime starts in a private mount namespace
// where the library is an empty file, says in its log which library is missing, and either
// follows the fallback chain into chrome mode (Debian's chromium, headless), where the sample
// page connects and a native call writes to the log, or ends with the fixed message and status
// 1. Needs root for the namespace (as in CI); skipped otherwise.
//
//   node window_fallback.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BROWSER_FLAGS, chromeModePage, copyExample, runCases, startRuntime, tempDir } from './harness.mjs';

const SKIP = 77;
const [runtimeBinary, repoRoot] = process.argv.slice(2);
if (process.getuid() !== 0) {
  console.log('skipped: hiding a library needs a private mount namespace, which needs root');
  process.exit(SKIP);
}
const deadline = setTimeout(() => {
  console.error('window fallback test timed out');
  process.exit(1);
}, 90_000);

const LIBRARY = 'libwebkit2gtk-4.1.so.0';
const NAMED = LIBRARY.replaceAll('.', '\\.');
const libraryPath = execFileSync('ldconfig', ['-p'], { encoding: 'utf8' })
  .split('\n').map((line) => line.trim()).find((line) => line.startsWith(`${LIBRARY} `))
  ?.split(' => ')[1];
assert.ok(libraryPath, `${LIBRARY} is not installed`);

// The runtime as a machine without the library runs it: the same executable, the library an
// empty file in a mount namespace of its own.
const work = tempDir('corvane-nowebkit-');
const empty = path.join(work, 'empty');
fs.writeFileSync(empty, '');
const wrapper = path.join(work, 'corvane');
fs.writeFileSync(wrapper, `#!/bin/sh
exec unshare -m sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh '${empty}' '${libraryPath}' '${runtimeBinary}' "$@"
`, { mode: 0o755 });

// The sample is a single-instance application, whose instance is found in XDG_RUNTIME_DIR (or,
// without one, in /tmp under the user's id): with a folder of the test's own, a run of this
// test beside another that starts the sample in window mode is no later launch of it.
const runDir = path.join(work, 'run');
fs.mkdirSync(runDir, { mode: 0o700 });
const env = { XDG_RUNTIME_DIR: runDir };

function logOf(appDir) {
  const file = path.join(appDir, 'corvanejs.log');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
}

const apps = [];
let browser;
let runtime;

// Each case's runtime ends before the next starts: the sample is a single-instance application.
async function stopAll() {
  await browser?.close().catch(() => {});
  browser = undefined;
  await runtime?.stop('SIGKILL');
}

const ok = await runCases([
  ['with tryFallbackModes, window mode names the library and ends in chrome mode, where the page makes a native call', async () => {
    const appDir = copyExample(repoRoot, 'hello', 'corvane-fallback-');
    apps.push(appDir);
    const chromeArgs = ['--headless', ...BROWSER_FLAGS, '--remote-debugging-port=0'].join(' ');
    runtime = await startRuntime(wrapper, [`--path=${appDir}`, '--try-fallback-modes', `--chrome-args=${chromeArgs}`],
                                 { mode: 'window', env });
    let page;
    ({ browser, page } = await chromeModePage(repoRoot, runtime, appDir));
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Connected to the runtime.');
    assert.equal(await page.evaluate(() => CV_MODE), 'chrome');
    await page.click('#log');
    await runtime.waitFor(() => logOf(appDir).includes('Hello from the sample page'), 'the page line in the log', 30_000);
    const log = logOf(appDir);
    assert.match(log, new RegExp(`WARNING.*The window system could not be loaded: \\S*${NAMED}`));
    assert.match(log, /The window mode failed; trying the chrome mode\./);
  }],

  ['without fallback, window mode ends with the fixed message and status 1, the library named in the log', async () => {
    await stopAll();
    const appDir = copyExample(repoRoot, 'hello', 'corvane-nofallback-');
    apps.push(appDir);
    runtime = await startRuntime(wrapper, [`--path=${appDir}`], { mode: 'window', env });
    const end = await runtime.exited;
    assert.deepEqual(end, { code: 1, signal: null }, runtime.output);
    assert.match(runtime.output, /Unable to create a webview instance/);
    assert.match(runtime.output, /libwebkit2gtk-4\.0-37 or libwebkit2gtk-4\.1-0/);
    assert.match(logOf(appDir), new RegExp(`ERROR.*The window system could not be loaded: \\S*${NAMED}`));
  }],
]);

await stopAll();
for (const dir of [...apps, work]) fs.rmSync(dir, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok ? 0 : 1;
