// The Vite template as an application developer uses it, from the npm package installed into an
// empty folder outside the repository (outside.mjs): `corvane-cli create --template vite`, then
// the application's own `npm install` (Vite, TypeScript, Vitest and selenium-webdriver from the
// npm cache, which the repository's own dependencies fill), `npm test` (Vitest with
// corvane/mock, then the built page in the window driven by WebDriver, under Xvfb) and `npm run
// build` (the type check, Vite's build into www/ without empty chunks, then the executable), and
// the executable serves the built page, which works in headless Chromium. Two Vite projects'
// dev servers run at once.
//
//   node vite.test.mjs <folder with the packed tarball> <repository root> <build folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { launchBrowser, runCases, tempDir, waitFor } from '../browser/harness.mjs';
import { checkTemplatePage, outside } from './outside.mjs';

const [packageDir, repoRoot, buildDir] = process.argv.slice(2).map((p) => path.resolve(p));
const deadline = setTimeout(() => {
  console.error('Vite template test timed out');
  process.exit(1);
}, 170_000);

const work = fs.realpathSync(tempDir('corvane-vite-'));
const packed = fs.readdirSync(packageDir).find((name) => name.endsWith('.tgz'));
fs.copyFileSync(path.join(packageDir, packed), path.join(work, packed));
const app = path.join(work, 'my-vite');
const { run, serve, env } = outside({ hide: [repoRoot, buildDir] });

// Vite's dev server of a project, without the window (no display here): its address.
async function serveVite(dir) {
  const child = spawn('npx', ['--no', 'vite'], { cwd: dir, env: { ...env, CORVANE_DEV_PARENT: '' }, detached: true,
                                               stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const url = await waitFor(() => output.replace(/\x1b\[[0-9;]*m/g, '').match(/Local: +(http:\/\/\S+)/)?.[1],
                            `Vite's address in ${dir}`, 30_000).catch((error) => {
    process.kill(-child.pid, 'SIGKILL');
    throw new Error(`${error.message}:\n${output}`);
  });
  return { url, exited, interrupt: () => process.kill(-child.pid, 'SIGINT') };
}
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

  ['its npm test passes: the page without the runtime (Vitest), and the built page in the window', async () => {
    const out = runOk('xvfb-run -a npm test', app).replace(/\x1b\[[0-9;]*m/g, '');
    assert.match(out, /Tests +1 passed \(1\)/, out);
    assert.match(out, /^# pass 1$/m, out);
    assert.match(out, /^# skipped 0$/m, out);
  }],

  ['npm run build -- --executable --deb type-checks, builds the page, the executable and the package', async () => {
    const printed = runOk('npm run build -- --executable --deb', app);
    const executable = path.join(app, 'dist', 'my-vite');
    assert.match(printed, new RegExp(`Wrote the executable ${executable} `));
    // The package takes its icon from public/, which is there before any build.
    const deb = printed.match(/Wrote the Debian package (\S+\.deb)/)?.[1];
    assert.ok(deb, printed);
    const files = runOk(`dpkg-deb -c '${deb}'`, app);
    assert.match(files, /usr\/share\/icons\/hicolor\/scalable\/apps\/app\.my_vite\.[a-z]{8}\.svg/, files);
    // Only the built page went in: the configuration, index.html, the library, the assets, the
    // icon from public/. No chunk of the library, and no empty one.
    assert.ok(fs.existsSync(path.join(app, 'www/js/corvane.js')));
    assert.ok(fs.existsSync(path.join(app, 'www/icon.svg')));
    const chunks = fs.readdirSync(path.join(app, 'www/assets')).filter((name) => name.endsWith('.js'));
    assert.deepEqual(chunks.map((name) => name.replace(/-[\w-]+\.js$/, '')), ['index'], chunks.join());
    const served = await serve(`'${executable}' --mode=cloud`, work);
    const source = await (await fetch(new URL('/src/main.ts', served.url))).status;
    assert.equal(source, 404, 'the sources stay out of the executable');
    // The first visit: the template's end-to-end test kept its data in a folder of its own.
    await checkTemplatePage(browser, served);
    assert.match(served.output, /Hello from my-vite/);
  }],

  ['two Vite projects run side by side, each on a port of its own', async () => {
    // A copy of the project, installed packages and all, is a second project.
    const other = path.join(work, 'other-vite');
    fs.cpSync(app, other, { recursive: true, verbatimSymlinks: true });
    const first = await serveVite(app);
    const second = await serveVite(other);
    try {
      assert.notEqual(first.url, second.url);
    } finally {
      for (const served of [first, second]) served.interrupt();
      await Promise.all([first.exited, second.exited]);
    }
  }],
]);

await browser.close();
fs.rmSync(work, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok ? 0 : 1;
