// The npm package as an application developer gets it: the tarball installed into an empty
// folder outside the repository, then nothing of the repository used (outside.mjs). The package's
// types check an application's imports strictly; `create` makes an application that is a project
// of its own, with an id that a package takes, whose printed run command serves it and whose
// page works in headless Chromium; its `npm test` passes (the page's unit test with
// corvane/mock, and the application in its window driven by WebDriver, under Xvfb); `npm run
// build -- --deb` makes one executable that serves the same working page, on the same storage,
// and a Debian package of the application just made, with a warning for each placeholder.
// The package carries the application developers' guides and the reference, whose links hold
// where they lie, and not the contributors' pages.
//
//   node app.test.mjs <folder with the packed tarball> <repository root> <build folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, runCases, tempDir } from '../browser/harness.mjs';
import { markdownAnchors, markdownLinks } from '../../docs/.vitepress/links.mjs';
import { checkTemplatePage, outside } from './outside.mjs';

const [packageDir, repoRoot, buildDir] = process.argv.slice(2).map((p) => path.resolve(p));
const deadline = setTimeout(() => {
  console.error('npm package test timed out');
  process.exit(1);
}, 170_000);

const work = fs.realpathSync(tempDir('corvane-npm-'));
// The tarball as a developer has it: a file in their folder.
const packed = fs.readdirSync(packageDir).find((name) => name.endsWith('.tgz'));
const tarball = path.join(work, packed);
fs.copyFileSync(path.join(packageDir, packed), tarball);
const app = path.join(work, 'my-app');
const { run, serve, data } = outside({ hide: [repoRoot, buildDir] });
const browser = await launchBrowser(repoRoot);

function runOk(script, cwd) {
  const result = run(script, cwd);
  assert.equal(result.status, 0, `${script}:\n${result.out}${result.err}`);
  return result.out;
}

async function checkPage(served) {
  await checkTemplatePage(browser, served);
  assert.match(served.output, /Hello from my-app/);
}

const ok = await runCases([
  ['npm installs the tarball into an empty folder, and an application\'s imports type-check', async () => {
    console.log(`package: ${path.basename(tarball)}, ${(fs.statSync(tarball).size / 2 ** 20).toFixed(2)} MiB`);
    // Without a package.json of its own, npm installs into the nearest folder above that has one
    // (or a node_modules), as the quick start's first line prevents.
    runOk('npm init -y', work);
    runOk(`npm install --save-dev ./${packed}`, work);
    const manifest = JSON.parse(fs.readFileSync(path.join(work, 'package.json'), 'utf8'));
    assert.equal(manifest.devDependencies.corvane, `file:${packed}`);
    // The strict checker of the repository, on a page script that imports the package.
    fs.writeFileSync(path.join(work, 'page.ts'), `import Corvane, { os, filesystem } from 'corvane';
      export async function show(): Promise<string> {
        await Corvane.ready;
        const home: string = await os.getPath({ name: 'home' });
        return (await filesystem.readDirectory({ path: home })).map((entry) => entry.entry).join();
      }
      // @ts-expect-error: the path is a string
      void filesystem.readFile({ path: 1 });\n`);
    execFileSync(process.execPath, [path.join(repoRoot, 'node_modules/typescript/bin/tsc'), '--strict',
      '--noEmit', '--target', 'es2022', '--module', 'esnext', '--moduleResolution', 'bundler',
      '--lib', 'es2022,dom', 'page.ts'], { cwd: work, stdio: 'pipe' });
  }],

  ['the package carries the guides and the reference, whose links hold in it, and not the contributors\' pages', async () => {
    const installed = path.join(work, 'node_modules', 'corvane');
    const docs = fs.readdirSync(path.join(installed, 'docs'), { recursive: true });
    for (const page of ['reference/configuration.md']) {
      assert.ok(docs.includes(page), `docs/${page} in ${docs.join(' ')}`);
    }
    assert.ok(docs.some((file) => file.startsWith('guide/')), docs.join(' '));
    assert.ok(!docs.some((file) => /^(contributing|\.vitepress)\b/.test(file) || file === 'index.md'), docs.join(' '));
    // Read where it lies, as the Markdown it is: every relative link leads to a file of the
    // package and a heading there, but those to the contributors' pages, which stay behind.
    const broken = [];
    for (const file of ['README.md', ...docs.filter((name) => name.endsWith('.md')).map((name) => `docs/${name}`)]) {
      for (const { line, target } of markdownLinks(fs.readFileSync(path.join(installed, file), 'utf8'))) {
        if (/^[a-z][a-z0-9+.-]*:/i.test(target)) continue;
        const [linked, anchor] = target.split('#');
        const full = linked === '' ? path.join(installed, file) : path.resolve(path.dirname(path.join(installed, file)), linked);
        if (path.relative(installed, full).startsWith('docs/contributing/')) continue;
        if (!full.startsWith(installed + path.sep) || !fs.existsSync(full)) {
          broken.push(`${file}:${line}: ${target}: not in the package`);
        } else if (anchor && full.endsWith('.md') && !markdownAnchors(fs.readFileSync(full, 'utf8')).has(anchor)) {
          broken.push(`${file}:${line}: ${target}: no such heading`);
        }
      }
    }
    assert.deepEqual(broken, []);
  }],

  ['create makes a project whose printed run command serves it, and its page works', async () => {
    const printed = runOk('npx --no corvane-cli create my-app', work);
    const id = printed.match(/^Created my-app \(application id (\S+), template default\)/)?.[1];
    assert.match(id, /^app\.my_app\.[a-z]{8}$/, printed);
    const command = printed.match(/^Run it: +(.*)$/m)[1];
    assert.equal(command, 'cd my-app && npm install && npm run dev');
    assert.ok(fs.existsSync(path.join(app, '.gitignore')));
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(app, 'package.json'), 'utf8')).devDependencies.corvane,
                     `file:../${packed}`);
    await checkPage(await serve(command, work));
    // The development run kept its data in the user's folder for the application, not in the
    // sources.
    assert.ok(fs.existsSync(path.join(data, id, '.storage', 'visits.corstorage')));
    for (const made of ['.storage', '.tmp', 'corvanejs.log']) assert.ok(!fs.existsSync(path.join(app, made)), made);
  }],

  ['its npm test passes: the page without the runtime, and the application in its window', async () => {
    const out = runOk('xvfb-run -a npm test', app);
    assert.match(out, /^# pass 2$/m, out);
    assert.match(out, /^# skipped 0$/m, out);
  }],

  ['npm run build -- --executable --deb makes the executable, on the same storage, and a package', async () => {
    const printed = run('npm run build -- --executable --deb', app);
    assert.equal(printed.status, 0, printed.out + printed.err);
    const executable = path.join(app, 'dist', 'my-app');
    assert.match(printed.out, new RegExp(`Wrote the executable ${executable} `));
    assert.match(printed.out, /Wrote the Debian package .*my-app_1\.0\.0_amd64\.deb/);
    for (const detail of ['summary', 'description', 'license', 'icon']) {
      assert.match(printed.err, new RegExp(`warning: package\\.${detail} `), printed.err);
    }
    // The second visit: the executable reads the storage the development run wrote.
    await checkTemplatePage(browser, await serve(`'${executable}' --mode=cloud`, work), '2');
  }],
]);

await browser.close();
fs.rmSync(work, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok ? 0 : 1;
