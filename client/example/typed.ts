// A small typed page script: what an application written in TypeScript looks like against the
// client library. `tsc -p client` checks it strictly; each line marked as an expected error
// must stay an error.
import Corvane, { filesystem, os, events, storage, window as appWindow, CorvaneError } from 'corvane';
import type { DirectoryEntry, EventMap, WatchFileEvent } from 'corvane';

// The application's own events, declared so that events.on knows their names and data.
declare module 'corvane' {
  interface EventMap {
    myOwnEvent: { count: number };
  }
}

export async function main(): Promise<void> {
  await Corvane.ready;

  const home: string = await os.getPath({ name: 'home' });
  const entries: DirectoryEntry[] = await filesystem.readDirectory({ path: home });
  const names = entries.filter((e) => e.type === 'FILE').map((e) => e.entry);

  const bytes: Uint8Array = await filesystem.readBinaryFile({ path: `${home}/photo.png`, size: 1024 });
  await filesystem.writeBinaryFile({ path: `${home}/copy.bin`, data: bytes });
  await filesystem.writeFile({ path: `${home}/names.txt`, data: names.join('\n') }, { timeout: 5000 });

  const title = await appWindow.getTitle();
  if (title !== undefined) await appWindow.setTitle({ title: `${title} (${names.length} files)` });
  await appWindow.setMainMenu([{ text: 'File', menuItems: [{ id: 'quit', text: 'Quit' }, { text: '-' }] }]);

  const { stdOut, exitCode } = await os.execCommand({ command: 'uname -a' });
  console.log(stdOut.trim(), exitCode + 1);

  try {
    await storage.getData({ key: 'settings' });
  } catch (error) {
    if (error instanceof CorvaneError && error.code === 'CE_ST_NOSTKEX') {
      await storage.setData({ key: 'settings', data: JSON.stringify({ theme: 'dark' }) });
    }
  }

  // Event data is typed by the event's name; other names carry unknown data.
  const unsubscribe = events.on('watchFile', (change: WatchFileEvent) => console.log(change.dir, change.filename));
  events.on('spawnedProcess', (data) => console.log(data.action === 'exit' ? data.data : ''));
  events.on('myOwnEvent', (data) => console.log(data.count + 1));
  const count: EventMap['clientConnect'] = await events.once('clientConnect');
  unsubscribe();
  await events.broadcast({ event: 'myOwnEvent', data: { count } });

  // The global of pages that load corvane.js with a script tag is the same client.
  const answer = await globalThis.Corvane.call('custom.getMethods');
  console.log(answer.returnValue, Corvane.state, Corvane.base64.encode(new Uint8Array([1, 2, 3])));

  // @ts-expect-error: the path must be a string
  await filesystem.readFile({ path: 42 });
  // @ts-expect-error: `path` is required
  await filesystem.readFile({});
  // @ts-expect-error: arguments are one object, not positional
  await filesystem.readFile('/etc/hostname');
  // @ts-expect-error: binary data is bytes, not text
  await filesystem.writeBinaryFile({ path: '/tmp/x', data: 'AAEC' });
  // @ts-expect-error: the result of readFile is a string, not bytes
  const wrong: Uint8Array = await filesystem.readFile({ path: '/etc/hostname' });
  // @ts-expect-error: no such method
  await os.getEnviron({ key: 'HOME' });
  // @ts-expect-error: window getters have no value outside window mode
  const size: number = (await appWindow.getSize()).width;
  // @ts-expect-error: a clipboard image carries its pixels as bytes
  const pixels: string = (await Corvane.clipboard.readImage())!.data;
  void wrong;
  void size;
  void pixels;
}
