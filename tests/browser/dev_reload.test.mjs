// The development loop in a browser: with --watch, an edit to a file of the application
// reloads the page through the client library, and the reloaded page's calls work.
//
//   node dev_reload.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, runCases, startRuntime, tempDir, waitFor, writeFiles } from './harness.mjs';

const [runtimeBinary, repoRoot] = process.argv.slice(2);

const appDir = tempDir('corvane-dev-');
writeFiles(appDir, {
  'corvane.config.json': JSON.stringify({
    applicationId: 't.devreload', enableServer: true, enableNativeAPI: true, url: '/',
    tokenSecurity: 'none',
  }),
  'js/corvane.js': fs.readFileSync(path.join(repoRoot, 'client/corvane.js')),
  'mark.js': "var MARK = 'first';",
  'errors.html': `<!DOCTYPE html><script src="/js/corvane.js"></script>
    <script>Corvane.ready.then(() => {
      console.error('from console.error', { n: 1 });
      Promise.reject(new Error('from a rejection'));
      setTimeout(() => { throw new Error('from an uncaught error'); });
    });</script>`,
  'index.html': `<!DOCTYPE html><script src="/js/corvane.js"></script><script src="/mark.js"></script>
    <script>Corvane.app.getConfig().then((config) => { document.title = MARK + ' ' + config.applicationId; });</script>`,
});

const runtime = await startRuntime(runtimeBinary, [`--path=${appDir}`, '--watch']);
let browser = null;
let ok = false;
// Whatever fails below (the browser's start, a case, the runtime's end, the time limit), the
// runtime, the browser and the folder go with it.
const cleanUp = async () => {
  await browser?.close().catch(() => {});
  const end = await runtime.stop('SIGINT');
  fs.rmSync(appDir, { recursive: true, force: true });
  return end;
};
const timeLimit = setTimeout(async () => {
  console.error(`dev reload test timed out; runtime output:\n${runtime.output}`);
  runtime.child.kill('SIGKILL');
  await browser?.close().catch(() => {});
  fs.rmSync(appDir, { recursive: true, force: true });
  process.exit(1);
}, 90_000);
try {
  browser = await launchBrowser(repoRoot);
  const page = await browser.newPage();

  ok = await runCases([
    ['an edit reloads the page, whose native calls work', async () => {
      await page.goto(runtime.url);
      await waitFor(async () => (await page.title().catch(() => '')) === 'first t.devreload', 'the first load');
      writeFiles(appDir, { 'mark.js': "var MARK = 'second';" });
      await waitFor(async () => (await page.title().catch(() => '')) === 'second t.devreload', 'the reloaded page')
        .catch((error) => { throw new Error(`${error.message}\n${runtime.output}`); });
      assert.match(runtime.output, /Reloading the pages: mark\.js changed/);
    }],
    ['the page\'s errors reach the terminal', async () => {
      await page.goto(runtime.url + 'errors.html');
      for (const line of [/Page: from console\.error \{"n":1\}/, /Page: unhandled rejection: Error: from a rejection/,
        /Page: .*from an uncaught error/]) {
        await waitFor(async () => line.test(runtime.output), `the line ${line}`);
      }
    }],
  ]);
} finally {
  const end = await cleanUp();
  clearTimeout(timeLimit);
  if (end.code !== 130) {
    console.log(`the runtime ended with ${JSON.stringify(end)} on SIGINT, not 130:\n${runtime.output}`);
    ok = false;
  }
}
process.exitCode = ok ? 0 : 1;
