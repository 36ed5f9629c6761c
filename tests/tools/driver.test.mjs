// corvane-cli driver's answers to sessions it cannot start, as a WebDriver client reads them (a
// W3C "invalid argument" that says what is wrong), and the runtime's own refusal of
// --automation where no driver started it. The sessions it does start are the templates' npm
// test (package.app, package.vite).
//
//   node driver.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [runtimeBinary, repoRoot] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-driver-'));
const cli = path.join(repoRoot, 'cli/corvane-cli.js');

let driver = null;
try {
  const app = path.join(work, 'app');
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'corvane.config.json'), '{"defaultMode": "window"}');

  // The runtime alone: --automation without the driver, and outside window mode, never opens.
  for (const [mode, says] of [['window', /no WebDriver driver started this runtime/],
                              ['cloud', /does not run in window mode/]]) {
    const env = { ...process.env };
    delete env.WEBKIT_INSPECTOR_SERVER;
    delete env.DISPLAY;
    const result = spawnSync(runtimeBinary, [`--path=${app}`, `--mode=${mode}`, '--automation'],
                             { env, encoding: 'utf8', timeout: 20_000 });
    assert.equal(result.status, 1, `${mode}: ${result.stdout}${result.stderr}`);
    assert.match(result.stderr, says, mode);
  }

  // The driver (its display is never used here: no session starts).
  driver = spawn(process.execPath, [cli, 'driver', '--port=0', `--runtime=${runtimeBinary}`],
                 { env: { ...process.env, DISPLAY: process.env.DISPLAY || ':999' }, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  driver.stdout.on('data', (chunk) => (out += chunk));
  driver.stderr.on('data', (chunk) => (out += chunk));
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the driver did not listen:\n${out}`)), 20_000);
    driver.stdout.on('data', () => {
      const found = out.match(/WebDriver at (\S+)/);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    driver.on('exit', (code) => reject(new Error(`the driver ended (${code}):\n${out}`)));
  });
  const status = await (await fetch(new URL('status', address))).json();
  assert.equal(typeof status.value.ready, 'boolean', JSON.stringify(status));

  const cases = [
    [{ 'corvane:app': path.join(work, 'missing') }, /corvane:app names .*missing, which does not exist/],
    [{ 'corvane:app': work }, /a folder without corvane\.config\.json/],
    [{ 'corvane:app': path.join(app, 'corvane.config.json') }, /neither a folder nor an executable/],
    [{ 'corvane:app': '' }, /must name an application folder or an executable/],
    [{ 'corvane:app': app, 'corvane:args': '--watch' }, /corvane:args must be a list of runtime flags/],
  ];
  for (const [capabilities, says] of cases) {
    for (const body of [{ capabilities: { alwaysMatch: capabilities } },
                        { capabilities: { firstMatch: [capabilities] } }]) {
      const answer = await fetch(new URL('session', address), { method: 'POST', body: JSON.stringify(body),
                                                                 headers: { 'Content-Type': 'application/json' } });
      assert.equal(answer.status, 400, JSON.stringify(body));
      const { value } = await answer.json();
      assert.equal(value.error, 'invalid argument');
      assert.match(value.message, says);
    }
  }
  console.log('1 passed, 0 failed');
} finally {
  if (driver && driver.exitCode === null) {
    driver.kill('SIGINT');
    await new Promise((resolve) => driver.on('exit', resolve));
  }
  fs.rmSync(work, { recursive: true, force: true });
}
