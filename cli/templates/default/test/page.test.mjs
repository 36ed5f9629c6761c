// The page's code without the runtime: corvane/mock stands in for the client library and
// answers each native method with the handler given here (npm test).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { installMock } from 'corvane/mock';

test('each start counts one visit more, in the storage', async () => {
  const stored = new Map();
  const mock = installMock({
    storage: {
      getData: ({ key }) => (stored.has(key) ? stored.get(key) : Promise.reject(new Error(`${key} is not stored`))),
      setData: ({ key, data }) => {
        stored.set(key, data);
        return { success: true };
      },
    },
  });
  // Imported once the mock is installed: the page's client is then the mock.
  const { countVisit } = await import('../resources/visits.js');
  assert.equal(await countVisit(), 1);
  assert.equal(await countVisit(), 2);
  assert.equal(stored.get('visits'), '2');
  assert.deepEqual(mock.calls.map((call) => call.method),
                   ['storage.getData', 'storage.setData', 'storage.getData', 'storage.setData']);
  mock.uninstall();
});
