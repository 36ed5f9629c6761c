// corvane/mock as a page's tests use it: installed, it is the client the library's module hands
// out; handlers answer, what they throw rejects, a method without one says which it is, the
// calls are recorded, events reach the page's handlers, and uninstall puts back what was there.
//
//   node --test tests/client/mock.test.mjs
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { createMock, installMock, CorvaneError } = await import(path.join(root, 'client/mock.mjs'));

test('the installed mock is the client the module hands out, and answers with the handlers', async () => {
  const store = new Map([['visits', '4']]);
  const mock = installMock({
    storage: {
      getData: ({ key }) => {
        if (!store.has(key)) throw new CorvaneError('CE_ST_NOSTKEX', `no ${key}`, 'storage.getData');
        return store.get(key);
      },
      setData: async ({ key, data }) => {
        store.set(key, data);
        return { success: true };
      },
    },
  }, { mode: 'cloud' });
  const module = await import(path.join(root, 'client/corvane.mjs'));
  assert.equal(module.default, mock);
  assert.equal(module.storage, mock.storage);
  assert.equal(module.default.mode, 'cloud');
  await module.ready;

  assert.equal(await module.storage.getData({ key: 'visits' }), '4');
  assert.deepEqual(await module.storage.setData({ key: 'visits', data: '5' }), { success: true });
  await assert.rejects(module.storage.getData({ key: 'other' }), (error) => error.code === 'CE_ST_NOSTKEX');
  await assert.rejects(module.os.getEnv({ key: 'HOME' }),
                       (error) => error instanceof CorvaneError && error.code === 'CE_MK_NOHANDLR' &&
                         error.message === 'os.getEnv: the mock has no handler for it');
  assert.deepEqual(mock.calls.map((c) => c.method),
                   ['storage.getData', 'storage.setData', 'storage.getData', 'os.getEnv']);
  assert.deepEqual(mock.calls[1].args, { key: 'visits', data: '5' });

  const heard = [];
  const stop = module.events.on('appOpen', (data) => heard.push(data.urls));
  mock.emit('appOpen', { args: [], cwd: '/', urls: ['notes://1'], files: [] });
  const next = module.events.once('saved');
  mock.emit('saved', { file: 'a' });
  assert.deepEqual(await next, { file: 'a' });
  stop();
  mock.emit('appOpen', { args: [], cwd: '/', urls: ['notes://2'], files: [] });
  assert.deepEqual(heard, [['notes://1']]);

  mock.uninstall();
  assert.equal('Corvane' in globalThis, false);
});

test('handlers name real namespaces only', () => {
  assert.throws(() => createMock({ store: {} }), /there is no namespace "store"/);
  const mock = createMock();
  assert.deepEqual(mock.base64.decode(mock.base64.encode(new Uint8Array([0, 255, 7]))), new Uint8Array([0, 255, 7]));
});
