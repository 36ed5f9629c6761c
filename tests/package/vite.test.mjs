// The Vite template as an application developer uses it, from the npm package installed into an
// empty folder outside the repository (outside.mjs): `corvane-cli create --template vite`, then
// the application's own `npm install` (Vite and TypeScript from the npm cache, which the
// repository's own dependencies fill) and `npm run build` (the type check, Vite's build into
// www/, then the executable), and the executable serves the built page, which works in
// headless Chromium.
//
//   node vite.test.mjs <folder with the packed tarball> <repository root> <build folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, runCases, tempDir } from '../browser/harness.mjs';
import { checkTemplatePage, outside } from './outside.mjs';

const [packageDir, repoRoot, buildDir] = process.argv.slice(2).map((p) => path.resolve(p));
const deadline = setTimeout(() => {
  console.error('Vite template test timed out');
  process.exit(1);
}, 110_000);

const work = fs.realpathSync(tempDir('corvane-vite-'));
const packed = fs.readdirSync(packageDir).find((name) => name.endsWith('.tgz'));
fs.copyFileSync(path.join(packageDir, packed), path.join(work, packed));
const app = path.join(work, 'my-vite');
const { run, serve } = outside({ hide: [repoRoot, buildDir] });
const browser = await launchBrowser(repoRoot);

function runOk(script, cwd) {
  const result = run(script, cwd);
  assert.equal(result.status, 0, `${script}:\n${result.out}${result.err}`);
  return result.out;
}

const ok = await runCases([
  ['create makes a Vite project that installs with the package it was made with', async () => {
    runOk(`npm install --save-dev ./${packed}`, work);
    const printed = runOk('npx corvane-cli create my-vite --template vite', work);
    assert.match(printed, /^Run it: +cd my-vite && npm install && npm run dev$/m);
    const manifest = JSON.parse(fs.readFileSync(path.join(app, 'package.json'), 'utf8'));
    assert.equal(manifest.name, 'my-vite');
    assert.equal(manifest.devDependencies.corvane, `file:../${packed}`);
    assert.ok(fs.existsSync(path.join(app, '.gitignore')));
    runOk('npm install', app);
  }],

  ['npm run build type-checks, builds the page and the executable, which serves it', async () => {
    const printed = runOk('npm run build', app);
    const executable = path.join(app, 'dist', 'my-vite');
    assert.match(printed, new RegExp(`Wrote the executable ${executable} `));
    // Only the built page went in: the configuration, index.html, the library, the assets.
    assert.ok(fs.existsSync(path.join(app, 'www/js/corvane.js')));
    const served = await serve(`'${executable}' --mode=cloud`, work);
    const source = await (await fetch(new URL('/src/main.ts', served.url))).status;
    assert.equal(source, 404, 'the sources stay out of the executable');
    await checkTemplatePage(browser, served);
    assert.match(served.output, /Hello from my-vite/);
  }],
]);

await browser.close();
fs.rmSync(work, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok ? 0 : 1;
