// tools/corvane-create as a user meets it: a new application is made, runs in cloud mode, its
// page works in a real headless Chromium, it packs into one executable with tools/corvane-pack,
// and that executable serves the same working page.
//
//   node new_application.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, runCases, startRuntime, tempDir } from './harness.mjs';

const [runtimeBinary, repoRoot] = process.argv.slice(2);
const deadline = setTimeout(() => {
  console.error('new application test timed out');
  process.exit(1);
}, 110_000);

const work = tempDir('corvane-create-');
const data = tempDir('corvane-create-data-');
const create = (...args) => execFileSync(path.join(repoRoot, 'tools/corvane-create'), args,
                                         { cwd: work, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const browser = await launchBrowser(repoRoot);

// Loads the application's page and waits until it has made its native calls.
async function checkPage(url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('log')?.disabled === false
    || document.getElementById('status')?.className === 'error');
  const shown = await page.evaluate(() => ({
    status: document.getElementById('status').textContent,
    mode: document.getElementById('mode').textContent,
    system: document.getElementById('system').textContent,
    visits: document.getElementById('visits').textContent,
  }));
  assert.notEqual(shown.status.length, 0);
  if (shown.status !== 'Connected to the runtime.') throw new Error(`the page says: ${shown.status}`);
  await page.click('#log');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Wrote'));
  await page.close();
  assert.deepEqual(errors, []);
  return shown;
}

const ok = await runCases([
  ['the command makes a folder with its own id, the page and the library', async () => {
    const printed = create('My App');
    assert.match(printed, /^Created 'My App' \(application id app\.my_app\.[a-z]{8}, template default\)/);
    const app = path.join(work, 'My App');
    const config = JSON.parse(fs.readFileSync(path.join(app, 'corvane.config.json'), 'utf8'));
    assert.match(config.applicationId, /^app\.my_app\.[a-z]{8}$/);
    // Ids that a package takes, whatever the name: every part starts with a letter or "_".
    for (const name of ['2048', '3d-notes', '-x-', 'Ünïcode', '9']) {
      const id = create(`ids/${name}`, '--template=minimal').match(/application id (\S+),/)[1];
      assert.match(id, /^[A-Za-z_][\w-]*(\.[A-Za-z_][\w-]*)+$/, `${name}: ${id}`);
    }
    assert.equal(config.cli.clientLibrary, '/resources/js/corvane.js');
    assert.equal(config.modes.window.title, 'My App');
    for (const file of ['corvane.js', 'corvane.mjs', 'corvane.d.ts']) {
      assert.ok(fs.readFileSync(path.join(app, 'resources/js', file))
        .equals(fs.readFileSync(path.join(repoRoot, 'client', file))), file);
    }
    // A second application of the same name has another id; an existing folder is refused.
    create('other/My App', '--template=minimal');
    const other = JSON.parse(fs.readFileSync(path.join(work, 'other/My App/corvane.config.json'), 'utf8'));
    assert.notEqual(other.applicationId, config.applicationId);
    assert.throws(() => create('My App'), /already exists and is not an empty folder/);
    assert.throws(() => create('x', '--template=nope'), /there is no template "nope"/);
    assert.ok(!fs.existsSync(path.join(work, 'x')));
  }],

  ['the new application runs in cloud mode and its page works in the browser', async () => {
    const runtime = await startRuntime(runtimeBinary, [`--path=${path.join(work, 'My App')}`], { env: { XDG_DATA_HOME: data } });
    try {
      const shown = await checkPage(runtime.url);
      assert.equal(shown.status, 'Connected to the runtime.');
      assert.equal(shown.mode, 'cloud');
      assert.match(shown.system, /Linux .*\((x64|arm)\)$/);
      assert.equal(shown.visits, '1');
      assert.match(runtime.output, /Hello from My App/);
      // A mistyped address shows the error as text; it never starts a download.
      const page = await browser.newPage();
      let downloads = 0;
      page.on('download', () => ++downloads);
      for (const missing of ['missing.bin', 'missing.png', 'docs/missing']) {
        const response = await page.goto(new URL(missing, runtime.url).href);
        assert.equal(response.status(), 404, missing);
        assert.equal((await page.textContent('body')).trim(), '404 Not Found', missing);
      }
      assert.equal(downloads, 0);
      await page.close();
    } finally {
      assert.equal((await runtime.stop()).code, 130);
    }
  }],

  ['it packs into one executable that serves the same page', async () => {
    const executable = path.join(work, 'dist/my-app');
    execFileSync(path.join(repoRoot, 'tools/corvane-pack'),
                 ['--executable', '--runtime', runtimeBinary, '-o', executable, path.join(work, 'My App')],
                 { stdio: 'pipe' });
    const runtime = await startRuntime(executable, [], { env: { XDG_DATA_HOME: data } });
    try {
      assert.match(runtime.output, /Resource mode "embedded"/);
      const shown = await checkPage(runtime.url);
      assert.equal(shown.status, 'Connected to the runtime.');
      // One storage for the folder and the executable, in the user's data folder for the id.
      assert.equal(shown.visits, '2');
      assert.ok(!fs.existsSync(path.join(work, 'dist/.storage')));
    } finally {
      assert.equal((await runtime.stop()).code, 130);
    }
  }],
]);

await browser.close();
fs.rmSync(work, { recursive: true, force: true });
fs.rmSync(data, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok ? 0 : 1;
