// The sample application in cloud mode, in a real headless browser: the page reads its globals,
// connects with the connect token, makes a native call, and its line reaches the runtime's log;
// its extension answers its button.
// A page of another site cannot read the globals script.
//
//   node cloud_mode.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { copyExample, launchBrowser, runCases, startRuntime } from './harness.mjs';

const [runtimeBinary, repoRoot] = process.argv.slice(2);
const deadline = setTimeout(() => {
  console.error('browser test timed out');
  process.exit(1);
}, 90_000);

const appDir = copyExample(repoRoot, 'hello', 'corvane-browser-');
const runtime = await startRuntime(runtimeBinary, [`--path=${appDir}`]);
const browser = await launchBrowser(repoRoot);
const page = await browser.newPage();
let foreign;

const ok = await runCases([
  ['the page connects and reads its globals', async () => {
    assert.match(runtime.output, /js\.corvane\.hello is available at http:/);
    await page.goto(runtime.url);
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Connected to the runtime.');
    const globals = await page.evaluate(() => ({
      port: CV_PORT, token: CV_TOKEN, mode: CV_MODE, os: CV_OS, appId: CV_APPID,
      resMode: CV_RESMODE, greeting: CV_greeting,
    }));
    assert.equal(globals.port, runtime.port);
    assert.equal(globals.token.length, 97);
    assert.equal(globals.mode, 'cloud');
    assert.equal(globals.os, 'Linux');
    assert.equal(globals.appId, 'js.corvane.hello');
    assert.equal(globals.resMode, 'directory');
    assert.equal(globals.greeting, 'Hello from Corvane');
  }],

  ['a native call and the page\'s button write to the log', async () => {
    const marker = `browser-check-${process.pid}-${Date.now()}`;
    const reply = await page.evaluate((message) => window.Corvane.call('debug.log', { message, type: 'WARNING' }), marker);
    assert.deepEqual(reply, { success: true, message: 'Wrote to the log file: corvane.log' });
    await page.click('#log');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Wrote to the log file: corvane.log');
    const logFile = path.join(appDir, 'corvanejs.log');
    await runtime.waitFor(() => fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').includes(marker),
                          'the page line in the log');
    assert.match(fs.readFileSync(logFile, 'utf8'), new RegExp(`WARNING .*${marker}`));
  }],

  ['the sample\'s extension answers the page\'s button with an event', async () => {
    // Once it has connected.
    await runtime.waitFor(() => runtime.output.includes('js.corvane.hello.greeter: connected'), 'the extension');
    await page.click('#greet');
    await page.waitForFunction(() => document.getElementById('status').textContent ===
      'Hello, sample page! (answer 1 from js.corvane.hello.greeter)');
  }],

  ['another site including the runtime\'s scripts is refused both and learns nothing', async () => {
    foreign = http.createServer((request, response) => {
      response.setHeader('Content-Type', 'text/html');
      response.end(`<!DOCTYPE html><script src="http://127.0.0.1:${runtime.port}/__corvane_globals.js"></script>
        <script src="http://127.0.0.1:${runtime.port}/js/corvane.js"></script>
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
  }],

  ['SIGINT ends the runtime with 130', async () => {
    assert.equal((await runtime.stop('SIGINT')).code, 130);
  }],
]);

await browser.close();
foreign?.close();
await runtime.stop('SIGKILL');
fs.rmSync(appDir, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok ? 0 : 1;
