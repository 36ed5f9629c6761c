// The sample application in cloud mode, in a real headless browser: the page reads its globals,
// connects with the connect token, makes a native call, and its line reaches the runtime's log;
// its extension answers its button.
// A page of another site cannot read the globals script.
//
//   node cloud_mode.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const [runtimeBinary, repoRoot] = process.argv.slice(2);
const require = createRequire(path.join(repoRoot, 'package.json'));
const { chromium } = require('playwright-core');

const deadline = setTimeout(() => {
  console.error('browser test timed out');
  process.exit(1);
}, 90_000);

const appDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-browser-'));
fs.cpSync(path.join(repoRoot, 'examples/hello'), appDir, {
  recursive: true,
  filter: (source) => !/(resources\.cor|corvanejs\.log|\.tmp)$/.test(source),
});

const env = { ...process.env };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
const runtime = spawn(runtimeBinary, [`--path=${appDir}`, '--mode=cloud'], { env });
let output = '';
runtime.stdout.on('data', (chunk) => (output += chunk));
runtime.stderr.on('data', (chunk) => (output += chunk));
const exited = new Promise((resolve) => runtime.on('exit', (code, signal) => resolve({ code, signal })));

async function waitFor(predicate, what, ms = 20_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = predicate();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}; runtime output:\n${output}`);
}

let browser;
let foreign;
try {
  const match = await waitFor(() => output.match(/js\.corvane\.hello is available at (http:\/\/\S+)/), 'the address');
  const url = match[1];
  const port = Number(new URL(url).port);

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Connected to the runtime.');

  const globals = await page.evaluate(() => ({
    port: CV_PORT, token: CV_TOKEN, mode: CV_MODE, os: CV_OS, appId: CV_APPID,
    resMode: CV_RESMODE, greeting: CV_greeting,
  }));
  assert.equal(globals.port, port);
  assert.equal(globals.token.length, 97);
  assert.equal(globals.mode, 'cloud');
  assert.equal(globals.os, 'Linux');
  assert.equal(globals.appId, 'js.corvane.hello');
  assert.equal(globals.resMode, 'directory');
  assert.equal(globals.greeting, 'Hello from Corvane');

  const marker = `browser-check-${process.pid}-${Date.now()}`;
  const reply = await page.evaluate((message) => window.Corvane.call('debug.log', { message, type: 'WARNING' }), marker);
  assert.deepEqual(reply, { success: true, message: 'Wrote to the log file: corvane.log' });
  await page.click('#log');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Wrote to the log file: corvane.log');
  const logFile = path.join(appDir, 'corvanejs.log');
  await waitFor(() => fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').includes(marker), 'the page line in the log');
  assert.match(fs.readFileSync(logFile, 'utf8'), new RegExp(`WARNING .*${marker}`));

  // The sample's extension answers the page's button with an event (once it has connected).
  await waitFor(() => output.includes('js.corvane.hello.greeter: connected'), 'the extension');
  await page.click('#greet');
  await page.waitForFunction(() => document.getElementById('status').textContent ===
    'Hello, sample page! (answer 1 from js.corvane.hello.greeter)');

  // Another site includes the runtime's scripts: both are refused and the page learns nothing.
  foreign = http.createServer((request, response) => {
    response.setHeader('Content-Type', 'text/html');
    response.end(`<!DOCTYPE html><script src="http://127.0.0.1:${port}/__corvane_globals.js"></script>
      <script src="http://127.0.0.1:${port}/js/corvane.js"></script>
      <script>window.seen = typeof CV_TOKEN;</script>`);
  });
  await new Promise((resolve) => foreign.listen(0, 'localhost', resolve));
  const statuses = {};
  const other = await browser.newPage();
  other.on('response', (response) => (statuses[new URL(response.url()).pathname] = response.status()));
  await other.goto(`http://localhost:${foreign.address().port}/`);
  assert.equal(await other.evaluate(() => window.seen), 'undefined');
  assert.equal(statuses['/__corvane_globals.js'], 403);
  assert.equal(statuses['/js/corvane.js'], 403);

  runtime.kill('SIGINT');
  const end = await exited;
  assert.equal(end.code, 130);
  console.log('cloud mode in the browser: ok');
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await browser?.close();
  foreign?.close();
  runtime.kill('SIGKILL');
  fs.rmSync(appDir, { recursive: true, force: true });
  clearTimeout(deadline);
}
