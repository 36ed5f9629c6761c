// A page's code under test with corvane/mock: the handlers are typed by the client's own
// declarations (checked with `npx tsc -p client`).
import { installMock } from 'corvane/mock';
import Corvane, { storage } from 'corvane';

const store = new Map<string, string>();
const mock = installMock({
  storage: {
    getData: ({ key }) => store.get(key) ?? Promise.reject(new Corvane.CorvaneError('CE_ST_NOSTKEX', key, 'storage.getData')),
    setData: ({ key, data }) => {
      store.set(key, data ?? '');
      return { success: true };
    },
  },
  os: { getPath: ({ name }) => `/home/test/${name}` },
  // @ts-expect-error: getArch answers a string
  computer: { getArch: () => 64 },
});

export async function visits(): Promise<number> {
  const count = Number(await storage.getData({ key: 'visits' }).catch(() => '0')) + 1;
  await storage.setData({ key: 'visits', data: String(count) });
  mock.emit('appOpen', { args: [], cwd: '/', urls: ['notes://1'], files: [] });
  return count;
}

// @ts-expect-error: there is no such namespace
installMock({ nosuch: {} });
mock.uninstall();
