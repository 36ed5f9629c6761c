// The application itself, in its window, driven by WebDriver (npm test): corvane-cli driver
// starts it from this folder for the session, and selenium-webdriver works its page. Its data
// goes to a folder of the test's own. Needs a display: on a machine without one, run
// `xvfb-run npm test`.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Builder, By, until } from 'selenium-webdriver';

const require = createRequire(import.meta.url);
const app = fileURLToPath(new URL('..', import.meta.url));
const cli = path.join(path.dirname(require.resolve('corvane/package.json')), 'cli', 'corvane-cli.js');
const noDisplay = !process.env.DISPLAY && !process.env.WAYLAND_DISPLAY;

// corvane-cli driver on a free port; resolves with its address once it listens.
function startDriver(env) {
  const driver = spawn(process.execPath, [cli, 'driver', '--port=0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => driver.on('exit', resolve));
  const address = new Promise((resolve, reject) => {
    let out = '';
    driver.stdout.on('data', (chunk) => {
      out += chunk;
      const found = out.match(/WebDriver at (\S+)/);
      if (found) resolve(found[1]);
    });
    exited.then((code) => reject(new Error(`corvane-cli driver ended (${code}):\n${out}`)));
  });
  return { address, stop: () => (driver.kill('SIGINT'), exited) };
}

test('the application starts in its window, counts its visit and writes to the log',
     { skip: noDisplay && 'no display: run xvfb-run npm test' }, async () => {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'window-test-'));
  const driver = startDriver({ ...process.env, XDG_DATA_HOME: data });
  try {
    const session = await new Builder().usingServer(await driver.address)
      .withCapabilities({ browserName: 'corvane', 'corvane:app': app }).build();
    try {
      const status = await session.findElement(By.id('status'));
      await session.wait(until.elementTextIs(status, 'Connected to the runtime.'), 20_000);
      const log = await session.findElement(By.id('log'));
      await session.wait(until.elementIsEnabled(log), 20_000);
      assert.equal(await session.findElement(By.id('visits')).getText(), '1');
      await log.click();
      await session.wait(until.elementTextMatches(status, /^Wrote to the log/), 20_000);
    } finally {
      await session.quit();
    }
  } finally {
    await driver.stop();
    fs.rmSync(data, { recursive: true, force: true });
  }
});
