// The build for servers (no window system): the sample starts in cloud mode, its page and the
// client library with the globals in front are served, and a page gets a native call answered.
// Window mode without a window system fails at once with status 1.
//
//   node server_build.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const [runtimeBinary, repoRoot] = process.argv.slice(2);
const require = createRequire(path.join(repoRoot, 'package.json'));
const WebSocket = require('ws');

const deadline = setTimeout(() => {
  console.error('server build test timed out');
  process.exit(1);
}, 50_000);

function start(args) {
  const appDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-server-build-'));
  fs.cpSync(path.join(repoRoot, 'examples/hello'), appDir, {
    recursive: true,
    filter: (source) => !/(resources\.cor|corvanejs\.log|\.tmp)$/.test(source),
  });
  const child = spawn(runtimeBinary, [`--path=${appDir}`, ...args]);
  const run = { child, appDir, output: '' };
  child.stdout.on('data', (chunk) => (run.output += chunk));
  child.stderr.on('data', (chunk) => (run.output += chunk));
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return run;
}

async function waitFor(run, pattern) {
  for (let i = 0; i < 400; ++i) {
    const match = run.output.match(pattern);
    if (match) return match;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no ${pattern} in the runtime's output:\n${run.output}`);
}

const cloud = start(['--mode=cloud']);
try {
  const [, url] = await waitFor(cloud, /js\.corvane\.hello is available at (http:\/\/\S+)/);
  const page = await fetch(url);
  assert.equal(page.status, 200);
  assert.match(await page.text(), /<html/i);

  const script = await (await fetch(new URL('/js/corvane.js', url))).text();
  const token = script.match(/var CV_TOKEN='([^']+)'/)[1];
  const port = new URL(url).port;
  const socket = new WebSocket(`ws://127.0.0.1:${port}/?connectToken=${token.split('.')[1]}`);
  const reply = await new Promise((resolve, reject) => {
    socket.on('error', reject);
    socket.on('open', () =>
      socket.send(JSON.stringify({ id: '1', method: 'debug.log', accessToken: token,
                                   data: { message: 'from the server build' } })));
    socket.on('message', (data) => {
      const message = JSON.parse(data);
      if (message.id === '1') resolve(message);
    });
  });
  assert.equal(reply.data.success, true);
  socket.close();
  await waitFor(cloud, /from the server build/);
} finally {
  cloud.child.kill('SIGTERM');
}
assert.deepEqual(await cloud.exited, { code: 143, signal: null });

const window = start(['--mode=window']);
assert.deepEqual(await window.exited, { code: 1, signal: null });
assert.match(window.output, /Unable to create a webview instance/);

for (const run of [cloud, window]) fs.rmSync(run.appDir, { recursive: true, force: true });
clearTimeout(deadline);
console.log('server build: cloud mode serves the sample; window mode fails at once');
