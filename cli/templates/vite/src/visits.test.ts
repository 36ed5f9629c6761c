// The page's code without the runtime: corvane/mock stands in for the client library and
// answers each native method with the handler given here, typed as the method is (npm test).
import { expect, test } from 'vitest';
import { installMock } from 'corvane/mock';

test('each start counts one visit more, in the storage', async () => {
  const stored = new Map<string, string>();
  const mock = installMock({
    storage: {
      getData: ({ key }) => stored.get(key) ?? Promise.reject(new Error(`${key} is not stored`)),
      setData: ({ key, data }) => {
        stored.set(key, data ?? '');
        return { success: true };
      },
    },
  });
  // Imported once the mock is installed: the page's client is then the mock.
  const { countVisit } = await import('./visits');
  expect(await countVisit()).toBe(1);
  expect(await countVisit()).toBe(2);
  expect(stored.get('visits')).toBe('2');
  expect(mock.calls.map((call) => call.method)).toEqual(
    ['storage.getData', 'storage.setData', 'storage.getData', 'storage.setData']);
  mock.uninstall();
});
