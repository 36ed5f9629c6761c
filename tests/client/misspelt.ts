// Calls a page might misspell, each refused by `tsc --strict`; the right call beside each is
// taken. tsc fails on an expected error that does not come, so each line must stay an error.
//
//   npx tsc -p tests/client
import Corvane, { app, events, filesystem, os } from 'corvane';
import type { EventMap, ExitStatus, OpenedFileAction } from 'corvane';

export async function calls(): Promise<void> {
  // The standard folders are an enumeration.
  await os.getPath({ name: 'documents' });
  // @ts-expect-error: no such folder
  await os.getPath({ name: 'documnets' });

  // The runtime's events by name, with their data.
  events.on('appOpen', (data) => console.log(data.files.length));
  // @ts-expect-error: no such event
  events.on('appOpn', () => {});
  // @ts-expect-error: no such event
  await events.once('windowFocused');
  events.off('windowFocus', () => {});
  // @ts-expect-error: the data of watchFile has no member `file`
  events.on('watchFile', (change) => console.log(change.file));

  // A result's members.
  const cpu = await Corvane.computer.getCPUInfo();
  console.log(cpu.logicalThreads);
  // @ts-expect-error: CPUInfo has no member `threads`
  console.log(cpu.threads);
  const stats = await filesystem.getStats({ path: '/tmp' });
  // @ts-expect-error: FileStats has no member `modified`
  console.log(stats.modified);

  // An exit status is one byte.
  const status: ExitStatus = 255;
  await app.exit({ code: status });
  // @ts-expect-error: 256 is no exit status
  await app.exit({ code: 256 });
  // @ts-expect-error: an exit status is an integer
  await app.exit({ code: 1.5 });

  // The actions of an opened file.
  const action: OpenedFileAction = 'readAll';
  await filesystem.updateOpenedFile({ id: 1, event: action });
  // @ts-expect-error: no such action
  await filesystem.updateOpenedFile({ id: 1, event: 'readall' });

  // Other enumerations.
  await Corvane.debug.log({ message: 'x', type: 'WARNING' });
  // @ts-expect-error: no such level
  await Corvane.debug.log({ message: 'x', type: 'WARN' });
  // @ts-expect-error: no such request method
  await Corvane.net.request({ url: 'https://example.com', method: 'FETCH' });

  // The globals.
  const args: string[] = CV_ARGS;
  const port: number | null = CV_PORT;
  // @ts-expect-error: CV_ARGS is an array of strings
  const first: number = CV_ARGS[0];
  // @ts-expect-error: no such global
  console.log(CV_ARG);
  const connected: EventMap['clientConnect'] = 1;
  void args;
  void port;
  void first;
  void connected;
}
