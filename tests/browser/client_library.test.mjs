// The client library in a real headless Chromium against the real runtime in cloud mode: calls
// queued before the socket opens, results and errors with the runtime's codes, events, argument
// checks before sending, time-outs, a dropped connection and the reconnection, bad messages from
// the wire, the ES module (and the module without the classic library). Pages reach the runtime through a relay the test can hold and cut.
//
//   node client_library.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, runCases, startRelay, startRuntime, tempDir, waitFor, writeFiles } from './harness.mjs';

const [runtimeBinary, repoRoot] = process.argv.slice(2);
const deadline = setTimeout(() => {
  console.error('client library test timed out');
  process.exit(1);
}, 100_000);

const appDir = tempDir('corvane-client-');
const mountDir = tempDir('corvane-client-mount-');
const library = (file) => fs.readFileSync(path.join(repoRoot, 'client', file));
writeFiles(appDir, {
  'corvane.config.json': JSON.stringify({
    applicationId: 't.client', enableServer: true, enableNativeAPI: true, url: '/',
    tokenSecurity: 'none', logging: { writeToLogFile: false },
  }),
  'js/corvane.js': library('corvane.js'),
  'js/corvane.mjs': library('corvane.mjs'),
  'index.html': '<!DOCTYPE html><script src="/js/corvane.js"></script>',
  // Calls made while the script runs, long before the socket can be open.
  'early.html': `<!DOCTYPE html><script src="/js/corvane.js"></script><script>
    window.stateAtCall = Corvane.state;
    window.early = [Corvane.debug.log({ message: 'early call ' + location.search }),
                    Corvane.server.getMounts(), Corvane.call('server.getMounts')];
  </script>`,
  'module.html': `<!DOCTYPE html><script type="module">
    import Corvane, { debug, events } from '/js/corvane.mjs';
    window.moduleResult = await debug.log({ message: 'from the module' });
    window.sameClient = Corvane === window.Corvane && events === window.Corvane.events;
    window.moduleMode = [Corvane.mode, typeof CV_MODE];
  </script>`,
  // The module without the classic library beside it.
  'nolib/corvane.mjs': library('corvane.mjs'),
  'nolib.html': `<!DOCTYPE html><script type="module">
    import Corvane, { debug } from '/nolib/corvane.mjs';
    window.noLibrary = await Promise.all([Corvane.ready, debug.log({ message: 'x' })].map((p) =>
      p.then(() => 'resolved', (error) => [error.code, error.message])));
  </script>`,
  // The module imported statically and dynamically at once, without the classic script.
  'order.html': `<!DOCTYPE html><script type="module">
    import Corvane, { filesystem } from '/js/corvane.mjs';
    await Corvane.ready;
    window.staticImport = [Corvane === window.Corvane, filesystem === window.Corvane.filesystem];
  </script><script type="module">
    import('/js/corvane.mjs').then(async (module) => {
      await module.ready;
      window.dynamicImport = [module.default === window.Corvane, typeof module.default.debug.log];
    }, (error) => (window.dynamicImport = String(error)));
  </script>`,
  'both.html': `<!DOCTYPE html><script src="/js/corvane.js"></script><script type="module">
    const module = await import('/js/corvane.mjs');
    window.sameClient = module.default === window.Corvane;
    window.bothResult = await module.debug.log({ message: 'from both' });
  </script>`,
});
writeFiles(mountDir, { 'x.txt': 'mounted text' });

const runtime = await startRuntime(runtimeBinary, [`--path=${appDir}`]);
const relay = await startRelay(runtime.port);
const base = `http://127.0.0.1:${relay.port}`;
const browser = await launchBrowser(repoRoot);

// A page of the application with its errors recorded; `sockets` counts the WebSockets it made,
// `sent` the messages it sent on them, and `binary` the binary messages sent and received.
// `textOnly`: the page's connections do not ask for binary messages, as against a runtime that
// does not know them.
async function openPage(file = '/index.html', textOnly = false) {
  const page = await browser.newPage();
  await page.addInitScript((plain) => {
    window.pageErrors = [];
    window.addEventListener('error', (event) => window.pageErrors.push(String(event.message)));
    window.sockets = 0;
    window.sent = 0;
    window.binary = { sent: 0, received: 0 };
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(url, ...rest) {
        super(plain ? String(url).replace(/[?&]binary=1/, '') : url, ...rest);
        ++window.sockets;
        this.addEventListener('message', (event) => {
          if (typeof event.data !== 'string') ++window.binary.received;
        });
      }
      send(data) {
        ++window.sent;
        if (typeof data !== 'string') ++window.binary.sent;
        return super.send(data);
      }
    };
  }, textOnly);
  await page.goto(base + file);
  return page;
}

// Runs `body` in the page once the client is connected; a rejection comes back as
// {code, message, method, isCorvaneError}.
function inPage(page, body, arg) {
  return page.evaluate(async ([source, value]) => {
    await Corvane.ready;
    try {
      return { value: await (0, eval)(`(${source})`)(value) };
    } catch (error) {
      return { error: { code: error.code, message: error.message, method: error.method,
                        isCorvaneError: error instanceof Corvane.CorvaneError } };
    }
  }, [body.toString(), arg]);
}

let main;
const ok = await runCases([
  ['calls made before the socket opened are sent once it opens, in order', async () => {
    const page = await openPage('/early.html?marker-1');
    assert.equal(await page.evaluate(() => window.stateAtCall), 'connecting');
    const [log, mounts, raw] = await page.evaluate(() => Promise.all(window.early));
    assert.deepEqual(log, { success: true, message: 'Wrote to the log file: corvane.log' });
    assert.deepEqual(mounts, {});
    assert.deepEqual(raw, { success: true, returnValue: {} });
    await waitFor(() => runtime.output.includes('early call ?marker-1'), 'the early line in the log');
    await page.close();
  }],

  ['results come back as values, errors reject with the runtime\'s code and message', async () => {
    main = await openPage();
    const mounted = await inPage(main, (dir) => Corvane.server.mount({ path: '/data', target: dir }), mountDir);
    assert.deepEqual(mounted.value, { success: true, message: `/data mounts to ${mountDir}` });
    assert.deepEqual((await inPage(main, () => Corvane.server.getMounts())).value, { '/data': mountDir });
    assert.equal((await inPage(main, () => fetch('/data/x.txt').then((r) => r.text()))).value, 'mounted text');
    assert.deepEqual((await inPage(main, () => Corvane.server.unmount({ path: '/data/' }))).value,
                     { success: true, message: '/data unmounted' });
    assert.deepEqual((await inPage(main, () => Corvane.server.unmount({ path: '/data' }))).error, {
      code: 'CE_SR_NOMTPTH', message: 'Cannot unmount /data, the path that was not mounted',
      method: 'server.unmount', isCorvaneError: true,
    });
    assert.equal((await inPage(main, () => Corvane.server.mount({ path: '/d', target: '/no/such/dir' }))).error.code,
                 'CE_FS_NOPATHE');
    assert.deepEqual((await inPage(main, () => Corvane.call('filesystem.doesNotExist'))).error, {
      code: 'CE_RT_NATNTIM', message: 'filesystem.doesNotExist is not implemented in the Corvanejs server',
      method: 'filesystem.doesNotExist', isCorvaneError: true,
    });
    // Outside window mode the window's methods do nothing and say so.
    assert.deepEqual((await inPage(main, () => Corvane.window.setTitle({ title: 'x' }))).value,
                     { success: true, message: 'Discarded. window.setTitle works within the window mode only' });
    assert.equal((await inPage(main, () => Corvane.window.getTitle())).value, undefined);
    assert.deepEqual((await inPage(main, () => {
      const bytes = new Uint8Array([0, 1, 2, 250, 251, 252, 253]);
      const text = Corvane.base64.encode(bytes);
      return [text, Array.from(Corvane.base64.decode(text))];
    })).value, ['AAEC+vv8/Q==', [0, 1, 2, 250, 251, 252, 253]]);
  }],

  ['large answers arrive whole, with and without escapes in their text', async () => {
    // Above a megabyte the library cuts a plain string out of the answer instead of parsing it;
    // a string with escapes (quotes, backslashes, line breaks) must still go through the parser.
    const bytes = Buffer.alloc(3 << 20);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 7919 + (i >> 8)) & 255;
    const text = 'a "quoted" \\ back\\slash, a line\nand \u00e9\u4e2d '.repeat(60000);
    writeFiles(appDir, { 'big.bin': bytes, 'big.txt': text, 'plain.txt': 'x'.repeat(2 << 20) });
    const sum = (list) => list.reduce((total, byte, i) => (total + byte * (i % 251 + 1)) % 1000000007, 0);
    const read = await inPage(main, async (dir) => {
      const binary = await Corvane.filesystem.readBinaryFile({ path: dir + '/big.bin' });
      const weighted = binary.reduce((total, byte, i) => (total + byte * (i % 251 + 1)) % 1000000007, 0);
      return [binary.length, weighted,
              await Corvane.filesystem.readFile({ path: dir + '/big.txt' }),
              (await Corvane.filesystem.readFile({ path: dir + '/plain.txt' })).length];
    }, appDir);
    assert.deepEqual(read.value, [bytes.length, sum(bytes), text, 2 << 20]);
  }],

  ['bytes travel raw in binary messages both ways, and as Base64 to a runtime without them', async () => {
    const sizes = [0, 1, (64 << 10) + 1, 3 << 20];
    const pattern = (size) => Uint8Array.from({ length: size }, (_, i) => (i * 31 + (i >> 9)) & 255);
    const roundTrips = ([dir, sizes, name]) => {
      const pattern = (size) => Uint8Array.from({ length: size }, (_, i) => (i * 31 + (i >> 9)) & 255);
      const before = { ...window.binary };
      return (async () => {
        const exact = [];
        for (const size of sizes) {
          const bytes = pattern(size);
          await Corvane.filesystem.writeBinaryFile({ path: `${dir}/${name}${size}`, data: bytes.buffer });
          await Corvane.filesystem.appendBinaryFile({ path: `${dir}/${name}${size}`, data: bytes.subarray(0, 1) });
          const back = await Corvane.filesystem.readBinaryFile({ path: `${dir}/${name}${size}` });
          exact.push(back instanceof Uint8Array && back.buffer.byteLength === back.length &&
                     back.length === size + Math.min(size, 1) &&
                     back.every((byte, i) => byte === (i < size ? bytes[i] : bytes[0])));
        }
        const missing = await Corvane.filesystem.readBinaryFile({ path: `${dir}/missing` })
          .catch((error) => [error.code, error.message]);
        const whole = await Corvane.call('filesystem.readBinaryFile', { path: `${dir}/${name}1` });
        return { exact, missing, whole, sent: window.binary.sent - before.sent,
                 received: window.binary.received - before.received };
      })();
    };
    const expected = (sent, received) => ({
      exact: sizes.map(() => true),
      missing: ["CE_FS_FILRDER", `Unable to open file: ${appDir}/missing`],
      whole: { success: true, returnValue: Buffer.from([0, 0]).toString('base64') },
      sent, received,
    });
    // Every call that carries or asks for bytes goes as a binary message (writes, appends, reads
    // and the failing read: 13), and every answer to one comes as one, the error and the whole
    // answer that carries bytes too (14), four of the five that carry bytes with their bytes in a
    // message of their own after it (4 more), which the page has as they came, not copied; the
    // bytes of the 3 MiB read are fetched over HTTP instead.
    const raw = await inPage(main, roundTrips, [appDir, sizes, 'raw']);
    assert.deepEqual(raw.value, expected(13, 18));
    const plainPage = await openPage('/index.html', true);
    const plain = await inPage(plainPage, roundTrips, [appDir, sizes, 'plain']);
    assert.deepEqual(plain.value, expected(0, 0));
    await plainPage.close();
    for (const size of sizes) {
      const written = fs.readFileSync(path.join(appDir, `raw${size}`));
      assert.ok(written.equals(Buffer.concat([pattern(size), pattern(size).subarray(0, 1)])), `raw${size}`);
      assert.ok(written.equals(fs.readFileSync(path.join(appDir, `plain${size}`))), `plain${size}`);
    }
  }],

  ['arguments of the wrong type are refused before anything is sent', async () => {
    const before = await main.evaluate(() => window.sent);
    const refused = await inPage(main, () => Promise.allSettled([
      Corvane.debug.log({ message: 42 }),
      Corvane.server.mount({ path: '/x' }),
      Corvane.debug.log('text'),
    ]).then((all) => all.map((r) => `${r.reason.code}: ${r.reason.message}`)));
    assert.deepEqual(refused.value, [
      'CE_CL_INVARGS: debug.log: the member "message" must be a string, got a number',
      'CE_CL_INVARGS: server.mount: the member "target" is required',
      'CE_CL_INVARGS: debug.log: takes one object argument ({message, type}), got a string',
    ]);
    assert.equal(await main.evaluate(() => window.sent), before);
  }],

  ['events: subscribe, unsubscribe, a throwing handler, connections of other pages', async () => {
    const seen = await inPage(main, async () => {
      const got = [];
      const record = (data, name) => got.push([name, data]);
      Corvane.events.on('t-event', () => {
        throw new Error('thrown by a handler');
      });
      const stop = Corvane.events.on('t-event', record);
      // The runtime sends an event a method raises before that method's answer.
      await Corvane.events.broadcast({ event: 't-event', data: { n: 1 } });
      stop();
      await Corvane.events.broadcast({ event: 't-event', data: { n: 2 } });
      await Corvane.events.broadcast({ event: 'nobody-listens' });
      return got;
    });
    assert.deepEqual(seen.value, [['t-event', { n: 1 }]]);
    assert.deepEqual(await main.evaluate(() => window.pageErrors), ['Uncaught Error: thrown by a handler',
                                                                    'Uncaught Error: thrown by a handler']);
    const connected = main.evaluate(() => Corvane.events.once('appClientConnect'));
    const other = await openPage();
    assert.equal(await connected, 2);
    const disconnected = main.evaluate(() => Corvane.events.once('appClientDisconnect'));
    await other.close();
    assert.equal(await disconnected, 1);
  }],

  ['messages the library cannot use are ignored and never throw', async () => {
    await main.evaluate(() => (window.pageErrors = []));
    relay.inject('not json', '[1,2]', 'null', '{"event":5}', '{"id":"999999","data":{"success":true}}',
                 '{"id":7}', '{"event":"t-unknown","data":1}', '{"event":"t-event"}');
    const after = await inPage(main, () => Corvane.debug.log({ message: 'still working' }));
    assert.equal(after.value.success, true);
    assert.deepEqual(await main.evaluate(() => window.pageErrors), ['Uncaught Error: thrown by a handler']);
  }],

  ['a reply that never comes rejects after the caller\'s time-out', async () => {
    runtime.child.kill('SIGSTOP');
    try {
      const result = await inPage(main, () => {
        const started = performance.now();
        return Corvane.debug.log({ message: 'while stopped' }, { timeout: 300 })
          .catch((error) => [error.code, error.message, performance.now() - started >= 290]);
      });
      assert.deepEqual(result.value, ['CE_CL_TIMEOUT', 'debug.log: no answer within 300 ms', true]);
    } finally {
      runtime.child.kill('SIGCONT');
    }
    // The late answer of the abandoned call changes nothing; the next call gets its own.
    assert.deepEqual((await inPage(main, () => Corvane.server.getMounts())).value, {});
  }],

  ['a dropped connection rejects the calls in flight, then the client reconnects', async () => {
    await inPage(main, () => {
      Corvane.configure({ minReconnectDelay: 20, maxReconnectDelay: 200 });
      window.states = [];
      Corvane.onStateChange((state) => window.states.push(state));
    });
    relay.hold();
    await main.evaluate(() => {
      window.inFlight = Corvane.debug.log({ message: 'lost call' }).then(() => 'resolved', (e) => e.code);
    });
    await waitFor(() => relay.heldBytes() > 0, 'the call to reach the relay');
    relay.cut();
    assert.equal(await main.evaluate(() => window.inFlight), 'CE_CL_CONLOST');
    // A call made while the client reconnects waits for the new connection.
    const queued = await main.evaluate(() => Corvane.debug.log({ message: 'after the drop' }).then((r) => r.success));
    assert.equal(queued, true);
    assert.deepEqual(await main.evaluate(() => window.states.slice(0, 2)), ['connecting', 'open']);
    assert.equal(await main.evaluate(() => Corvane.state), 'open');
    assert.ok(!runtime.output.includes('lost call'), 'the lost call never reached the runtime');
  }],

  ['close() rejects what is pending and stops reconnecting; connect() opens again', async () => {
    const result = await inPage(main, async () => {
      const pending = Corvane.debug.log({ message: 'closed under it' }).catch((e) => e.code);
      Corvane.close();
      const after = await Corvane.debug.log({ message: 'after close' }).catch((e) => e.code);
      const state = Corvane.state;
      await Corvane.connect();
      const again = await Corvane.debug.log({ message: 'connected again' });
      return [await pending, after, state, again.success];
    });
    assert.deepEqual(result.value, ['CE_CL_CONLOST', 'CE_CL_CONLOST', 'closed', true]);
  }],

  ['the ES module works alone and shares the client with the classic script', async () => {
    const module = await openPage('/module.html');
    await module.waitForFunction(() => window.moduleResult !== undefined);
    assert.deepEqual(await module.evaluate(() => [window.moduleResult.success, window.sameClient, window.sockets]),
                     [true, true, 1]);
    // The globals stay in the library's module; the client tells the mode.
    assert.deepEqual(await module.evaluate(() => window.moduleMode), ['cloud', 'undefined']);
    const both = await openPage('/both.html');
    await both.waitForFunction(() => window.bothResult !== undefined);
    assert.deepEqual(await both.evaluate(() => [window.bothResult.success, window.sameClient, window.sockets]),
                     [true, true, 1]);
    assert.deepEqual(await both.evaluate(() => window.pageErrors), []);
    await module.close();
    await both.close();
    // Without corvane.js beside it, the module still loads; `ready` and calls say why they fail.
    const alone = await openPage('/nolib.html');
    await alone.waitForFunction(() => window.noLibrary !== undefined);
    const [ready, call] = await alone.evaluate(() => window.noLibrary);
    assert.equal(ready[0], 'CE_CL_NOLIB');
    assert.match(ready[1], /^the client library http:\/\/127\.0\.0\.1:\d+\/nolib\/corvane\.js .*; corvane\.js belongs beside corvane\.mjs$/);
    assert.deepEqual(call, ready);
    await alone.close();
    // Imported statically and dynamically at once: one client.
    const order = await openPage('/order.html');
    await order.waitForFunction(() => window.staticImport !== undefined && window.dynamicImport !== undefined);
    assert.deepEqual(await order.evaluate(() => [window.staticImport, window.dynamicImport, window.sockets]),
                     [[true, true], [true, 'function'], 1]);
    await order.close();
  }],

  ['a link that started the application reaches the first appOpen handler, however late', async () => {
    const launchDir = tempDir('corvane-client-launch-');
    writeFiles(launchDir, {
      'corvane.config.json': JSON.stringify({
        applicationId: 't.launch', enableServer: true, enableNativeAPI: true, url: '/',
        protocols: ['notes'], logging: { writeToLogFile: false },
      }),
      'js/corvane.js': library('corvane.js'),
      'js/corvane.mjs': library('corvane.mjs'),
      // The library connects in the head; the page listens once a call has been answered, long
      // after the launch's appOpen came.
      'index.html': `<!DOCTYPE html><script src="/js/corvane.js"></script><script type="module">
        import { app, debug, events } from '/js/corvane.mjs';
        await debug.log({ message: 'late' });
        window.launch = await app.getLaunch();
        events.on('appOpen', (data) => (window.opened = [...(window.opened ?? []), data]));
      </script>`,
    });
    const launched = await startRuntime(runtimeBinary, [`--path=${launchDir}`, 'notes://todo', '--port=0']);
    try {
      const page = await browser.newPage();
      await page.goto(launched.url);
      await page.waitForFunction(() => window.opened !== undefined);
      const [opened, launch] = await page.evaluate(() => [window.opened, window.launch]);
      const expected = { args: ['notes://todo'], cwd: process.cwd(), urls: ['notes://todo'], files: [] };
      assert.deepEqual(opened, [expected]);
      assert.deepEqual(launch, expected);
      await page.close();
    } finally {
      await launched.stop();
      fs.rmSync(launchDir, { recursive: true, force: true });
    }
  }],
]);

await browser.close();
relay.close();
const end = await runtime.stop();
if (end.code !== 130) {
  console.log(`the runtime ended with ${JSON.stringify(end)}:\n${runtime.output}`);
}
fs.rmSync(appDir, { recursive: true, force: true });
fs.rmSync(mountDir, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok && end.code === 130 ? 0 : 1;
