// One representative call per namespace through the client library, in a real headless
// Chromium against the real runtime in cloud mode: each namespace's functions reach their
// method, and each result has the shape its declaration promises.
//
//   node client_namespaces.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, runCases, startRuntime, tempDir, writeFiles } from './harness.mjs';

const [runtimeBinary, repoRoot] = process.argv.slice(2);
const deadline = setTimeout(() => {
  console.error('client namespaces test timed out');
  process.exit(1);
}, 100_000);

const appDir = tempDir('corvane-namespaces-');
const workDir = tempDir('corvane-namespaces-work-');
writeFiles(appDir, {
  'corvane.config.json': JSON.stringify({
    applicationId: 't.namespaces', enableServer: true, enableNativeAPI: true, url: '/',
    tokenSecurity: 'none', logging: { writeToLogFile: false },
  }),
  'js/corvane.js': fs.readFileSync(path.join(repoRoot, 'client/corvane.js')),
  'index.html': '<!DOCTYPE html><title>namespaces</title><script src="/js/corvane.js"></script>',
});

// The target of net.request: a server of this test on loopback.
const target = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => response.end(`answer to ${request.method} ${request.url} ${Buffer.concat(chunks)}`));
});
await new Promise((resolve) => target.listen(0, '127.0.0.1', resolve));

const runtime = await startRuntime(runtimeBinary, [`--path=${appDir}`], { env: { CORVANE_NAMESPACE_CHECK: 'set by the test' } });
const browser = await launchBrowser(repoRoot);
const page = await browser.newPage();
await page.goto(runtime.url);
await page.evaluate(() => Corvane.ready);

// Calls `Corvane.<namespace>...` in the page; a rejection comes back as {code, message}.
function call(body, arg) {
  return page.evaluate(async ([source, value]) => {
    try {
      const result = await (0, eval)(`(${source})`)(value);
      return { value: result instanceof Uint8Array ? { bytes: Array.from(result) } : result };
    } catch (error) {
      return { error: { code: error.code, message: error.message } };
    }
  }, [body.toString(), arg]);
}

async function value(body, arg) {
  const result = await call(body, arg);
  if (result.error) throw new Error(`${result.error.code}: ${result.error.message}`);
  return result.value;
}

const ok = await runCases([
  ['app.getProcessId', async () => {
    assert.equal(await value(() => Corvane.app.getProcessId()), runtime.child.pid);
  }],
  ['window.setTitle (answered, and discarded outside window mode)', async () => {
    assert.deepEqual(await value(() => Corvane.window.setTitle({ title: 'x' })),
                     { success: true, message: 'Discarded. window.setTitle works within the window mode only' });
  }],
  ['computer.getArch', async () => {
    assert.equal(await value(() => Corvane.computer.getArch()), os.arch() === 'x64' ? 'x64' : 'arm');
  }],
  ['debug.log', async () => {
    assert.equal((await value(() => Corvane.debug.log({ message: 'namespaces check' }))).success, true);
  }],
  ['filesystem.writeBinaryFile and filesystem.readBinaryFile', async () => {
    const file = path.join(workDir, 'bytes.bin');
    await value((p) => Corvane.filesystem.writeBinaryFile({ path: p, data: new Uint8Array([0, 255, 1, 128]) }), file);
    assert.deepEqual([...fs.readFileSync(file)], [0, 255, 1, 128]);
    assert.deepEqual(await value((p) => Corvane.filesystem.readBinaryFile({ path: p, pos: 1, size: 2 }), file),
                     { bytes: [255, 1] });
  }],
  ['filesystem.updateOpenedFile: a page that awaits a read has its data', async () => {
    const text = 'abcdefghijklmnopqrstuvwxyz'.repeat(4000);
    const file = path.join(workDir, 'stream.txt');
    fs.writeFileSync(file, text);
    const seen = await value(async (p) => {
      const id = await Corvane.filesystem.openFile({ path: p });
      const collected = [];
      Corvane.events.on('openedFile', (data) => data.id === id && collected.push(data));
      await Corvane.filesystem.updateOpenedFile({ id, event: 'read', data: 1000 });
      const first = collected.map((data) => data.data).join('');
      await Corvane.filesystem.updateOpenedFile({ id, event: 'readAll', data: 16384 });
      const actions = collected.map((data) => data.action);
      const whole = collected.map((data) => data.data ?? '').join('');
      await Corvane.filesystem.updateOpenedFile({ id, event: 'close' });
      return { first, actions, whole };
    }, file);
    assert.ok(seen.first === text.slice(0, 1000), `${seen.first.length} characters had come before the reply`);
    assert.deepEqual(seen.actions, ['data', ...Array(7).fill('data'), 'end']);
    assert.ok(seen.whole === text, `${seen.whole.length} of ${text.length} characters`);
  }],
  ['os.getEnv', async () => {
    assert.equal(await value(() => Corvane.os.getEnv({ key: 'CORVANE_NAMESPACE_CHECK' })), 'set by the test');
  }],
  ['storage.setData and storage.getData', async () => {
    await value(() => Corvane.storage.setData({ key: 'check', data: '{"a":1}' }));
    assert.equal(await value(() => Corvane.storage.getData({ key: 'check' })), '{"a":1}');
  }],
  ['events.broadcast, received by this page', async () => {
    assert.deepEqual(await value(async () => {
      const received = Corvane.events.once('namespace-check');
      await Corvane.events.broadcast({ event: 'namespace-check', data: [1, 'two'] });
      return received;
    }), [1, 'two']);
  }],
  ['extensions.getStats', async () => {
    assert.deepEqual(await value(() => Corvane.extensions.getStats()), { loaded: [], connected: [] });
  }],
  ['clipboard.getFormat (answered by the clipboard, which needs a display)', async () => {
    const result = await call(() => Corvane.clipboard.getFormat());
    if (result.error) {
      assert.ok(!/^CE_(RT_NATNTIM|RT_NATRTER|CL_)/.test(result.error.code), JSON.stringify(result.error));
    } else {
      assert.ok(['image', 'html', 'text', 'unknown'].includes(result.value), result.value);
    }
  }],
  ['resources.getFiles', async () => {
    const files = await value(() => Corvane.resources.getFiles());
    assert.ok(files.includes('/corvane.config.json') && files.includes('/index.html'), JSON.stringify(files));
  }],
  ['server.getMounts', async () => {
    assert.deepEqual(await value(() => Corvane.server.getMounts()), {});
  }],
  ['net.request', async () => {
    const response = await value((url) => Corvane.net.request({ url, method: 'POST', body: 'x' }),
                                 `http://127.0.0.1:${target.address().port}/path?q=1`);
    assert.equal(response.status, 200);
    assert.equal(response.body, 'answer to POST /path?q=1 x');
    // A body of bytes goes raw; the answer's body comes raw too and reads as text.
    const bytes = await value((url) => Corvane.net.request({ url, method: 'POST', body: new Uint8Array([104, 0xC3, 0xA9]) }),
                              `http://127.0.0.1:${target.address().port}/b`);
    assert.equal(bytes.body, 'answer to POST /b h\u00e9');
  }],
  ['custom.getMethods', async () => {
    assert.deepEqual(await value(() => Corvane.custom.getMethods()), []);
  }],
  // Last: the runtime ends with the status the page asked for, and the call resolves.
  ['app.exit', async () => {
    const result = await call(() => Corvane.app.exit({ code: 3 }));
    assert.equal(result.error, undefined, JSON.stringify(result.error));
    assert.deepEqual(await runtime.exited, { code: 3, signal: null });
  }],
]);

await browser.close();
target.close();
await runtime.stop('SIGKILL');
fs.rmSync(appDir, { recursive: true, force: true });
fs.rmSync(workDir, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok ? 0 : 1;
