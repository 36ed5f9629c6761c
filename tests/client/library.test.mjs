// The parts of the client library that need no runtime: argument checks before anything is
// sent, and the Base64 code that browsers without a built-in codec use (Node has none, so this
// is the code those browsers run; the browser tests cover the built-in one).
//
//   node --test tests/client/
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
await import(path.join(root, 'client/corvane.js'));
const { default: Module, filesystem: moduleFilesystem } = await import(path.join(root, 'client/corvane.mjs'));
const Corvane = globalThis.Corvane;

// A call whose arguments pass reaches the connection, which here has no token.
async function outcome(promise) {
  try {
    await promise;
    return 'resolved';
  } catch (error) {
    assert.ok(error instanceof Corvane.CorvaneError, `${error}`);
    return error.code === 'CE_CL_INVARGS' ? `refused: ${error.message}` : error.code;
  }
}

test('arguments are checked against the method before anything is sent', async () => {
  const cases = [
    // [call, expected outcome: 'CE_CL_NOTOKEN' when the arguments pass, else a piece of the message]
    [() => Corvane.filesystem.readFile({ path: '/x', pos: 2, size: 10.5 }), 'CE_CL_NOTOKEN'],
    [() => Corvane.filesystem.readFile({ path: '/x', pos: null }), 'CE_CL_NOTOKEN'],
    [() => Corvane.filesystem.readFile({ path: 42 }), 'filesystem.readFile: the member "path" must be a string, got a number'],
    [() => Corvane.filesystem.readFile({}), 'filesystem.readFile: the member "path" is required'],
    [() => Corvane.filesystem.readFile(), 'the member "path" is required'],
    [() => Corvane.filesystem.readFile('/etc/hostname'), 'takes one object argument ({path, pos, size}), got a string'],
    [() => Corvane.filesystem.readFile({ path: '/x', pos: '3' }), '"pos" must be a finite number, got a string'],
    [() => Corvane.filesystem.readFile({ path: '/x', size: NaN }), '"size" must be a finite number'],
    [() => Corvane.filesystem.writeBinaryFile({ path: '/x', data: new Uint8Array(3) }), 'CE_CL_NOTOKEN'],
    [() => Corvane.filesystem.writeBinaryFile({ path: '/x', data: new ArrayBuffer(3) }), 'CE_CL_NOTOKEN'],
    [() => Corvane.filesystem.writeBinaryFile({ path: '/x', data: new DataView(new ArrayBuffer(2)) }), 'CE_CL_NOTOKEN'],
    [() => Corvane.filesystem.writeBinaryFile({ path: '/x', data: 'AAEC' }), '"data" must be a Uint8Array, an ArrayBuffer or another view of bytes'],
    [() => Corvane.filesystem.getJoinedPath({ paths: ['/a', 3] }), '"paths" must be an array of strings'],
    [() => Corvane.window.move({ x: 1, y: 2.5 }), '"y" must be an integer, got the number 2.5'],
    [() => Corvane.window.move({ x: 1 }), '"y" is required'],
    [() => Corvane.window.setBadge({ count: -1 }), '"count" must be an integer of 0 or more'],
    [() => Corvane.window.setMainMenu([{ text: 'File' }]), 'CE_CL_NOTOKEN'],
    [() => Corvane.window.setMainMenu({ text: 'File' }), 'window.setMainMenu: takes an array of menu items, or {windowId, menu}, got an object'],
    [() => Corvane.window.getTitle(), 'CE_CL_NOTOKEN'],
    [() => Corvane.window.getTitle({}), 'CE_CL_NOTOKEN'],
    [() => Corvane.window.getTitle('now'), 'window.getTitle: takes one object argument ({windowId}), got a string'],
    [() => Corvane.os.execCommand({ command: 'ls', envs: { A: '1' } }), 'CE_CL_NOTOKEN'],
    [() => Corvane.os.execCommand({ command: 'ls', envs: { A: 1 } }), '"envs" must be an object of strings'],
    [() => Corvane.events.broadcast({ event: 'x', data: [1, { a: null }] }), 'CE_CL_NOTOKEN'],
    [() => Corvane.app.exit({ code: '3' }), '"code" must be an integer'],
    [() => Corvane.storage.setData({ key: 'k', data: { a: 1 } }), '"data" must be a string, got an object'],
    [() => Corvane.debug.log({ message: 'x' }, { timeout: -1 }), 'the time-out must be a number of milliseconds'],
    [() => Corvane.debug.log({ message: 'x' }, 500), 'the call options must be an object'],
    [() => Corvane.call('debug.log', { message: 7 }), 'debug.log: the member "message" must be a string'],
    [() => Corvane.call('custom.anything', 7), 'CE_CL_NOTOKEN'],
    [() => Corvane.call(''), 'a method name must be a non-empty string'],
    [() => { const loop = {}; loop.self = loop; return Corvane.events.broadcast({ event: 'x', data: loop }); },
     'events.broadcast: the arguments cannot be sent as JSON'],
    [() => Corvane.filesystem.writeFile({ path: '/x', data: 'x'.repeat(150 * 1024 * 1024) }),
     'more than the runtime takes in one message (150 MiB)'],
  ];
  for (const [call, expected] of cases) {
    const got = await outcome(call());
    if (expected === 'CE_CL_NOTOKEN') {
      assert.equal(got, expected, `${call}`);
    } else {
      assert.ok(got.startsWith('refused: ') && got.includes(expected), `${call}: ${got}`);
    }
  }
});

test('the module and the classic script give one client', () => {
  assert.equal(Module, Corvane);
  assert.equal(moduleFilesystem.readFile, Corvane.filesystem.readFile);
  assert.equal(Corvane.filesystem.readFile.method, 'filesystem.readFile');
});

test('a page without a token learns why at once', async () => {
  await assert.rejects(Corvane.ready, { code: 'CE_CL_NOTOKEN' });
  assert.equal(Corvane.state, 'closed');
});

test('events: subscribe and unsubscribe, with names and handlers checked', () => {
  const seen = [];
  const first = (data) => seen.push(['first', data]);
  const stop = Corvane.events.on('x', first);
  Corvane.events.on('x', (data) => seen.push(['second', data]));
  assert.equal(stop(), true);
  assert.equal(Corvane.events.off('x', first), false);
  assert.throws(() => Corvane.events.on('x', 'not a function'), TypeError);
  assert.throws(() => Corvane.events.on('', () => {}), TypeError);
});

test('Base64 without a built-in codec matches the standard', () => {
  const { encode, decode } = Corvane.base64;
  const random = new Uint8Array(1 << 20);
  for (let i = 0; i < random.length; ++i) random[i] = (i * 2654435761) >>> 24;
  for (let length = 0; length <= 10; ++length) {
    const bytes = random.subarray(0, length);
    const text = Buffer.from(bytes).toString('base64');
    assert.equal(encode(bytes), text, `encode of ${length} bytes`);
    assert.deepEqual(decode(text), new Uint8Array(bytes), `decode of ${length} bytes`);
  }
  assert.equal(encode(random), Buffer.from(random).toString('base64'));
  assert.deepEqual(decode(Buffer.from(random).toString('base64')), random);
  assert.equal(encode(new Uint16Array([0x0201]).buffer), 'AQI=');
  assert.equal(encode(new Uint8Array([0, 1, 2, 3]).subarray(1, 3)), 'AQI=');
  for (const bad of ['A', 'AB=', 'A===', '====', 'AB*D', 'ABC\u00e9', 'AB==AB==', '=AAA', 'AAA=====']) {
    assert.throws(() => decode(bad), SyntaxError, JSON.stringify(bad));
  }
  assert.throws(() => decode(7), TypeError);
  assert.throws(() => encode('text'), TypeError);
});

test('the sample application gets the library as it is here', () => {
  const sample = fs.readFileSync(path.join(root, 'examples/hello/resources/js/corvane.js'));
  assert.ok(sample.equals(fs.readFileSync(path.join(root, 'client/corvane.js'))),
            'the build copies client/corvane.js to examples/hello/resources/js/corvane.js: run tools/build');
});
