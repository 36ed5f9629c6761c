// corvane-cli from `cmake --install`, with this repository out of reach: the prefix is moved
// after installing, and every command runs with the repository hidden (outside.mjs), with a PATH
// of the prefix's bin and the system's folders, from a folder outside the repository.
// The installed command creates an application, runs it with the command `create` printed, and
// builds it into an executable that serves the same page; it reports the same version as the
// runtime, and names the Debian package of a library the runtime needs that the system lacks.
//
//   node install.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { runCases, tempDir } from '../browser/harness.mjs';
import { outside } from './outside.mjs';

const [runtimeBinary, repoRoot] = process.argv.slice(2).map((p) => path.resolve(p));
const buildDir = path.dirname(runtimeBinary);
const deadline = setTimeout(() => {
  console.error('install test timed out');
  process.exit(1);
}, 110_000);

const work = fs.realpathSync(tempDir('corvane-install-'));
const prefix = path.join(work, 'moved-prefix');
execFileSync('cmake', ['--install', buildDir, '--prefix', path.join(work, 'prefix')], { stdio: 'pipe' });
fs.renameSync(path.join(work, 'prefix'), prefix);

const { canHide, run, serve } = outside({ hide: [repoRoot, buildDir], path: [`${prefix}/bin`] });

async function checkServed(served) {
  try {
    const page = await (await fetch(served.url)).text();
    assert.match(page, /<h1>my-app<\/h1>/);
    const library = await (await fetch(new URL('/js/corvane.js', served.url))).text();
    assert.match(library, /var CV_TOKEN='[^']+'/, 'the library comes with the globals and a token');
  } finally {
    served.interrupt();
  }
  // Interrupted: 130, or the signal itself where npm stands in between.
  await served.ended();
}

const app = path.join(work, 'my-app');
let printed = '';

const ok = await runCases([
  ['the installed command and the runtime report the version of package.json', async () => {
    const { version } = JSON.parse(fs.readFileSync(path.join(repoRoot, 'package.json'), 'utf8'));
    const result = run('corvane-cli --version', work);
    assert.equal(result.status, 0, result.err);
    assert.match(result.out, new RegExp(`^corvane-cli ${version}\\n`));
    assert.match(result.out, new RegExp(`runtime ${prefix}/bin/corvane: corvane ${version} \\(`));
  }],

  ['create makes the application and prints a run command that works as printed', async () => {
    const result = run('corvane-cli create my-app', work);
    assert.equal(result.status, 0, result.err);
    printed = result.out;
    // A project, whose package.json names the installed package.
    assert.match(printed, /^Run it: +cd my-app && npm install && npm run dev$/m);
    assert.equal(JSON.parse(fs.readFileSync(path.join(app, 'package.json'), 'utf8')).devDependencies.corvane,
                 `file:${prefix}/share/corvane`);
    assert.ok(fs.existsSync(path.join(app, 'resources/js/corvane.js')));
    // Without a display, dev serves the application in cloud mode.
    await checkServed(await serve(printed.match(/^Run it: +(.*)$/m)[1], work));
  }],

  ['build makes one executable that serves the same page', async () => {
    const result = run('corvane-cli build', app);
    assert.equal(result.status, 0, result.err);
    const executable = path.join(app, 'dist', 'my-app');
    assert.match(result.out, new RegExp(`Wrote the executable ${executable} `));
    await checkServed(await serve(`'${executable}' --mode=cloud`, work));
  }],

  ['a runtime whose libraries are missing is refused with the packages that bring them', async () => {
    if (!canHide) return;
    // The system's libraries as seen through a folder of links to them, without the web view's.
    const libraries = '/usr/lib/x86_64-linux-gnu';
    const soname = 'libwebkit2gtk-4.1.so.0';
    if (!fs.existsSync(path.join(libraries, soname))) return;
    fs.mkdirSync(path.join(work, 'system'));
    fs.mkdirSync(path.join(work, 'links'));
    // With a display dev opens a window, which needs the web view (without one it serves the
    // application in cloud mode, which does not).
    const result = run('DISPLAY=:99 corvane-cli dev my-app', work, [
      `mount --bind ${libraries} '${work}/system'`,
      `ln -s '${work}'/system/* '${work}/links/'`,
      `rm '${work}/links/${soname}'`,
      `mount --bind '${work}/links' ${libraries}`,
    ]);
    assert.equal(result.status, 1, result.out + result.err);
    assert.match(result.err, new RegExp(`this system does not have: ${soname.replace(/\./g, '\\.')}\n`));
    assert.match(result.err, /^ {2}sudo apt-get install --no-install-recommends libwebkit2gtk-4\.1-0$/m);
  }],
]);

fs.rmSync(work, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok ? 0 : 1;
