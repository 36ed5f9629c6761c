// The npm package as an application developer gets it: the tarball installed into an empty
// folder outside the repository, then nothing of the repository used (outside.mjs). The package's
// types check an application's imports strictly; `corvane-cli create` makes an application whose
// printed run command serves it, and its page works in headless Chromium; `corvane-cli build`
// makes one executable that serves the same working page. The package carries the application
// developers' guides and the reference, whose links hold where they lie, and not the
// contributors' pages.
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
}, 110_000);

const work = fs.realpathSync(tempDir('corvane-npm-'));
// The tarball as a developer has it: a file in their folder.
const packed = fs.readdirSync(packageDir).find((name) => name.endsWith('.tgz'));
const tarball = path.join(work, packed);
fs.copyFileSync(path.join(packageDir, packed), tarball);
const app = path.join(work, 'my-app');
const { run, serve } = outside({ hide: [repoRoot, buildDir] });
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

  ['create makes an application whose printed run command serves it, and its page works', async () => {
    const printed = runOk('npx corvane-cli create my-app', work);
    assert.match(printed, /^Created my-app \(application id app\.my_app\.[0-9a-f]{8}, template default\)/);
    const command = printed.match(/^Run it: +(.*)$/m)[1];
    assert.equal(command, 'cd my-app && npx corvane-cli dev');
    await checkPage(await serve(command, work));
  }],

  ['build makes one executable that serves the same working page', async () => {
    const printed = runOk('npx corvane-cli build', app);
    const executable = path.join(app, 'dist', 'my-app');
    assert.match(printed, new RegExp(`^Wrote the executable ${executable} `));
    await checkPage(await serve(`'${executable}' --mode=cloud`, work));
  }],
]);

await browser.close();
fs.rmSync(work, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok ? 0 : 1;
